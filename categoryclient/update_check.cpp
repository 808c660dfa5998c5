/*
 * Finds out whether a newer setup exists and hands the answer to a COM caller. GetUpdateTRV runs
 * QueryUpdate, which asks the web service and, if that gives false, the selected DNS server; both
 * fill the same UpdateRecord. The two ways report expected failures as false, and other exceptions
 * travel up to RunComMethod, whose handler logs by kind. The out parameters are written only after
 * the whole answer is ready.
 */
#include "categoryclient/update_check.h"

#include <new>
#include <vector>

#include "categoryclient/dns_client.h"
#include "categoryclient/soap_client.h"
#include "categoryclient/soap_format.h"
#include "platform/com_error.h"
#include "platform/xml_document.h"
#include "support/com_method.h"
#include "support/exceptions.h"
#include "support/settings.h"
#include "support/string_helpers.h"

namespace {

void ReportError(UpdateCheckOwner& owner, const CString& message) {
  owner.EventLog().Report(EventLogEntry(message, kEventError, false, GetCurrentUserSid()));
}

}  // namespace

bool QueryUpdate(UpdateRecord& record, int32_t clientVersion, CCategoryServiceClient& client) {
  CategoryClientSettings settings;
  if (!client.CopySettings(settings)) return false;
  const StopSignal* stop = &client.stopSignal();
  // A failed reply may already have written type, critical or version. This does no harm to the
  // DNS answer, which overwrites all fields but the type.
  if (QueryUpdateBySoap(clientVersion, record, settings.proxies.proxyHost, settings.proxies.proxyPort, stop)) {
    return true;
  }
  return client.QueryDnsServer(ReadSetting(settings::kUpdateLookupName),
                               [&record, stop](const sockaddr_in& server, uint16_t port, const CString& name) {
                                 return QueryUpdateByDns(record, server, port, name, stop);
                               });
}

bool QueryUpdateBySoap(int32_t clientVersion, UpdateRecord& record, const CString& proxyHost, DWORD proxyPort,
                       const StopSignal* stop) {
  // Just the HTTP failure becomes false and so leads to the DNS way; any other exception leaves
  // QueryUpdate too and ends the check.
  try {
    CSoapClient client(proxyHost, proxyPort, stop);
    const CString content = MakeTextElement(soap::kClientTypeElement, IntToDecimalStr(kUpdateClientType)) +
                            MakeTextElement(soap::kClientVersionElement, IntToDecimalStr(clientVersion));
    CString reply;
    return client.Call(soap::kGetUpdates, content, reply) && ParseGetUpdatesResponse(reply, record);
  } catch (const QEB::ExceptionHttpConnection&) {
    return false;
  }
}

bool ParseGetUpdatesResponse(const CString& reply, UpdateRecord& record) {
  try {
    XmlDocument document;
    const XmlNode result = SelectSoapResult(document, reply, soap::kGetUpdatesResultPath);
    // Compared as text, not as a number, so "00" is refused.
    if (!result || result.text() != u"0") return false;
    const std::vector<XmlNode> updates = document.selectNodes(soap::kUpdateInfoPath);
    // No update on offer counts as an answer. With the fresh record of GetUpdateTRV the caller
    // gets version 0 and an empty link.
    if (updates.empty()) return true;
    const XmlNode& update = updates.front();
    XmlNode child = update.selectSingleNode(soap::kUpdateTypeElement);
    if (!child) return false;
    // Reads the leading digits and drops the rest, so "5x" would give 5.
    record.type = LeadingDecimalToInt(child.text().str());
    if (!(child = update.selectSingleNode(soap::kUpdateCriticalElement))) return false;
    record.critical = child.text() == u"true";
    if (!(child = update.selectSingleNode(soap::kUpdateVersionElement))) return false;
    record.version = LeadingDecimalToInt(child.text().str());
    if (!(child = update.selectSingleNode(soap::kUpdateFileLinkElement))) return false;
    record.fileLink = child.text();
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

bool QueryUpdateByDns(UpdateRecord& record, const sockaddr_in& server, uint16_t port, const CString& name,
                      const StopSignal* stop) {
  DnsSocket socket;
  if (!socket.Open(server, port, stop)) return false;
  CategoryCodes octets;
  // Each A record adds four octets, so 8 means two records. Which record comes first matters, as
  // the version is split across them.
  if (!DnsQueryA(socket, name, octets, kUpdateDnsTimeoutMs) || octets.size() < 8) return false;
  if (octets[0] != 127 && octets[4] != 127) return false;
  record.critical = octets[1] == 1;
  const uint32_t version = static_cast<uint32_t>(octets[2]) << 24 | static_cast<uint32_t>(octets[3]) << 16 |
                           static_cast<uint32_t>(octets[6]) << 8 | static_cast<uint32_t>(octets[7]);
  record.version = static_cast<int32_t>(version);
  record.fileLink = MakeSetupUrl(record.version);
  return true;
}

CString MakeSetupUrl(int32_t version) {
  CString hex;
  // No leading zeros, and a negative version is written as its unsigned 32 bits: 0x02010007 gives
  // "2010007" and -1 gives "ffffffff".
  IntToStr(hex, version, 16);
  return u"http://" + ReadSetting(settings::kUpdateHost) + u"/download/" + kSetupName + u"_" + hex + u".msi";
}

HRESULT GetUpdateTRV(UpdateCheckOwner& owner, INT* version, VARIANT_BOOL* bCritical, BSTR* url,
                     CCategoryServiceClient& client) {
  // Tested before RunComMethod, so a null pointer leaves no log entry and starts no query.
  if (version == nullptr || bCritical == nullptr || url == nullptr) return E_POINTER;
  return RunComMethod(
      [&]() -> HRESULT {
        UpdateRecord record;
        if (!QueryUpdate(record, owner.ComponentVersion(), client)) {
          ReportError(owner, kUpdateFailedMessage);
          *version = kDefaultUpdateVersion;
          *bCritical = VARIANT_FALSE;
          *url = nullptr;
          return S_OK;
        }
        // Made before anything is written, so a failed allocation leaves all three out parameters
        // untouched. An empty link still gives a non-null string of length 0, which callers can
        // tell from the null url of a failed check. The caller owns the string.
        BSTR link = SysAllocStringLen(record.fileLink.GetString(), static_cast<UINT>(record.fileLink.GetLength()));
        if (link == nullptr) return E_OUTOFMEMORY;
        *version = record.version;
        *bCritical = record.critical ? VARIANT_TRUE : VARIANT_FALSE;
        *url = link;
        return S_OK;
      },
      [&](CaughtError kind, const CString& text, HRESULT hr) {
        switch (kind) {
          case CaughtError::kDatabase: ReportError(owner, kUpdateDbErrorPrefix + text); break;
          case CaughtError::kCrypto: ReportError(owner, kUpdateCryptoErrorPrefix + text); break;
          case CaughtError::kCom: ReportError(owner, kUpdateComErrorPrefix + text); break;
          // The one kind that writes no log entry; its HRESULT is still returned.
          case CaughtError::kOutOfMemory: break;
          case CaughtError::kModule:
          case CaughtError::kOther: ReportError(owner, kUpdateFailedMessage); break;
        }
        return hr;
      });
}
