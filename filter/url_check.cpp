// The URL check: one decision per address, the category service asked only for a host that
// nothing is known of, and a whole-address list entry overriding the answer at the end.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "categoryclient/category_service_client.h"
#include "database/decision_query.h"
#include "database/url_cache.h"
#include "filter/filter.h"
#include "filter/list_check.h"
#include "filter/url_host.h"
#include "support/com_method.h"
#include "support/security.h"

namespace {

// The cipher texts of one check, made once: the SID's and those of the host and its parents.
struct CheckTexts {
  std::string sid;
  std::vector<std::string> hosts;
};

CheckTexts EncryptForCheck(CallContext& call, const CString& sid, const CString& host) {
  CheckTexts texts;
  texts.sid = call.texts.Get(call.cipher, sid);
  for (const CString& h : HostAndParents(host)) texts.hosts.push_back(call.texts.Get(call.cipher, h));
  return texts;
}

bool Decide(CallContext& call, const CheckTexts& texts, UrlDecision* out) {
  return UrlDecisionQuery::Run(call.session, *call.decisionTexts, texts.sid, texts.hosts, out);
}

[[noreturn]] void NoPolicy() {
  QEB::OLEDB::ReportEngineError(u"no policy applies to the user", IID_IUnknown);
  throw QEB::OLEDB::ExceptionDB(DB_E_NOTFOUND);
}

}  // namespace

HRESULT CFilter::WriteUrlCategoriesToCache(const CString& url, const std::vector<int32_t>& codes,
                                           CSessionWrapper& session, CFieldCipher& cipher) {
  if (url.IsEmpty()) return S_OK;
  const CSid& user = GetCurrentUserSid();
  const HRESULT hr = RunComMethod(
      [&] {
        StoreUrlCategories(session, cipher, url, codes);
        return S_OK;
      },
      [&](CaughtError kind, const CString& text, HRESULT caught) -> HRESULT {
        const char16_t* prefix = kind == CaughtError::kDatabase ? u"Ошибка БД при записи категорий в кэш для ссылки <?>: "
                                 : kind == CaughtError::kCrypto
                                     ? u"Криптографическая ошибка при записи категорий в кэш для ссылки <?>: "
                                 : kind == CaughtError::kCom ? u"Ошибка COM при записи категорий в кэш для ссылки <?>: "
                                                             : nullptr;
        if (prefix == nullptr) throw;  // the check's own edge reports the rest
        ReportMethodError(eventLog_, prefix, text, url, user);
        return caught;
      });
  if (FAILED(hr)) return hr;
  eventLog_.Report(EventLogEntry(u"Запись категорий в кэш для ссылки <?> прошла успешно.", url, kEventSuccess, user));
  return S_OK;
}

HRESULT CFilter::CheckURL(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) {
  if (pVal == nullptr) return E_POINTER;
  PresetCheckParams(*pVal);
  pVal->nCategories = 0;  // set on every way out, so a caller never reads a stale count
  const CString address = FoldUrlHost(BstrText(url));
  const CString sid = BstrText(usid);
  const CSid user = SidFromString(sid);
  return RunComMethod(eventLog_, u"Ошибка при проверке ссылки <?>: ", BstrText(url), user, [&] {
    CallContextPool::Lease call = pool_.Acquire();
    const CString host = DecisionHost(address);
    const CheckTexts texts = EncryptForCheck(*call, sid, host);
    UrlDecision decision;
    if (!Decide(*call, texts, &decision)) {
      eventLog_.Report(EventLogEntry(u"Ошибка получения политики для пользователя во время проверки ссылки <?>",
                                     BstrText(url), kEventError, user));
      NoPolicy();
    }
    VARIANT_BOOL processed = VARIANT_TRUE;
    if (VerdictIsUnknownHost(decision.verdict)) {
      processed = VARIANT_FALSE;
      std::vector<int32_t> codes;
      if (CategoryServiceClient().GetCategoriesForUrl(host, codes) &&
          SUCCEEDED(WriteUrlCategoriesToCache(host, codes, call->session, call->cipher))) {
        if (!Decide(*call, texts, &decision)) NoPolicy();
        if (!VerdictIsUnknownHost(decision.verdict)) processed = VARIANT_TRUE;
      }
    }
    pVal->bUrlIsProccess = processed;
    const VARIANT_BOOL allows = VerdictAllows(decision.verdict) ? VARIANT_TRUE : VARIANT_FALSE;
    const VARIANT_BOOL logs = VerdictLogs(decision.verdict) ? VARIANT_TRUE : VARIANT_FALSE;
    pVal->typeDomain = call->cipher.DecryptValue<int32_t>(decision.type.c_str());
    if (processed == VARIANT_TRUE) {
      std::vector<std::string> cipherCodes;
      UrlCategoriesQuery::Run(call->session, texts.hosts, &cipherCodes);
      std::vector<int32_t> codes;
      for (const std::string& code : cipherCodes) codes.push_back(call->cipher.DecryptValue<int32_t>(code.c_str()));
      if (const auto listed = ListCategory(pVal->typeDomain)) codes.push_back(*listed);
      pVal->nCategories = static_cast<UINT>(std::min<size_t>(codes.size(), pVal->maxCategories));
      if (pVal->categories != nullptr) std::copy_n(codes.begin(), pVal->nCategories, pVal->categories);
    }
    pVal->bCheckSuccess = allows;
    pVal->bMonitoring = logs;
    if (address.FindOneOf(kUrlHostSeparators) >= 0) {
      _CHECK_PARAMS scratch{};
      PresetCheckParams(scratch);
      CheckListUrlByPolicy(decision.policyId, address, scratch, call->session, call->cipher, call->patterns.get());
      if (IsListOutcome(scratch.typeDomain)) {
        pVal->bCheckSuccess = scratch.bCheckSuccess;
        pVal->typeDomain = scratch.typeDomain;
      }
    }
    return S_OK;
  });
}

HRESULT CFilter::CheckLocalList(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) {
  if (pVal == nullptr) return E_POINTER;
  PresetCheckParams(*pVal);
  pVal->nCategories = 0;
  const CString address = FoldUrlHost(BstrText(url));
  const CString sid = BstrText(usid);
  return RunComMethod(eventLog_, u"Ошибка при проверке ссылки <?>: ", BstrText(url), SidFromString(sid), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    CheckListUrlByUser(CString::FromUtf8(call->texts.Get(call->cipher, sid)), address, *pVal, call->session,
                       call->cipher, call->patterns.get());
    const std::optional<int32_t> listed = ListCategory(pVal->typeDomain);
    if (listed.has_value() && pVal->categories != nullptr && pVal->maxCategories >= 1) {
      pVal->categories[0] = *listed;
      pVal->nCategories = 1;
    }
    return S_OK;
  });
}
