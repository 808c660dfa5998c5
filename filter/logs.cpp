// The Logs object itself: construction and release, and the IFilter answers about the
// settings row and the categories.
#include "filter/logs.h"

#include <algorithm>
#include <vector>

#include "database/decision_query.h"
#include "database/settings_readers.h"
#include "database/settings_row.h"
#include "database/statistics.h"
#include "filter/log_records.h"

namespace {

constexpr const char16_t* kConnectPrefix = u"Ошибка при подключении к БД: ";

}  // namespace

CLogs::CLogs(const ObjectServices& services)
    : services_(services), eventLog_(kSourceDivivoze) {}

void* CLogs::InterfaceFor(REFIID riid) {
  if (riid == IID_IUnknown || riid == IID_ILogs2 || riid == IID_ILogs) return static_cast<ILogs2*>(this);
  if (riid == IID_IFilter) return static_cast<IFilter*>(this);
  if (riid == IID_ILogTraffic) return static_cast<ILogTraffic*>(this);
  return nullptr;
}

HRESULT CLogs::FinalConstruct() {
  const CSid& user = GetCurrentUserSid();
  return RunComMethod(eventLog_, {kConnectPrefix, kConnectPrefix, kConnectPrefix}, user, [&] {
    DatabaseSettingsStore& store = services_.databaseSettings;
    if (!store.Get().HasKeyMaterial()) store.Load();
    caller_.sid = user;
    caller_.sidText = CString(user.ToString());
    const DatabaseSettings settings = store.Get();
    if (!settings.KeyCipher(cipher_)) {
      // Forced: the writer is not registered yet, and this entry would otherwise be lost.
      eventLog_.Report(EventLogEntry(CString(kConnectPrefix) + u"Криптографическая ошибка при установке пароля.",
                                     kEventError, true, user));
      return E_FAIL;
    }
    // Only this object's writer follows the switch here; the process-wide one is the Filter's
    // and the Manager's to switch.
    const HRESULT opened = OpenObjectDatabase(settings.databasePath, dataSource_, session_, cipher_, eventLog_, user);
    if (FAILED(opened)) return opened;
    database_ = services_.databaseChanges.DatabaseId(dataSource_.path(), settings.keyGeneration);
    InitCheckAllowForKnownUrlSql(services_.decisionTexts, cipher_);
    return S_OK;
  });
}

void CLogs::FinalRelease() {
  session_ = CSessionWrapper();
  dataSource_.Close();
}

HRESULT CLogs::get_DebugLog(VARIANT_BOOL* pVal) {
  std::lock_guard lock(lock_);
  return ReadDebugLog(pVal, session_, cipher_, eventLog_);
}

HRESULT CLogs::GetStatusFilter(StatusFilter* status, double* period) {
  std::lock_guard lock(lock_);
  return ReadFilterStatus(status, period, session_, cipher_, eventLog_);
}

HRESULT CLogs::get_IdentificationMode(UserIdentificationModes* value) {
  std::lock_guard lock(lock_);
  return ReadIdentificationMode(value, session_, cipher_, eventLog_);
}

HRESULT CLogs::EnableHtmlInfo(BSTR, BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CLogs::DisableHtmlInfo(BSTR, BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CLogs::get_SafeSearchRedirect(VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT CLogs::get_Logs(ILogs** ppLogs) {
  if (ppLogs == nullptr) return E_POINTER;
  ILogs2* logs = this;
  logs->AddRef();
  *ppLogs = logs;
  return S_OK;
}

HRESULT CLogs::GetCountCategories(INT* nCategories) {
  if (nCategories == nullptr) return E_POINTER;
  return Serialized(
      {u"Ошибка при обращении к БД GetCountCategories: ", u"Криптографическая ошибка при получении категорий: "}, [&] {
        *nCategories = GetRecordCount(session_, u"USysTable7");
        return S_OK;
      });
}

HRESULT CLogs::GetAllCategories(INT* pnItems, _CATEGORY_INFO2* pCategory) {
  if (const HRESULT hr = CheckOutArray(pnItems, pCategory); FAILED(hr)) return hr;
  const int capacity = Capacity(pnItems);
  *pnItems = 0;
  return Serialized({u"Ошибка при обращении к БД GetAllCategories: ",
                     u"Криптографическая ошибка при обращении к БД GetAllCategories: "},
                    [&] {
                      if (capacity == 0) return S_OK;
                      std::vector<_CATEGORY_INFO2> reply;
                      OutStrings strings;
                      OLEDBCryptoRecordSet<CCategoryStringAccessor> names(&session_, &cipher_);
                      for (bool more = names.MoveFirst(); more && static_cast<int>(reply.size()) < capacity;
                           more = names.MoveNext() == S_OK) {
                        _CATEGORY_INFO2 info{};
                        info.m_guid = cipher_.DecryptValue<int32_t>(names.code.value);
                        info.m_name = strings.Add(cipher_.DecryptStr(names.name.value));
                        reply.push_back(info);
                      }
                      std::copy(reply.begin(), reply.end(), pCategory);
                      strings.HandOver();
                      *pnItems = static_cast<INT>(reply.size());
                      return S_OK;
                    });
}

HRESULT CLogs::get_Locality(LONG* Locality) {
  if (Locality == nullptr) return E_POINTER;
  return Serialized(
      {u"Ошибка при обращении к БД get_Locality: ", u"Криптографическая ошибка при получении фильтром языка: "}, [&] {
        OLEDBCryptoRecordSet<CManagerTRVLongAccessor<long>> row(&session_, u"SELECT Field6 FROM USysTable1", &cipher_);
        if (row.MoveFirst()) *Locality = cipher_.DecryptValue<int32_t>(row.value.value);
        return S_OK;
      });
}
