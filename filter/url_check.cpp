// The URL check and the local-list check: thin COM edges over named steps. A check decides
// once per address from the host and its parent domains; the category service is asked
// only for a host nothing is known of; a whole-address list entry overrides the answer at
// the end. Every step runs on the call's leased context (session, cipher, cipher-text
// caches), so a step that keeps more between calls slots in beside the others.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "categoryclient/category_service_client.h"
#include "database/decision_query.h"
#include "database/url_cache.h"
#include "database/url_host.h"
#include "filter/filter.h"
#include "filter/list_check.h"
#include "support/com_method.h"
#include "support/security.h"

namespace {

constexpr const char16_t* kCheckErrorPrefix = u"Ошибка при проверке ссылки <?>: ";

// The texts of one call: the address as given (for the entries) and with its host folded
// (as the checks compare it), the SID as given and parsed.
struct CheckRequest {
  CheckRequest(BSTR usid, BSTR address)
      : url(BstrText(address)), folded(FoldUrlHost(url)), sid(BstrText(usid)), user(SidFromString(sid)) {}
  CString url;
  CString folded;
  CString sid;
  CSid user;
};

// What the steps of one URL check share; each step works on what the earlier ones left.
struct UrlCheck {
  UrlCheck(CallContext& call, const CheckRequest& request) : call(call), request(request) {}
  CallContext& call;
  const CheckRequest& request;
  CString host;  // the host the decision and the category lookup see
  std::string encryptedSid;
  std::vector<std::string> hosts;  // the host list's cipher texts, the host's own first
  UrlDecision decision;
  bool known = true;  // decided on known data (bUrlIsProccess)
};

[[noreturn]] void NoPolicy() {
  QEB::OLEDB::ReportEngineError(u"no policy applies to the user", IID_IUnknown);
  throw QEB::OLEDB::ExceptionDB(DB_E_NOTFOUND);
}

// Step 1: the host the decision sees (its reverse name for an IPv4 literal) and the cipher
// texts of the SID and of the host list, each made once.
void EncryptTexts(UrlCheck& check) {
  CallContext& call = check.call;
  check.host = DecisionHost(check.request.folded);
  check.encryptedSid = call.texts.Get(call.cipher, check.request.sid);
  for (const CString& h : HostAndParents(check.host)) check.hosts.push_back(call.texts.Get(call.cipher, h));
}

// Step 2, and again after a cache write: the decision; false when no policy applies to the
// user.
bool Decide(UrlCheck& check) {
  return UrlDecisionQuery::Run(check.call.session, *check.call.decisionTexts, check.encryptedSid, check.hosts,
                               &check.decision);
}

}  // namespace

HRESULT WriteUrlCategoriesToCache(CEventLogWriter& eventLog, const CString& url, const std::string& encryptedHost,
                                  const std::vector<int32_t>& codes, CSessionWrapper& session, CFieldCipher& cipher) {
  if (url.IsEmpty()) return S_OK;
  const CSid& user = GetCurrentUserSid();
  const HRESULT hr = RunComMethod(
      [&] {
        StoreUrlCategories(session, cipher, encryptedHost, codes);
        return S_OK;
      },
      [&](CaughtError kind, const CString& text, HRESULT caught) -> HRESULT {
        const char16_t* prefix = kind == CaughtError::kDatabase ? u"Ошибка БД при записи категорий в кэш для ссылки <?>: "
                                 : kind == CaughtError::kCrypto
                                     ? u"Криптографическая ошибка при записи категорий в кэш для ссылки <?>: "
                                 : kind == CaughtError::kCom ? u"Ошибка COM при записи категорий в кэш для ссылки <?>: "
                                                             : nullptr;
        if (prefix == nullptr) throw;  // the check's own edge reports the rest
        ReportMethodError(eventLog, prefix, text, url, user);
        return caught;
      });
  if (FAILED(hr)) return hr;
  eventLog.Report(EventLogEntry(u"Запись категорий в кэш для ссылки <?> прошла успешно.", url, kEventSuccess, user));
  return S_OK;
}

namespace {

// Step 3, for a host nothing is known of (verdicts 21 to 24): its categories from the
// service, written into the cache, and the decision again. Until that gives a verdict on
// known data the check reports no categories.
void LearnUnknownHost(UrlCheck& check, CCategoryServiceClient& categories, CEventLogWriter& eventLog) {
  if (!VerdictIsUnknownHost(check.decision.verdict)) return;
  check.known = false;
  std::vector<int32_t> codes;
  // Only an answer is learnt; any other outcome leaves the verdict for undetermined hosts.
  if (categories.GetCategoriesForUrl(check.host, codes) != LookupOutcome::kAnswered) return;
  CallContext& call = check.call;
  if (FAILED(WriteUrlCategoriesToCache(eventLog, check.host, check.hosts.front(), codes, call.session, call.cipher))) {
    return;
  }
  if (!Decide(check)) NoPolicy();
  check.known = !VerdictIsUnknownHost(check.decision.verdict);
}

// Step 4: the decision into the answer: the URL type, the categories of the host list when
// the decision rests on known data, and the verdict's two flags. As the local-list check
// does, it writes only as many codes as the caller's buffer holds, and the count says how
// many were written: none without a buffer.
void ReportDecision(const UrlCheck& check, _CHECK_PARAMS& answer) {
  CallContext& call = check.call;
  answer.bUrlIsProccess = check.known ? VARIANT_TRUE : VARIANT_FALSE;
  answer.typeDomain = call.cipher.DecryptValue<int32_t>(check.decision.type.c_str());
  if (check.known) {
    std::vector<std::string> cipherCodes;
    UrlCategoriesQuery::Run(call.session, *call.decisionTexts, check.hosts, &cipherCodes);
    std::vector<int32_t> codes;
    for (const std::string& code : cipherCodes) codes.push_back(call.cipher.DecryptValue<int32_t>(code.c_str()));
    if (const auto listed = ListCategory(answer.typeDomain)) codes.push_back(*listed);
    if (answer.categories != nullptr) {
      answer.nCategories = static_cast<UINT>(std::min<size_t>(codes.size(), answer.maxCategories));
      std::copy_n(codes.begin(), answer.nCategories, answer.categories);
    }
  }
  answer.bCheckSuccess = VerdictAllows(check.decision.verdict) ? VARIANT_TRUE : VARIANT_FALSE;
  answer.bMonitoring = VerdictLogs(check.decision.verdict) ? VARIANT_TRUE : VARIANT_FALSE;
}

// Step 5: an address with more than its host is matched whole against the lists of the
// policy the decision applied; a black or white entry there decides whether it is let
// through, and names the type.
void ApplyListOverride(const UrlCheck& check, _CHECK_PARAMS& answer) {
  const CString& address = check.request.folded;
  if (address.FindOneOf(kUrlHostSeparators) < 0) return;
  CallContext& call = check.call;
  _CHECK_PARAMS scratch{};
  PresetCheckParams(scratch);
  CheckListUrlByPolicy(check.decision.policyId, address, scratch, call.session, call.cipher, call.patterns.get());
  if (IsListOutcome(scratch.typeDomain)) {
    answer.bCheckSuccess = scratch.bCheckSuccess;
    answer.typeDomain = scratch.typeDomain;
  }
}

// The local-list check's category: -1 for a black entry, 0 for a white one, written only
// when the caller's buffer has room for it.
void ReportListCategory(_CHECK_PARAMS& answer) {
  const std::optional<int32_t> listed = ListCategory(answer.typeDomain);
  if (listed.has_value() && answer.categories != nullptr && answer.maxCategories >= 1) {
    answer.categories[0] = *listed;
    answer.nCategories = 1;
  }
}

}  // namespace

HRESULT CFilter::CheckURL(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) {
  if (pVal == nullptr) return E_POINTER;
  PresetCheckParams(*pVal);
  pVal->nCategories = 0;  // set on every way out, so a caller never reads a stale count
  // The texts of the entry are made inside the edge too.
  return RunComEdge([&] {
    const CheckRequest request(usid, url);
    return RunComMethod(eventLog_, kCheckErrorPrefix, request.url, request.user, [&] {
      CallContextPool::Lease call = pool_.Acquire();
      UrlCheck check(*call, request);
      EncryptTexts(check);
      if (!Decide(check)) {
        eventLog_.Report(EventLogEntry(u"Ошибка получения политики для пользователя во время проверки ссылки <?>",
                                       request.url, kEventError, request.user));
        NoPolicy();
      }
      LearnUnknownHost(check, services_.categoryClient, eventLog_);
      ReportDecision(check, *pVal);
      ApplyListOverride(check, *pVal);
      return S_OK;
    });
  });
}

HRESULT CFilter::CheckLocalList(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) {
  if (pVal == nullptr) return E_POINTER;
  PresetCheckParams(*pVal);
  pVal->nCategories = 0;
  // The texts of the entry are made inside the edge too.
  return RunComEdge([&] {
    const CheckRequest request(usid, url);
    return RunComMethod(eventLog_, kCheckErrorPrefix, request.url, request.user, [&] {
      CallContextPool::Lease call = pool_.Acquire();
      const CString encryptedSid = CString::FromUtf8(call->texts.Get(call->cipher, request.sid));
      CheckListUrlByUser(encryptedSid, request.folded, *pVal, call->session, call->cipher, call->patterns.get());
      ReportListCategory(*pVal);
      return S_OK;
    });
  });
}
