// The global settings of IManager2 (and IManager) that live in the settings row: the
// version, the event-log switch, the language, the identification mode, the port list, the
// proxies, and the action list; and whether an account is an administrator.
//
// Every writer opens the row for update and writes only its own columns; a row that is
// missing is an error of the writer, never an S_OK that stored nothing.
#include <cstdint>
#include <vector>

#include "database/groups_users.h"
#include "database/settings_readers.h"
#include "database/settings_row.h"
#include "manager/face_method.h"
#include "platform/account.h"
#include "support/settings.h"

namespace {

constexpr const char16_t* kNoSettingsRowEntry = u"Отсутствует запись в таблице настроек";
constexpr const char16_t* kPutDebugLog = u"Ошибка записи параметров ведения системного журнала событий: ";
constexpr const char16_t* kPutDebugLogCrypto =
    u"Криптографическая ошибка записи параметров ведения системного журнала событий: ";
constexpr const char16_t* kPutLocality = u"Ошибка записи параметров локализации: ";
constexpr const char16_t* kPutIdentificationMode = u"Ошибка записи режима идентификации: ";
constexpr const char16_t* kPutPorts = u"Ошибка записи списка портов: ";
constexpr const char16_t* kPutPortsCrypto = u"Криптографическая ошибка записи списка портов: ";
constexpr const char16_t* kTooManyPorts = u"Слишком много портов";
constexpr const char16_t* kCountActions = u"Ошибка получения количества записей в таблице действий: ";
constexpr const char16_t* kGetActions = u"Ошибка получения списка действий: ";
// The version kind the administration program is told.
constexpr INT kVersionKind = 6;
// The port list is a block of this many 4-byte slots; it holds one port fewer, so that a 0
// always ends it.
constexpr INT kPortSlots = 100;
constexpr INT kPortsAnswered = 99;

// The address a proxy column keeps: at most kMaxProxyAddressChars characters, never half a
// surrogate pair.
CString StoredProxyAddress(const CString& address) {
  return address.GetLength() <= kMaxProxyAddressChars ? address : address.LeftOnCharBoundary(kMaxProxyAddressChars);
}

}  // namespace

bool CManager::UpdateSettings(const std::function<void(OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>&)>& set) {
  OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor> row(&session_, &cipher_);
  row.OpenDefault();
  if (!row.MoveFirst()) {
    if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
    return false;
  }
  row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  set(row);
  UpdateSettingsRow(row);
  return true;
}

HRESULT CManager::NoSettingsRow() {
  ReportError(kNoSettingsRowEntry);
  return E_FAIL;
}

HRESULT CManager::GetVersionKV(LONG* version, INT* typeKV) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (version == nullptr || typeKV == nullptr) return E_POINTER;
  *version = settings_.version;
  *typeKV = kVersionKind;
  return S_OK;
}

HRESULT CManager::get_DebugLog(BOOL* pVal) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (pVal == nullptr) return E_POINTER;
  // The reader leaves its answer alone when there is no settings row; so is the caller's.
  constexpr VARIANT_BOOL kUnread = 1;
  VARIANT_BOOL value = kUnread;
  const HRESULT hr = ReadDebugLog(&value, session_, cipher_, eventLog_);
  if (SUCCEEDED(hr) && value != kUnread) *pVal = BoolResult(value);
  return hr;
}

// The switch takes effect at the next login, when the settings are read.
HRESULT CManager::put_DebugLog(VARIANT_BOOL newVal) {
  return RunFaceMethod({kPutDebugLog, kPutDebugLogCrypto, kPutDebugLog}, OnFailure::kNothing, [&]() -> HRESULT {
    const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
      row.SetEncryptedInt(newVal == VARIANT_TRUE ? 1 : 0, row.Field4);
    });
    return stored ? S_OK : NoSettingsRow();
  });
}

HRESULT CManager::ManagerGetLocality(LONG* Locality) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (Locality == nullptr) return E_POINTER;
  *Locality = settings_.locality;
  return S_OK;
}

HRESULT CManager::put_Locality(LONG Locality) {
  return RunFaceMethod({kPutLocality, kPutLocality, kPutLocality}, OnFailure::kNothing, [&]() -> HRESULT {
    const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
      row.SetEncryptedInt(Locality, row.Field6);
    });
    if (!stored) return NoSettingsRow();
    settings_.locality = Locality;
    return S_OK;
  });
}

HRESULT CManager::get_IdentificationMode(UserIdentificationModes* value) {
  if (!LoggedIn()) return kNotLoggedIn;
  return ReadIdentificationMode(value, session_, cipher_, eventLog_);
}

// The column keeps 16 bits: the low half of the value.
HRESULT CManager::put_IdentificationMode(UserIdentificationModes value) {
  return RunFaceMethod({kPutIdentificationMode, kPutIdentificationMode, kPutIdentificationMode}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         const auto mode = static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
                         const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
                           row.SetEncryptedShort(mode, row.Field17);
                         });
                         return stored ? S_OK : NoSettingsRow();
                       });
}

HRESULT CManager::get_CountPorts(INT* nPorts) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (nPorts == nullptr) return E_POINTER;
  *nPorts = kPortsAnswered;
  return S_OK;
}

HRESULT CManager::PutPorts(INT* nPorts, INT* ports) {
  if (nPorts == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kPutPorts, kPutPortsCrypto, kPutPorts}, OnFailure::kNothing, [&]() -> HRESULT {
    const INT count = *nPorts;
    if (count >= kPortSlots) {
      ReportError(kTooManyPorts);
      return E_FAIL;
    }
    if (count < 0 || (count > 0 && ports == nullptr)) return E_INVALIDARG;
    int32_t block[kPortSlots] = {};
    for (INT i = 0; i < count; ++i) block[i] = ports[i];
    const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
      const int length = cipher_.Encrypt(block, row.Field3.value, sizeof block, decltype(row.Field3)::kWidth);
      row.Field3.status = QEB::OLEDB::DBSTATUS_S_OK;
      row.Field3.length = static_cast<QEB::OLEDB::DBLENGTH>(length);
    });
    return stored ? S_OK : NoSettingsRow();
  });
}

HRESULT CManager::get_SizeListAction(INT* nItems) {
  if (nItems == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kCountActions, kCountActions, kCountActions}, OnFailure::kNothing, [&] {
    *nItems = CountActions(session_);
    return S_OK;
  });
}

HRESULT CManager::get_SizeListPolicyAction(INT* nItems) { return get_SizeListAction(nItems); }

// The caller's records are written only once every one of them is ready, so that a failure
// leaves none of its texts behind.
HRESULT CManager::GetListAction(INT* pnItems, _ACTION_INFO* pAction) {
  if (pnItems == nullptr || (*pnItems > 0 && pAction == nullptr)) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kGetActions, kGetActions, kGetActions}, OnFailure::kNothing, [&]() -> HRESULT {
    const INT capacity = *pnItems;
    std::vector<_ACTION_INFO> actions;
    std::vector<CComBSTR> descriptions;
    OLEDBCryptoRecordSet<CActionAccessor> rows(&session_, &cipher_);
    for (bool row = rows.MoveFirst(); row && static_cast<INT>(actions.size()) < capacity;
         row = rows.MoveNext() == S_OK) {
      const CString text = cipher_.DecryptStr(settings_.locality == 0 ? rows.Field4.value : rows.Field5.value);
      descriptions.emplace_back(std::u16string_view(text));
      if (descriptions.back().m_str == nullptr) return E_OUTOFMEMORY;
      _ACTION_INFO action{};
      action.m_idAction = rows.Field1.value;
      action.m_bAllow = cipher_.DecryptValue<int32_t>(rows.Field2.value) == 1 ? 1 : 0;
      action.m_bMonitoring = cipher_.DecryptValue<int32_t>(rows.Field3.value) == 1 ? 1 : 0;
      actions.push_back(action);
    }
    if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
    for (size_t i = 0; i < actions.size(); ++i) {
      pAction[i] = actions[i];
      pAction[i].m_description = descriptions[i].Detach();
    }
    *pnItems = static_cast<INT>(actions.size());
    return S_OK;
  });
}

HRESULT CManager::GetListPolicyAction(INT* pnItems, _ACTION_INFO* pAction) { return GetListAction(pnItems, pAction); }

// The proxies are read from the row at every call: another object may have changed them.
HRESULT CManager::ReadProxy(BSTR* pUrl, INT* pPort, const char16_t* prefix, bool https) {
  if (pUrl == nullptr || pPort == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({prefix, prefix, prefix}, OnFailure::kNothing, [&]() -> HRESULT {
    OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session_, &cipher_);
    if (!row.MoveFirst()) {
      if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
      ReportLoginText(kSettingsReadError, kEventError);
      return E_FAIL;
    }
    const CString address = cipher_.DecryptStr(https ? row.Field21.value : row.Field19.value);
    const int32_t port = cipher_.DecryptValue<int32_t>(https ? row.Field22.value : row.Field20.value);
    const HRESULT hr = CopyText(address, pUrl);
    if (SUCCEEDED(hr)) *pPort = port;
    return hr;
  });
}

HRESULT CManager::WriteProxy(BSTR url, INT port, const char16_t* prefix, bool https) {
  return RunFaceMethod({prefix, prefix, prefix}, OnFailure::kNothing, [&]() -> HRESULT {
    const CString address = StoredProxyAddress(BstrText(url));
    const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
      if (https) {
        row.SetHttpsProxy(address, port);
      } else {
        row.SetHttpProxy(address, port);
      }
    });
    if (!stored) return NoSettingsRow();
    // The object keeps what the row keeps.
    (https ? settings_.httpsProxyAddress : settings_.httpProxyAddress) = address;
    (https ? settings_.httpsProxyPort : settings_.httpProxyPort) = port;
    return S_OK;
  });
}

HRESULT CManager::GetHttpProxy(BSTR* pUrl, INT* pPort) { return ReadProxy(pUrl, pPort, u"Ошибка GetHttpProxy:", false); }
HRESULT CManager::GetHttpsProxy(BSTR* pUrl, INT* pPort) {
  return ReadProxy(pUrl, pPort, u"Ошибка GetHttpsProxy:", true);
}
HRESULT CManager::PutHttpProxy(BSTR url, INT port) { return WriteProxy(url, port, u"Ошибка PutHttpProxy:", false); }
HRESULT CManager::PutHttpsProxy(BSTR url, INT port) { return WriteProxy(url, port, u"Ошибка PutHttpsProxy:", true); }

// An administrator is the LocalSystem account (root) or a member of the administrators'
// group; a text that names no account of this machine is nobody.
HRESULT CManager::isAdmin(BSTR usid, BOOL* bSuccess) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (bSuccess == nullptr) return E_POINTER;
  return RunComEdge([&] {
    uid_t uid = 0;
    bool admin = false;
    if (account::UidForSid(BstrText(usid).str(), &uid)) {
      admin = uid == 0 || account::AccountInGroup(uid, ReadSetting(settings::kAdministratorsGroup).ToUtf8());
    }
    *bSuccess = admin ? -1 : 0;
    return S_OK;
  });
}
