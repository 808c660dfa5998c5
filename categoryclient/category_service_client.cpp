#include "categoryclient/category_service_client.h"

#include "categoryclient/dns_client.h"
#include "platform/registry.h"
#include "platform/wininet.h"
#include "support/database_settings.h"
#include "support/exceptions.h"
#include "support/product_key.h"
#include "support/settings.h"

namespace {

uint16_t DnsPortSetting() {
  const DWORD port = ReadSetting(settings::kCategoryDnsPort);
  return static_cast<uint16_t>(port <= 0xFFFF ? port : settings::kCategoryDnsPort.defaultValue);
}

// Failures are not reported: the next selection writes the value again.
void WriteAddressDns(const CString& value) { WriteProductRegString(kAddressDnsValueName, value); }

}  // namespace

bool IsEmptyAddress(const sockaddr_in& address) {
  static_assert(sizeof(sockaddr_in) == 16);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  for (size_t i = sizeof address.sin_family; i < sizeof address; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

CCategoryServiceClient::CCategoryServiceClient(ServiceStateEvents& serviceState, CEventLogWriter& processLog)
    : serviceState_(serviceState),
      processLog_(processLog),
      m_dnsPort(static_cast<uint16_t>(settings::kCategoryDnsPort.defaultValue)),
      m_dnsQueryTimeout(settings::kDnsQueryTimeout.defaultValue),
      m_readLockTimeout(settings::kCategoryReadLockTimeout.defaultValue),
      m_webServiceUsable(HttpStackMajorVersion() >= kMinimumWebServiceStackVersion) {}

CCategoryServiceClient::~CCategoryServiceClient() { ReleaseProtocolObject(false); }

LookupOutcome CCategoryServiceClient::GetCategoriesForUrl(const CString& host, CategoryCodes& codes) {
  CReadLockGuard settingsHold(m_settingsLock, m_settingsLock.LockRead(ReadLockTimeout()));
  if (!settingsHold.held()) return LookupOutcome::kLockTimedOut;
  const DWORD used = m_state;
  if (used == kServerDns) {
    return Settle(
        used, LookupCategoriesByDns(processLog_, m_dnsAddress, m_dnsPort, DnsName(host), codes, m_dnsQueryTimeout), {});
  }
  // Any other way may end in a re-selection, which takes the proxies as stored now.
  const ServerProbeSettings stored = StoredProxies();
  LookupOutcome outcome = LookupOutcome::kNoServer;
  try {
    if (used == kServerRemote && m_webServiceUsable) {
      settingsHold.Release();
      outcome = AskWebService(host, codes, stored.proxyHost, stored.proxyPort);
    } else if (used == kServerRemote && !IsEmptyAddress(m_masterAddress)) {
      outcome = AskMasterServer(host, codes);
    }
  } catch (const QEB::ExceptionSocket&) {
    outcome = LookupOutcome::kTransportFailed;
  } catch (const QEB::ExceptionHttpConnection&) {
    outcome = LookupOutcome::kTransportFailed;  // the web-service client could not be made
  }
  settingsHold.Release();
  return Settle(used, outcome, stored);
}

LookupOutcome CCategoryServiceClient::Settle(DWORD used, LookupOutcome outcome, const ServerProbeSettings& stored) {
  switch (outcome) {
    case LookupOutcome::kAnswered:
    case LookupOutcome::kRefused:
    case LookupOutcome::kLockTimedOut:
      break;
    case LookupOutcome::kTransportFailed:
      // A DNS query has no transport object, and a silent DNS server is asked again.
      if (used == kServerDns) break;
      ReleaseProtocolObject(true);
      Reselect(stored);
      break;
    case LookupOutcome::kNoServer:
      Reselect(stored);
      break;
  }
  return outcome;
}

namespace {

// The transport object `lock` guards, made on first use; the caller holds `lock` for
// reading. The upgrade lets another thread in first, so it looks again once writing.
template <typename T>
T& MadeOnFirstUse(CReadWriteLock& lock, std::unique_ptr<T>& object) {
  if (object == nullptr) {
    CWriteLockGuard write(lock, lock.LockWrite());
    if (object == nullptr) object = std::make_unique<T>();
  }
  return *object;
}

}  // namespace

LookupOutcome CCategoryServiceClient::AskWebService(const CString& host, CategoryCodes& codes, const CString& proxyHost,
                                                    DWORD proxyPort) {
  CReadLockGuard read(m_soapLock, m_soapLock.LockRead());
  // The client runs one call at a time itself.
  return MadeOnFirstUse(m_soapLock, m_soapClient).GetUrlCategories(host, codes, proxyHost, proxyPort);
}

LookupOutcome CCategoryServiceClient::AskMasterServer(const CString& host, CategoryCodes& codes) {
  CReadLockGuard read(m_msgLock, m_msgLock.LockRead());
  return SendMsgRequest(MadeOnFirstUse(m_msgLock, m_msgXPaths), m_masterAddress, m_masterPort, host, codes,
                        m_masterTimeouts);
}

bool CCategoryServiceClient::SelectCategoryServer(const CString& proxyHost, DWORD proxyPort,
                                                  const CString& secureProxyHost, DWORD secureProxyPort) {
  // The atomic increment wraps rather than overflows; so does the new value computed here.
  const auto n = static_cast<int32_t>(static_cast<uint32_t>(m_callCounter.fetch_add(1)) + 1u);
  if (n % kSelectionInterval != 0) return false;
  int32_t interval = kSelectionInterval;
  m_callCounter.compare_exchange_strong(interval, 0);

  ReleaseProtocolObject(true);
  bool found = false;
  {
    CWriteLockGuard write(m_settingsLock, m_settingsLock.LockWrite());
    m_proxyHost = proxyHost;
    m_proxyPort = proxyPort;
    m_secureProxyHost = secureProxyHost;
    m_secureProxyPort = secureProxyPort;
    m_probe.proxyHost = proxyHost;
    m_probe.proxyPort = proxyPort;
    m_probe.secureProxyHost = secureProxyHost;
    m_probe.secureProxyPort = secureProxyPort;
    ReadServerValues();
    m_dnsAddress = sockaddr_in{};
    m_masterAddress = sockaddr_in{};
    m_state = kServerNone;

    m_dnsMode = ProbeCategoryDnsServer(&m_probe.address, m_dnsServerName, m_dnsPort);
    if (m_dnsMode != kDnsModeNone) {
      m_dnsAddress = m_probe.address;
      m_state = kServerDns;
    } else if (m_webServiceUsable && CheckServer(m_probe.proxyHost, m_probe.proxyPort)) {
      m_state = kServerRemote;
    } else {
      m_probe.address = sockaddr_in{};
      if (ResolveHostAddress(m_masterServerName, &m_probe.address) &&
          CheckMasterServer(m_probe.address, m_masterPort, m_masterTimeouts)) {
        m_masterAddress = m_probe.address;
        // For good: later selections never try the web service again.
        m_webServiceUsable = false;
        m_state = kServerRemote;
      }
    }
    found = m_state != kServerNone;
  }
  serviceState_.ReportSelection(found);
  return found;
}

void CCategoryServiceClient::ReadServerValues() {
  DWORD port = 0;
  m_masterPort = ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, kMasterGmbPortValueName, &port) ? port : 0;
  m_masterServerName = ReadProductRegString(kMasterGmbValueName);
  if (m_masterServerName.IsEmpty()) m_masterServerName = ReadSetting(settings::kDefaultMasterServer);
  m_dnsServerName = ReadProductRegString(kAddressDnsValueName);
  if (m_dnsServerName.IsEmpty()) {
    m_dnsServerName = ReadSetting(settings::kDefaultDnsServer);
    WriteAddressDns(m_dnsServerName);
  }
  m_dnsPort = DnsPortSetting();
  m_lookupSuffix = ReadSetting(settings::kLookupSuffix);
  m_dnsQueryTimeout = ReadSetting(settings::kDnsQueryTimeout);
  m_masterTimeouts = {ReadSetting(settings::kMasterConnectTimeout), ReadSetting(settings::kMasterReceiveTimeout)};
  m_readLockTimeout = ReadSetting(settings::kCategoryReadLockTimeout);
}

void CCategoryServiceClient::ReleaseProtocolObject(bool takeLock) {
  const bool webService = m_webServiceUsable.load();
  CReadWriteLock& lock = webService ? m_soapLock : m_msgLock;
  CWriteLockGuard write(lock, takeLock && lock.LockWrite());
  if (webService) {
    m_soapClient.reset();
  } else {
    m_msgXPaths.reset();
  }
}

bool CCategoryServiceClient::CopySettings(CategoryClientSettings& out, bool waitWithoutLimit) {
  CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(waitWithoutLimit ? INFINITE : ReadLockTimeout()));
  if (!read.held()) return false;
  out.dnsServerName = m_dnsServerName;
  out.masterServerName = m_masterServerName;
  out.masterPort = m_masterPort;
  out.dnsMode = m_dnsMode;
  out.state = m_state;
  out.dnsAddress = m_dnsAddress;
  out.masterAddress = m_masterAddress;
  out.proxies = StoredProxies();
  return true;
}

DnsServerTarget CCategoryServiceClient::DnsProbeTarget() {
  {
    CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(INFINITE));
    if (!read.held()) return {};
    if (!m_dnsServerName.IsEmpty()) return {m_dnsServerName, m_dnsPort};
  }
  CString name = ReadProductRegString(kAddressDnsValueName);
  if (name.IsEmpty()) name = ReadSetting(settings::kDefaultDnsServer);
  return {name, DnsPortSetting()};
}

bool CCategoryServiceClient::QueryDnsServer(const CString& name, const DnsServerQuery& query) {
  CReadLockGuard read(m_settingsLock, m_settingsLock.LockRead(ReadLockTimeout()));
  if (!read.held()) return false;
  if (!IsEmptyAddress(m_dnsAddress) && (m_dnsMode == kDnsModeBareName || m_dnsMode == kDnsModeWithSuffix)) {
    return query(m_dnsAddress, m_dnsPort, DnsName(name));
  }
  const ServerProbeSettings stored = StoredProxies();
  read.Release();
  Reselect(stored);
  return false;
}

CString CCategoryServiceClient::DnsName(const CString& host) const {
  return m_dnsMode == kDnsModeWithSuffix ? host + m_lookupSuffix : host;
}

ServerProbeSettings CCategoryServiceClient::StoredProxies() const {
  ServerProbeSettings stored;
  stored.proxyHost = m_proxyHost;
  stored.proxyPort = m_proxyPort;
  stored.secureProxyHost = m_secureProxyHost;
  stored.secureProxyPort = m_secureProxyPort;
  return stored;
}

void CCategoryServiceClient::Reselect(const ServerProbeSettings& stored) {
  SelectCategoryServer(stored.proxyHost, stored.proxyPort, stored.secureProxyHost, stored.secureProxyPort);
}
