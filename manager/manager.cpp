/*
 * Builds up, opens and tears down the administration object, and runs the login that the other
 * faces depend on. Authorize records who is calling, then OpenAndAccept finds the database
 * settings, opens the data source and session, keys the cipher, checks the module id and calls
 * ReadSettings. That order is fixed: the id list and the settings row are read through the session
 * and decrypted with the cipher, and the server row is found by an id taken from the settings row.
 * A refused login ends in CloseDatabase, which release and a repeated login use too.
 */
#include "manager/manager.h"

#include <memory>
#include <new>

#include "database/category_servers.h"
#include "database/decision_query.h"
#include "database/settings_readers.h"
#include "database/settings_row.h"
#include "database/tray_info.h"
#include "manager/module_login.h"
#include "platform/file_attributes.h"
#include "platform/named_event.h"
#include "support/com_method.h"
#include "support/database_settings.h"
#include "support/exceptions.h"
#include "support/record_set.h"
#include "support/security.h"

namespace {

// A "?" in these texts is filled with the module name, so they go through ReportLogin or the
// EventLogEntry form that takes a name. Texts without it are written as they stand, and those
// ending in ": " are prefixes for an exception's text.
constexpr const char16_t* kLoginStarted = u"Начало авторизации модуля \"?\"";
constexpr const char16_t* kBadParameters = u"Ошибочные параметры, авторизация не пройдена";
constexpr const char16_t* kDatabaseMissing = u"БД отсутствует или повреждена";
constexpr const char16_t* kDatabaseReadOnly = u"Запись в файл БД запрещена";
constexpr const char16_t* kNoConnection = u"Невозможно подключится к базе данных";
constexpr const char16_t* kPasswordError = u"Криптографическая ошибка при установке пароля.";
constexpr const char16_t* kSettingsAfterLogin = u"Ошибка чтения параметров при авторизации клиента \"?\".";
constexpr const char16_t* kLoginAccepted = u"Авторизация модуля \"?\" прошла успешно";
constexpr const char16_t* kLoginRejected = u"Запрос авторизации модуля \"?\" отклонён";
constexpr const char16_t* kLoginCryptoError = u"Криптографическая ошибка во время авторизации модуля: ";
constexpr const char16_t* kNoServerRow = u"Ошибка чтения адреса сервера ГМБ";
constexpr const char16_t* kNoServerId = u"Ошибка чтения идентификатора адреса сервера ГМБ";
constexpr const char16_t* kServerReadError = u"Ошибка чтения адреса сервера ГМБ: ";
constexpr const char16_t* kModuleReleased = u"Отключение модуля ?";

// The current server's row, by its id; false when there is none.
bool ReadServerRow(CSessionWrapper& session, int32_t id, CString& address, int32_t& port) {
  QEB::OLEDB::OLEDBRecordSet<CServerGmbAccessor> server(&session, false);
  // On a miss address and port keep what the caller passed in, so a failed re-read leaves the
  // previous server's values in settings_.
  if (!server.Requery(id)) return false;
  address = GetGmbServerAddress(server);
  port = server.Field3.value;
  return true;
}

}  // namespace

CManager::CManager(const ObjectServices& services) : services_(services), eventLog_(kSourceServiceTarnwick) {}

CManager::~CManager() = default;

void* CManager::InterfaceFor(REFIID riid) {
  // COM identity requires the same pointer for every IUnknown query on one object. Many bases here
  // derive from IUnknown, so one of them, IAuthorize, is fixed as the answer. IDispatch shares it.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAuthorize) return static_cast<IAuthorize*>(this);
  // Each cast moves the pointer to that base's own part of the object, with its own method table.
  // Returning plain `this` for another face would make the client call through the wrong table. No
  // reference is added here.
  if (riid == IID_IManager2) return static_cast<IManager2*>(this);
  if (riid == IID_IManager) return static_cast<IManager*>(this);
  if (riid == IID_IDBInit) return static_cast<IDBInit*>(this);
  if (riid == IID_ISettings) return static_cast<ISettings*>(this);
  if (riid == IID_IPolicy) return static_cast<IPolicy*>(this);
  if (riid == IID_IEnumPolicy) return static_cast<IEnumPolicy*>(this);
  if (riid == IID_IGroup) return static_cast<IGroup*>(this);
  if (riid == IID_IEnumGroups) return static_cast<IEnumGroups*>(this);
  if (riid == IID_IUser) return static_cast<IUser*>(this);
  if (riid == IID_IEnumUsers) return static_cast<IEnumUsers*>(this);
  if (riid == IID_IWorkTimes) return static_cast<IWorkTimes*>(this);
  if (riid == IID_IFilterTimes) return static_cast<IFilterTimes*>(this);
  if (riid == IID_IListUrls) return static_cast<IListUrls*>(this);
  if (riid == IID_ITrafficLimit) return static_cast<ITrafficLimit*>(this);
  if (riid == IID_ICategory) return static_cast<ICategory*>(this);
  if (riid == IID_IEnumCategories) return static_cast<IEnumCategories*>(this);
  if (riid == IID_IFileTypes) return static_cast<IFileTypes*>(this);
  if (riid == IID_IEnumFileTypes) return static_cast<IEnumFileTypes*>(this);
  if (riid == IID_IExtension) return static_cast<IExtension*>(this);
  if (riid == IID_IEnumExtension) return static_cast<IEnumExtension*>(this);
  if (riid == IID_IServicePorts) return static_cast<IServicePorts*>(this);
  if (riid == IID_IEnumServicePorts) return static_cast<IEnumServicePorts*>(this);
  if (riid == IID_ITray) return static_cast<ITray*>(this);
  if (riid == IID_IUpdateData) return static_cast<IUpdateData*>(this);
  if (riid == IID_ICheckServer) return static_cast<ICheckServer*>(this);
  // An unknown id gives null, which the caller has to turn into its own refusal.
  return nullptr;
}

HRESULT CManager::FinalConstruct() {
  // Auto-reset and initially unset: one SetEvent lets a single waiter through. If another process
  // already created the name, this opens the same event.
  releaseEvent_ = CreateEventW(nullptr, FALSE, FALSE, kFinalReleaseEventName);
  CSecurityDesc descriptor;
  SECURITY_ATTRIBUTES attributes;
  attributes.bInheritHandle = FALSE;
  // The attributes keep a pointer into `descriptor`, so it has to live until the loop has created
  // the last event. If the descriptor cannot be built, the events are still created.
  if (MakeSharedObjectSecurity(descriptor)) attributes.lpSecurityDescriptor = descriptor.GetPSECURITY_DESCRIPTOR();
  for (size_t i = 0; i < std::size(localEvents_); ++i) {
    localEvents_[i] = CreateEventW(&attributes, FALSE, FALSE, kManagerLocalEventNames[i]);
  }
  // A failed CreateEventW does not fail construction; the handle stays null, which is why
  // FinalRelease tests each one.
  return S_OK;
}

void CManager::FinalRelease() {
  if (releaseEvent_ != nullptr) {
    // Set before the handle is closed, since closing alone wakes no waiter.
    SetEvent(releaseEvent_);
    CloseHandle(releaseEvent_);
    releaseEvent_ = nullptr;
  }
  // Taken by reference so that the null written below lands in the array and not in a copy.
  for (HANDLE& event : localEvents_) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
  // Runs before the farewell entry, which needs just the log writer and moduleName_, neither of
  // which this call touches.
  CloseDatabase();
  eventLog_.Report(EventLogEntry(kModuleReleased, moduleName_, kEventInformation, GetCurrentUserSid()));
}

void CManager::CloseCursors() {
  CloseGroupCursor();
  CloseUserCursor();
  category_.cursor.Close();
  servicePort_.cursor.Close();
  extension_.cursor.Close();
  fileType_.cursor.Close();
  policy_.cursor.Close();
}

// Also called with nothing open, as on a first login. It leaves authorized_ alone; LoggedIn tests
// the session as well as that flag.
void CManager::CloseDatabase() {
  // The cursors go first, in the order of the kinds, then the session they read on.
  CloseCursors();
  // These entries were read from the database being closed and must not serve as the base for a
  // later incremental read on another one.
  listEntries_.reset();
  session_ = CSessionWrapper();
  dataSource_.Close();
}

void CManager::SelectCategoryServer() {
  services_.categoryClient.SelectCategoryServer(settings_.httpProxyAddress, static_cast<DWORD>(settings_.httpProxyPort),
                                                settings_.httpsProxyAddress,
                                                static_cast<DWORD>(settings_.httpsProxyPort));
}

void CManager::ReportLogin(const CString& messageTemplate, WORD type) {
  eventLog_.Report(EventLogEntry(messageTemplate, moduleName_, type, userSid_));
}

void CManager::ReportError(const CString& message) {
  eventLog_.Report(EventLogEntry(message, kEventError, false, GetCurrentUserSid()));
}

void CManager::ReportLoginText(const CString& message, WORD type) {
  eventLog_.Report(EventLogEntry(message, type, false, userSid_));
}

HRESULT CManager::Authorize(BSTR usid, BSTR progID, BOOL* bSuccess) {
  // Cleared before anything can fail, so a repeated login that does not succeed also ends the
  // earlier one.
  authorized_ = false;
  const HRESULT hr = RunComEdge([&] {
    userSidText_ = BstrText(usid);
    userSid_ = SidFromString(userSidText_);
    progId_ = BstrText(progID);
    // Must precede the first ReportLogin, which puts this name into the entry.
    moduleName_ = ModuleLogName(progId_);
    ReportLogin(kLoginStarted, kEventInformation);
    // Tested after the start entry, so an attempt with a null result pointer is logged too.
    if (bSuccess == nullptr) return E_POINTER;
    *bSuccess = 0;
    return OpenAndAccept(bSuccess);
  });
  // Whatever was opened for a login that was not accepted goes again.
  if (!authorized_) CloseDatabase();
  return hr;
}

HRESULT CManager::OpenAndAccept(BOOL* bSuccess) {
  DatabaseSettingsStore& store = services_.databaseSettings;
  DatabaseSettings settings = store.Get();
  // The store is loaded just when it has no key material yet; later logins reuse what it holds.
  // `settings` is a copy or view taken before the load, so it is fetched again afterwards.
  if (!settings.HasKeyMaterial()) {
    if (!store.Load()) {
      ReportLoginText(kBadParameters, kEventError);
      return E_FAIL;
    }
    settings = store.Get();
  }
  return RunComMethod([&]() -> HRESULT {
    const DWORD attributes = GetFileAttributesW(settings.databasePath.GetString());
    // Must come before the read-only test: INVALID_FILE_ATTRIBUTES is 0xFFFFFFFF, with every bit
    // set, so a missing file would otherwise be reported as read-only.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      ReportLoginText(kDatabaseMissing, kEventError);
      return E_FAIL;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ReportLoginText(kDatabaseReadOnly, kEventError);
      return E_FAIL;
    }
    // Drops the session and cursors of an earlier login before the data source is opened again.
    CloseDatabase();
    const HRESULT opened = dataSource_.Open(settings.databasePath);
    if (FAILED(opened)) {
      ReportLoginText(kNoConnection, kEventError);
      return opened;
    }
    dataSource_.OpenSession(session_);
    try {
      // Cleared first, so a key that fails to set leaves the flag false even if an earlier login
      // had set it.
      databaseKeySet_ = false;
      if (!settings.KeyCipher(cipher_)) {
        // Thrown into the catch just below, so a refused key and an exception from the cipher
        // itself take the same path. The rethrow then reaches the outer handler, which adds a
        // second entry with the crypto prefix.
        throw QEB::ExceptionCrypto(kPasswordError, 0);
      }
      databaseKeySet_ = true;
    } catch (const QEB::ExceptionCrypto& e) {
      ReportLoginText(kPasswordError, kEventError);
      throw QEB::ExceptionCrypto(e.message, e.code);
    }
    // A built-in id is accepted without reading the module list; any other id has to be found
    // there.
    if (!IsAcceptedBuiltInId(progId_) && !ListedInDatabase(progId_)) {
      ReportLogin(kLoginRejected, kEventAuditFailure);
      // A rejection is a completed call: S_OK with *bSuccess still 0. Callers must look at the
      // flag, not just the HRESULT. Authorize then closes the database.
      return S_OK;
    }
    *bSuccess = kBoolResultTrue;
    // Set before the settings are read, so a failure there returns an error while the login stands
    // and the session stays open.
    authorized_ = true;
    const HRESULT read = ReadSettings();
    if (FAILED(read)) {
      ReportLogin(kSettingsAfterLogin, kEventError);
      return read;
    }
    ReportLogin(kLoginAccepted, kEventAuditSuccess);
    return S_OK;
  }, [this](CaughtError kind, const CString& text, HRESULT hr) {
    if (kind == CaughtError::kCrypto) {
      ReportLoginText(CString(kLoginCryptoError) + text, kEventError);
    } else if (HasErrorText(kind)) {
      ReportLoginText(text, kEventError);
    }
    return hr;
  });
}

// Decrypts the stored ids one by one and stops at the first match. An empty id is refused before
// any read, so it cannot match a row that decrypts to nothing. Exceptions other than ExceptionDB
// pass to OpenAndAccept's handler.
bool CManager::ListedInDatabase(const CString& progId) {
  if (progId.IsEmpty()) return false;
  try {
    OLEDBCryptoRecordSet<CAuthorizeAccessor> ids(&session_, &cipher_);
    for (bool row = ids.MoveFirst(); row; row = ids.MoveNext() == S_OK) {
      if (cipher_.DecryptStr(ids.Field1.value) == progId) return true;
    }
  } catch (const QEB::OLEDB::ExceptionDB&) {
    // A list that cannot be read accepts nobody.
  }
  return false;
}

HRESULT CManager::ReadSettings() {
  {
    // The inner block ends this record set before the server row is read on the same session.
    OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session_, &cipher_);
    if (!row.MoveFirst()) {
      ReportLoginText(kSettingsReadError, kEventError);
      return E_FAIL;
    }
    settings_.locality = cipher_.DecryptValue<int32_t>(row.Field6.value);
    // Stored unencrypted, unlike the neighbouring columns, so it does not go through the cipher.
    settings_.serverId = row.Field9.value;
    settings_.version = cipher_.DecryptValue<int32_t>(row.Field5.value);
    SwitchEventLogs(eventLog_, services_.processEventLog, cipher_.DecryptValue<int32_t>(row.Field4.value));
    settings_.filterStatus = static_cast<StatusFilter>(cipher_.DecryptValue<int32_t>(row.Field13.value));
    settings_.pauseMinutes = cipher_.DecryptValue<double>(row.Field14.value);
    settings_.statusTime = cipher_.DecryptValue<double>(row.Field15.value);
    settings_.statusTimeValid = true;
    if (settings_.pauseMinutes > 0.0) {
      // Kept in the object only: the row still holds the pause as it was set.
      const DATE now = CurrentLocalDate();
      // The remaining pause and its start time change together. For example, 30 minutes set 10
      // minutes ago become 20 counted from now; keeping the old time would take the 10 minutes off
      // twice.
      settings_.pauseMinutes = RemainingPauseMinutes(settings_.pauseMinutes, settings_.statusTime, now);
      settings_.statusTime = now;
    }
    settings_.httpProxyAddress = cipher_.DecryptStr(row.Field19.value);
    settings_.httpProxyPort = cipher_.DecryptValue<int32_t>(row.Field20.value);
    settings_.httpsProxyAddress = cipher_.DecryptStr(row.Field21.value);
    settings_.httpsProxyPort = cipher_.DecryptValue<int32_t>(row.Field22.value);
  }
  if (!ReadServerRow(session_, settings_.serverId, settings_.serverAddress, settings_.serverPort)) {
    ReportLoginText(kNoServerRow, kEventError);
    return E_FAIL;
  }
  // Both take the cipher, so they can run only once the login has given it the database's key.
  InitCheckAllowForKnownUrlSql(services_.decisionTexts, cipher_);
  InitCheckAllowForUserSql(services_.checkAllowTexts, cipher_);
  return S_OK;
}

// Refreshes the server fields alone, leaving the rest of settings_ as the login loaded it. Its
// entries name the process user, not the login's user.
HRESULT CManager::ReadGmbServerAddress() {
  return RunComMethod([&]() -> HRESULT {
    {
      OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session_, &cipher_);
      if (!row.MoveFirst()) {
        eventLog_.Report(EventLogEntry(kNoServerId, kEventError, false, GetCurrentUserSid()));
        return E_FAIL;
      }
      settings_.serverId = row.Field9.value;
    }
    if (!ReadServerRow(session_, settings_.serverId, settings_.serverAddress, settings_.serverPort)) {
      eventLog_.Report(EventLogEntry(kNoServerRow, kEventError, false, GetCurrentUserSid()));
      return E_FAIL;
    }
    return S_OK;
  }, [this](CaughtError kind, const CString& text, HRESULT hr) {
    if (HasErrorText(kind)) {
      eventLog_.Report(EventLogEntry(CString(kServerReadError) + text, kEventError, false, GetCurrentUserSid()));
    }
    // A cipher failure becomes E_ACCESSDENIED, the same value as kNotLoggedIn, so a caller cannot
    // tell the two apart by the result.
    return kind == CaughtError::kCrypto ? E_ACCESSDENIED : hr;
  });
}

HRESULT CManager::GetUpdateTRV(INT* version, BOOL* bCritical, BSTR* url) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (bCritical == nullptr) return E_POINTER;
  VARIANT_BOOL critical = VARIANT_FALSE;
  return RunComEdge([&] {
    // The `::` is needed because the member of the same name hides the free function. The object
    // passes itself as the UpdateCheckOwner that supplies the version and the log.
    const HRESULT hr = ::GetUpdateTRV(*this, version, &critical, url, services_.categoryClient);
    // The check writes a 16-bit VARIANT_BOOL, so it gets a local and the result is widened:
    // VARIANT_TRUE (-1) becomes 0x0000FFFF, not 0xFFFFFFFF. On failure *bCritical is left
    // untouched.
    if (SUCCEEDED(hr)) *bCritical = BoolResult(critical);
    return hr;
  });
}
