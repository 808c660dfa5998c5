// The update check of the administration object: whether a newer setup of the product
// exists, whether it is critical, and where to download it. The web service is asked
// first (GetUpdates, over a SOAP client of the call's own); when that fails, the category
// client's DNS server is asked for the A records of the UpdateLookupName setting, whose
// octets carry the version and the critical flag. Nothing lasts between calls: each one
// makes its own SOAP client and UDP socket.
//
// The answer comes from the network without authentication, as the service's protocol
// has it; the download link is handed on as it came.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "categoryclient/category_service_client.h"
#include "platform/bstr.h"
#include "platform/cstring.h"
#include "platform/hresult.h"
#include "platform/win_types.h"
#include "support/event_log_writer.h"

// The client type the web service is told (the type number beside the component version).
inline constexpr int32_t kUpdateClientType = 6;
// What the administration program is told when no way answered.
inline constexpr int32_t kDefaultUpdateVersion = 0x02000000;
inline constexpr const char16_t* kSetupName = u"OrvanexProSetup";
inline constexpr DWORD kUpdateDnsTimeoutMs = 5000;

inline constexpr const char16_t* kUpdateFailedMessage = u"Ошибка получения обновления для ТРВ";
inline constexpr const char16_t* kUpdateDbErrorPrefix = u"Ошибка БД при получении обновления ЗВН: ";
inline constexpr const char16_t* kUpdateCryptoErrorPrefix = u"Криптографическая ошибка при получении обновления ЗВН: ";
inline constexpr const char16_t* kUpdateComErrorPrefix = u"Ошибка COM при получении обновления ЗВН: ";

// What the two ways fill.
struct UpdateRecord {
  int32_t type = 0;  // the web service's Type; not handed to the caller
  int32_t version = 0;
  bool critical = false;
  CString fileLink;
};

// What the update check needs of the administration object that runs it.
class UpdateCheckOwner {
 public:
  virtual ~UpdateCheckOwner() = default;
  // The component version of the settings row, held since the login.
  virtual int32_t ComponentVersion() = 0;
  // The object's own writer (source "Service tarnwick"), switched by the settings row.
  virtual CEventLogWriter& EventLog() = 0;
};

// The web service, then the DNS way; true when one answered, with the record filled. Fails
// when the client's settings are not had within its read time-out. Without a selected DNS
// server it lets the client re-select (on its 30-call schedule) and fails.
bool QueryUpdate(UpdateRecord& record, int32_t clientVersion, CCategoryServiceClient& client);

// GetUpdates through the proxy (none for an empty host or port 0); HTTP failures, and an
// exchange that `stop` ended, give false.
bool QueryUpdateBySoap(int32_t clientVersion, UpdateRecord& record, const CString& proxyHost, DWORD proxyPort,
                       const StopSignal* stop = nullptr);

// True when the reply's GetUpdatesResult is "0" and either it has no UpdateInfo (the record
// stays as it was) or its first UpdateInfo has Type, Critical ("true" alone is critical),
// Version and FileLink. A missing child gives false, keeping what was read before it.
bool ParseGetUpdatesResponse(const CString& reply, UpdateRecord& record);

// The A records of `name` at the server: at least two, the first octet of the first or of
// the second being 127. Then, with a1..a4 and b1..b4 their octets: critical when a2 is 1,
// version a3 a4 b3 b4 (most significant first), and the setup link of that version. A query
// that `stop` ended gives false.
bool QueryUpdateByDns(UpdateRecord& record, const sockaddr_in& server, uint16_t port, const CString& name,
                      const StopSignal* stop = nullptr);

// "http://<UpdateHost>/download/OrvanexProSetup_<version in lower-case hex>.msi".
CString MakeSetupUrl(int32_t version);

// The body of the administration object's GetUpdateTRV. On success the record's values,
// and a copy of its link in `url` (empty for an empty link). When no way answered, an
// error entry in the owner's log and S_OK with kDefaultUpdateVersion, VARIANT_FALSE and a
// null url, as callers expect. E_POINTER for a null out pointer, E_OUTOFMEMORY when the
// url cannot be made; an exception gives its error entry and its HRESULT. Callers inside
// a class with a method of this name call it as ::GetUpdateTRV.
HRESULT GetUpdateTRV(UpdateCheckOwner& owner, INT* version, VARIANT_BOOL* bCritical, BSTR* url,
                     CCategoryServiceClient& client);
