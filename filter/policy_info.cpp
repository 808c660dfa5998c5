#include "filter/policy_info.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "database/filter_accessors.h"
#include "database/system_lists.h"
#include "filter/filter.h"
#include "filter/log_records.h"
#include "platform/com_object.h"
#include "support/sqlite_session.h"

namespace {

using namespace QEB::OLEDB;

// Whatever the policy: the filter service sizes its port buffer by it.
constexpr INT kCountPorts = 99;

// The entries of the methods that read the database: a database error, a cipher error.
constexpr MethodErrorPrefixes kGetPolicyInfo{u"Ошибка при обращении к БД get_PolicyInfo: ",
                                             u"Криптографическая ошибка при получении фильтром политики: "};
constexpr MethodErrorPrefixes kGetPorts{u"Ошибка при обращении к БД GetPorts: ",
                                        u"Криптографическая ошибка при получении фильтром списка портов: "};
constexpr MethodErrorPrefixes kGetCountTerms{u"Ошибка при обращении к БД GetCountTerms: ",
                                             u"Криптографическая ошибка при получении списка терминов: "};
constexpr MethodErrorPrefixes kGetTerms{u"Ошибка при обращении к БД GetTerms: ",
                                        u"Криптографическая ошибка при получении терминов: "};
constexpr MethodErrorPrefixes kGetCountExtensions{u"Ошибка при обращении к БД GetCountExtensions: ",
                                                  u"Криптографическая ошибка при получении числа расширений файлов: "};
constexpr MethodErrorPrefixes kGetExtensions{u"Ошибка при обращении к БД GetExtensions: ",
                                             u"Криптографическая ошибка при получении расширений файлов: "};
constexpr MethodErrorPrefixes kGetCountFileTypes{u"Ошибка при обращении к БД GetCountFileTypes: ",
                                                 u"Криптографическая ошибка при получении числа типов файлов: "};
constexpr MethodErrorPrefixes kGetFileTypes{u"Ошибка при обращении к БД GetFileTypes: ",
                                            u"Криптографическая ошибка при получении типов файлов: "};
constexpr MethodErrorPrefixes kGetCountProcesses{u"Ошибка при обращении к БД GetCountProcesses: ",
                                                 u"Криптографическая ошибка при обращении к БД GetCountProcesses: "};
constexpr MethodErrorPrefixes kGetProcesses{u"Ошибка при обращении к БД GetProcesses: ",
                                            u"Криптографическая ошибка при обращении к БД GetProcesses: "};

VARIANT_BOOL Bool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

const FilterPolicyRecord& LoadedPolicy(const ShownPolicy& shown) {
  if (!shown.loaded) {
    ReportEngineError(u"no policy is loaded: get_PolicyInfo comes first", IID_IPolicyInfo);
    throw ExceptionDB(E_UNEXPECTED);
  }
  return shown.policy;
}

// A list of the texts in `column` of a record set requeried with the policy id.
template <class Accessor, size_t W>
auto TextsOfPolicy(StrColumn<W> Accessor::*column) {
  return [column](CallContext& call, int32_t policyId, int capacity, OutStrings& strings, std::vector<BSTR>& reply) {
    OLEDBCryptoRecordSet<Accessor> rows(&call.session, &call.cipher);
    ReadRows(rows, rows.Requery(policyId), capacity,
             [&] { reply.push_back(strings.Add(call.cipher.DecryptStr((rows.*column).value))); });
  };
}

}  // namespace

std::shared_ptr<const ShownPolicy> UnloadedPolicy() {
  auto shown = std::make_shared<ShownPolicy>();
  shown->policy.safeSearchRedirect = true;
  return shown;
}

PolicyInfoAnswers::PolicyInfoAnswers(CallContextPool& pool, CEventLogWriter& eventLog,
                                     std::shared_ptr<const ShownPolicy> shown)
    : pool_(pool), eventLog_(eventLog), shown_(std::move(shown)) {}

void PolicyInfoAnswers::Show(std::shared_ptr<const ShownPolicy> shown) {
  std::lock_guard lock(mutex_);
  shown_.swap(shown);
}

std::shared_ptr<const ShownPolicy> PolicyInfoAnswers::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

template <typename Read>
HRESULT PolicyInfoAnswers::Count(const MethodErrorPrefixes& prefixes, INT* out, Read&& read) {
  if (out == nullptr) return E_POINTER;
  const std::shared_ptr<const ShownPolicy> shown = Shown();
  return RunComMethod(eventLog_, prefixes, GetCurrentUserSid(), [&] {
    const int32_t policyId = LoadedPolicy(*shown).policyId;
    CallContextPool::Lease call = pool_.Acquire();
    *out = read(*call, policyId);
    return S_OK;
  });
}

// `read(call, policyId, capacity, strings, reply)` appends at most `capacity` elements.
template <typename Item, typename Read>
HRESULT PolicyInfoAnswers::List(const MethodErrorPrefixes& prefixes, INT* nItems, Item* items, Read&& read) {
  if (const HRESULT hr = CheckOutArray(nItems, items); FAILED(hr)) return hr;
  const int capacity = Capacity(nItems);
  *nItems = 0;
  if (capacity == 0) return S_OK;
  const std::shared_ptr<const ShownPolicy> shown = Shown();
  return RunComMethod(eventLog_, prefixes, GetCurrentUserSid(), [&] {
    const int32_t policyId = LoadedPolicy(*shown).policyId;
    CallContextPool::Lease call = pool_.Acquire();
    OutStrings strings;
    std::vector<Item> reply;
    reply.reserve(static_cast<size_t>(std::min(capacity, 1024)));
    read(*call, policyId, capacity, strings, reply);
    std::copy(reply.begin(), reply.end(), items);
    strings.HandOver();
    *nItems = static_cast<INT>(reply.size());
    return S_OK;
  });
}

HRESULT PolicyInfoAnswers::Flag(VARIANT_BOOL* out, bool FilterPolicyRecord::*flag) {
  if (out == nullptr) return E_POINTER;
  *out = Bool(Shown()->policy.*flag);
  return S_OK;
}

HRESULT PolicyInfoAnswers::Text(BSTR* out, CString FilterPolicyRecord::*text) {
  if (out == nullptr) return E_POINTER;
  BSTR copy = SysAllocString((Shown()->policy.*text).GetString());
  if (copy == nullptr) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

HRESULT PolicyInfoAnswers::get_GUID(GUID* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = Shown()->policy.policyGuid;
  return S_OK;
}

HRESULT PolicyInfoAnswers::get_GUIDBase(GUID* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = Shown()->policy.basePolicyGuid;
  return S_OK;
}

HRESULT PolicyInfoAnswers::get_CountPorts(INT* nPorts) {
  if (nPorts == nullptr) return E_POINTER;
  *nPorts = kCountPorts;
  return S_OK;
}

HRESULT PolicyInfoAnswers::GetPorts(INT* nPorts, INT* ports) {
  return List(kGetPorts, nPorts, ports,
              [](CallContext& call, int32_t policyId, int capacity, OutStrings&, std::vector<INT>& reply) {
                OLEDBCryptoRecordSet<CServicePortsSmallAccessor> rows(&call.session, &call.cipher);
                ReadRows(rows, rows.Requery(policyId), capacity,
                         [&] { reply.push_back(call.cipher.DecryptValue<int32_t>(rows.port.value)); });
              });
}

HRESULT PolicyInfoAnswers::GetCountTerms(INT* nTerms) {
  return Count(kGetCountTerms, nTerms,
               [](CallContext& call, int32_t policyId) { return CountTermsOfPolicy(policyId, call.session); });
}

HRESULT PolicyInfoAnswers::GetTerms(INT* nItems, BSTR* terms) {
  return List(kGetTerms, nItems, terms, TextsOfPolicy(&CTermsNameAccessor::term));
}

HRESULT PolicyInfoAnswers::GetCountExtensions(INT* nExtensions) {
  return Count(kGetCountExtensions, nExtensions,
               [](CallContext& call, int32_t policyId) { return CountExtensionsOfPolicy(policyId, call.session); });
}

HRESULT PolicyInfoAnswers::GetExtensions(INT* nItems, BSTR* extensions) {
  return List(kGetExtensions, nItems, extensions, TextsOfPolicy(&CExtensionSmallAccessor::extension));
}

HRESULT PolicyInfoAnswers::get_ViewBanner(VARIANT_BOOL* allow) {
  if (allow == nullptr) return E_POINTER;
  *allow = Bool(!Shown()->policy.denyBanner);
  return S_OK;
}

HRESULT PolicyInfoAnswers::get_AllowCookies(VARIANT_BOOL* allow) {
  return Flag(allow, &FilterPolicyRecord::allowCookies);
}

HRESULT PolicyInfoAnswers::get_ViewHtmlInfo(VARIANT_BOOL* bEnable) {
  return Flag(bEnable, &FilterPolicyRecord::viewHtmlInfo);
}

HRESULT PolicyInfoAnswers::get_PostQuery(VARIANT_BOOL* allow) { return Flag(allow, &FilterPolicyRecord::postQuery); }

HRESULT PolicyInfoAnswers::get_ProcessingURL(VARIANT_BOOL* value) {
  return Flag(value, &FilterPolicyRecord::processingUrl);
}

HRESULT PolicyInfoAnswers::get_DynamicFiltration(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = Shown()->policy.dynamicFiltration;
  return S_OK;
}

HRESULT PolicyInfoAnswers::get_ContentFiltering(VARIANT_BOOL* value) {
  return Flag(value, &FilterPolicyRecord::contentFiltering);
}

HRESULT PolicyInfoAnswers::get_TextOnBlockPage(BSTR* text) { return Text(text, &FilterPolicyRecord::textOnBlockPage); }

HRESULT PolicyInfoAnswers::get_UrlRedirect(BSTR* url) { return Text(url, &FilterPolicyRecord::urlRedirect); }

HRESULT PolicyInfoAnswers::get_StealthMode(VARIANT_BOOL* value) {
  return Flag(value, &FilterPolicyRecord::stealthMode);
}

HRESULT PolicyInfoAnswers::GetCountFileTypes(INT* nFileTypes) {
  return Count(kGetCountFileTypes, nFileTypes,
               [](CallContext& call, int32_t policyId) { return CountFileTypesOfPolicy(policyId, call.session); });
}

HRESULT PolicyInfoAnswers::GetFileTypes(INT* nItems, _FILE_TYPE* fileTypes) {
  return List(kGetFileTypes, nItems, fileTypes,
              [](CallContext& call, int32_t policyId, int capacity, OutStrings&, std::vector<_FILE_TYPE>& reply) {
                OLEDBCryptoRecordSet<CFileTypesAndContentInPolicyAccessor> rows(&call.session, &call.cipher);
                ReadRows(rows, rows.Requery(policyId), capacity, [&] {
                  _FILE_TYPE type{};
                  type.m_contentType = call.cipher.DecryptValue<int32_t>(rows.contentType.value);
                  type.m_blockUnknown = call.cipher.DecryptValue<int32_t>(rows.block.value);
                  reply.push_back(type);
                });
              });
}

HRESULT PolicyInfoAnswers::GetCountProcesses(ProcessesAccess access, INT* nItems) {
  return Count(kGetCountProcesses, nItems, [access](CallContext& call, int32_t policyId) {
    return CountProcessesOfPolicy(access, policyId, call.session, call.cipher);
  });
}

HRESULT PolicyInfoAnswers::GetProcesses(ProcessesAccess access, INT* nItems, BSTR* processes) {
  return List(kGetProcesses, nItems, processes,
              [access](CallContext& call, int32_t policyId, int capacity, OutStrings& strings,
                       std::vector<BSTR>& reply) {
                OLEDBCryptoRecordSet<CProcessesAccessor> rows(
                    &call.session, MakeProcessesOfPolicySql(access, policyId, call.cipher).GetString(), &call.cipher);
                ReadRows(rows, rows.MoveFirst(), capacity,
                         [&] { reply.push_back(strings.Add(call.cipher.DecryptStr(rows.Field3.value))); });
              });
}

HRESULT PolicyInfoAnswers::get_SafeSearchRedirect(VARIANT_BOOL* value) {
  return Flag(value, &FilterPolicyRecord::safeSearchRedirect);
}

CPolicyInfo::CPolicyInfo(IFilter2* owner, CallContextPool& pool, CEventLogWriter& eventLog,
                         std::shared_ptr<const ShownPolicy> shown)
    : PolicyInfoAnswers(pool, eventLog, std::move(shown)), owner_(owner) {}

void* CPolicyInfo::InterfaceFor(REFIID riid) {
  if (riid == IID_IUnknown || riid == IID_IPolicyInfo) return static_cast<IPolicyInfo*>(this);
  return nullptr;
}

HRESULT CFilter::get_PolicyInfo(BSTR usid, IPolicyInfo** ppPolicyInfo) {
  if (ppPolicyInfo != nullptr) *ppPolicyInfo = nullptr;
  return RunComMethod(
      eventLog_, kGetPolicyInfo, GetCurrentUserSid(), [&] {
        auto shown = std::make_shared<ShownPolicy>();
        {
          CallContextPool::Lease call = pool_.Acquire();
          if (!ReadPolicyOfUser(BstrText(usid), call->session, call->cipher, &shown->policy, &call->numbers)) {
            return DB_E_BADVALUES;
          }
        }
        shown->loaded = true;
        Show(shown);
        if (ppPolicyInfo == nullptr) return E_POINTER;
        return CreateComObject<CPolicyInfo>(IID_IPolicyInfo, reinterpret_cast<void**>(ppPolicyInfo),
                                            static_cast<IFilter2*>(this), pool_, eventLog_,
                                            std::shared_ptr<const ShownPolicy>(std::move(shown)));
      });
}
