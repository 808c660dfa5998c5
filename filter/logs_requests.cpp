// The requests the filter service passes on through the Logs object: a user's request to
// unblock an address, stored for the administration side and announced by a named event,
// and the internet command, which is only announced.
#include "database/log_statements.h"
#include "filter/logs.h"
#include "support/security.h"

namespace {

constexpr const char16_t* kUnblockRequestEvent = u"Global\\E05BA211-0A81-44d4-9883-8D919DBB57CF";
constexpr const char16_t* kInternetCommandEvent = u"Global\\8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5";
constexpr std::u16string_view kInternetCommandGuid = u"8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5";

// What InternetCommand answers for any other command: a success code callers rely on.
constexpr HRESULT kUnknownInternetCommand = 160;

}  // namespace

HRESULT CLogs::EnableURL(BSTR domain, BSTR, VARIANT_BOOL) {
  return Serialized({u"Ошибка при сохранении запроса на разблокирование ресурса: "}, [&] {
    // The requests are read by the administration side alone.
    WriteLogs(DataChange::kNothing, [&](CSessionWrapper& session) {
      // Cut before the lookup as before the store, so that a long address is stored once.
      const CString address = BstrText(domain).Left(kMaxUnblockAddressChars);
      if (CountUnblockRequests(address, session, cipher_) == 0) {
        OLEDBCryptoRecordTable<CLastBlockedURLAccessor> request(&session, &cipher_);
        request.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
        request.SetEncryptedText(address, request.Field2);
        request.SetEncryptedTextLimited<kMaxUnblockAccountChars>(caller_.sidText, request.Field3);
        InsertUnblockRequest(request);
      }
    });
    SignalNamedEvent(kUnblockRequestEvent);
    eventLog_.Report(
        EventLogEntry(u"Сообщение о разблокировании ресурса отправлено", kEventSuccess, false, caller_.sid));
    return S_OK;
  });
}

HRESULT CLogs::InternetCommand(BSTR GUID, VARIANT) {
  const std::u16string_view command(GUID != nullptr ? GUID : u"", SysStringLen(GUID));
  if (command != kInternetCommandGuid) return kUnknownInternetCommand;
  // The signal's own failures are not reported; nothing else can fail.
  return RunComMethod(
      [] {
        SignalNamedEvent(kInternetCommandEvent);
        return S_OK;
      },
      [](CaughtError, const CString&, HRESULT) { return S_OK; });
}
