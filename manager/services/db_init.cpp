// IDBInit: the installer's set-up of a new database. Init writes the built-in rows in one
// transaction and stores the database settings in the registry before that transaction
// commits, so that no committed database is ever left without the settings that read it;
// InitGroup adds the file-type catalogue. Neither needs a login, and each leaves the object
// without a database connection.
//
// Set-up is restartable: a kill inside Init leaves an empty database (and perhaps settings
// for it) that a second Init fills; a kill after Init's commit leaves a database without its
// catalogue, which InitGroup on an object that Init did not key completes with the stored
// settings.
#include <cstring>
#include <iterator>
#include <new>

#include "categoryclient/category_service_client.h"
#include "database/category_servers.h"
#include "database/policy_rows.h"
#include "database/settings_row.h"
#include "manager/manager.h"
#include "manager/services/builtin_rows.h"
#include "manager/services/file_type_catalogue.h"
#include "support/com_method.h"
#include "support/database_settings.h"
#include "support/db_settings_registry.h"
#include "support/exceptions.h"
#include "support/settings.h"
#include "support/sql_helpers.h"

namespace {

constexpr const char16_t* kInitStarted = u"Запуск инициализации БД";
constexpr const char16_t* kInstallerRejected = u"Ошибка авторизации инсталятора";
constexpr const char16_t* kPasswordNotSet = u"Ошибка установки пароля";
constexpr const char16_t* kNoProductKey = u"Ошибка открытия ключа реестра";
constexpr const char16_t* kNoDatabasePath = u"Ошибка чтения из реестра значения пути к БД";
constexpr const char16_t* kNoConnection = u"Невозможно подключится к базе данных";
constexpr const char16_t* kNotEmpty = u"БД не пуста! Возможно, система уже установлена";
constexpr const char16_t* kNoServerRow = u"Ошибка записи списка серверов ГМБ";
constexpr const char16_t* kNoActions = u"Ошибка записи списка допустимых действий";
constexpr const char16_t* kNoPolicy = u"Ошибка записи списка стандартных политик";
constexpr const char16_t* kSettingsNotStored = u"Ошибка записи имени администратора";
constexpr const char16_t* kInitDone = u"Инициализация БД успешно завершена";
constexpr const char16_t* kInitFailed = u"Ошибка при инициализации БД: ";
constexpr const char16_t* kUninstalled = u"Деинициализация БД успешно завершена";

constexpr const char16_t* kSettingsRowQuery =
    u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12,Field13,Field14,"
    u"Field15,Field16,Field17,Field18,Field19,Field20,Field21,Field22 FROM USysTable1";

}  // namespace

void CManager::ReportInit(const CString& message, WORD type) {
  eventLog_.Report(EventLogEntry(message, type, false, GetCurrentUserSid()));
}

HRESULT CManager::GuardInit(const std::function<HRESULT()>& steps) {
  return RunComEdge([&] {
    return RunComMethod(steps, [this](CaughtError kind, const CString& text, HRESULT hr) {
      if (session_.session) session_.RollbackTrans();
      CloseDatabase();
      if (HasErrorText(kind)) ReportInit(CString(kInitFailed) + text, kEventError);
      return hr;
    });
  });
}

HRESULT CManager::OpenDatabaseForInit() {
  CString path;
  switch (ReadDatabasePath(path)) {
    case DbPathRead::kRead:
      break;
    case DbPathRead::kNoKey:
      ReportInit(kNoProductKey, kEventError);
      return E_FAIL;
    case DbPathRead::kUnfit:
      ReportInit(kNoDatabasePath, kEventError);
      return E_FAIL;
  }
  const HRESULT opened = dataSource_.Open(path);
  if (FAILED(opened)) {
    ReportInit(kNoConnection, kEventError);
    return opened;
  }
  // Whatever a login held goes: the object works on the new session and is not logged in.
  authorized_ = false;
  CloseCursors();
  dataSource_.OpenSession(session_);
  return S_OK;
}

HRESULT CManager::Init(BSTR, BSTR progID, BSTR, BSTR, LONG Locality, BSTR password, BSTR ipServerGMB,
                       INT portServerGMB, BOOL bSafeSearchRedirect) {
  return GuardInit([&]() -> HRESULT {
    newPolicyDefaults_.textOnBlockPage.Empty();
    newPolicyDefaults_.urlRedirect.Empty();
    // The initialisation is reported whatever the database's logging switch says.
    eventLog_.Register();
    ReportInit(kInitStarted, kEventInformation);
    if (progID == nullptr) return E_FAIL;
    if (BstrText(progID) != ReadSetting(settings::kInstallerCode)) {
      ReportInit(kInstallerRejected, kEventError);
      return E_FAIL;
    }

    // A password that the registry cannot carry is refused before anything is written:
    // rows committed under its keys could never be read, and the database could not be
    // initialised again.
    const CString key = BstrText(password);
    if (key.IsEmpty()) {
      ReportInit(kPasswordNotSet, kEventError);
      return E_FAIL;
    }
    // The key serves InitGroup only once the rows written under it are committed.
    databaseKeySet_ = false;
    char settingsText[kSettingsBytes];
    if (!cipher_.SetKey(reinterpret_cast<const uint8_t*>(key.GetString()), static_cast<uint32_t>(key.GetLength()) * 2) ||
        EncryptSettingsText(cipher_, key, settingsText) == 0) {
      ReportInit(kPasswordNotSet, kEventError);
      return E_FAIL;
    }

    const HRESULT opened = OpenDatabaseForInit();
    if (FAILED(opened)) return opened;
    session_.BeginTrans();
    auto refuse = [this](const char16_t* message) {
      session_.RollbackTrans();
      ReportInit(message, kEventError);
      return E_FAIL;
    };
    if (QEB::OLEDB::OLEDBRecordSet<CServerGmbAccessor>(&session_).MoveFirst()) return refuse(kNotEmpty);
    const int32_t serverId = WriteCategoryServerRow(session_, BstrText(ipServerGMB), portServerGMB);
    if (serverId == 0) return refuse(kNoServerRow);
    if (CDynamicRecordSet(&session_, kSettingsRowQuery).MoveFirst() == S_OK) return refuse(kNotEmpty);
    settings_.filterStatus = Stop;
    WriteNewSettingsRow(session_, cipher_, serverId, Locality, bSafeSearchRedirect);
    ReplaceFilterTimes(static_cast<INT>(std::size(kWholeWeek)), kWholeWeek);
    const int32_t blockAndSave = WriteActions(session_, cipher_);
    if (blockAndSave == 0) return refuse(kNoActions);
    const int32_t policyId = WriteBuiltinPolicy(session_, cipher_, blockAndSave, newPolicyDefaults_);
    if (policyId == 0) return refuse(kNoPolicy);
    StoreDefaultPolicy(policyId, session_, cipher_);
    ReplaceWorkTimes(policyId, static_cast<INT>(std::size(kWholeWeek)), kWholeWeek);
    WriteServicePorts(session_, cipher_);
    WriteSystemPolicyRow(session_, cipher_, policyId);

    // The settings go first: settings without committed rows are replaced by the next Init,
    // committed rows without settings could never be read.
    GUID material{};
    uint8_t bytes[16];
    if (FAILED(CoCreateGuid(&material))) return refuse(kSettingsNotStored);
    std::memcpy(bytes, &material, sizeof bytes);
    if (!StoreDbSettingsInRegistry(cipher_, bytes, key)) return refuse(kSettingsNotStored);
    session_.CommitTrans();
    services_.databaseChanges.Committed(DataChange::kEverything);
    databaseKeySet_ = true;
    CloseDatabase();
    ReportInit(kInitDone, kEventInformation);
    services_.databaseSettings.Load();
    SelectCategoryServer();
    return S_OK;
  });
}

HRESULT CManager::InitGroup() {
  return GuardInit([&]() -> HRESULT {
    // Rows written under the built-in default keys could never be read with the database's.
    // An object that Init did not key completes an installation whose Init committed: the
    // stored settings must read its settings row, and it must have no catalogue yet.
    const bool completing = !databaseKeySet_;
    // Reported as Init reports, whatever the database's logging switch says.
    if (completing) eventLog_.Register();
    if (completing && !(services_.databaseSettings.Load() && services_.databaseSettings.Get().KeyCipher(cipher_))) {
      ReportInit(kPasswordNotSet, kEventError);
      return E_FAIL;
    }
    const HRESULT opened = OpenDatabaseForInit();
    if (FAILED(opened)) return opened;
    session_.BeginTrans();
    auto refuse = [this](const char16_t* message) {
      session_.RollbackTrans();
      CloseDatabase();
      ReportInit(message, kEventError);
      return E_FAIL;
    };
    if (completing && !SettingsRowOpensWith(session_, cipher_)) return refuse(kPasswordNotSet);
    if (completing && HasFileTypeCatalogue(session_)) return refuse(kNotEmpty);
    WriteFileTypeCatalogue(session_, cipher_);
    session_.CommitTrans();
    services_.databaseChanges.Committed(DataChange::kEverything);
    CloseDatabase();
    ReportInit(kInitDone, kEventInformation);
    return S_OK;
  });
}

HRESULT CManager::Uninstall() {
  ReportInit(kUninstalled, kEventInformation);
  return S_OK;
}
