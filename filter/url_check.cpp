// The URL check and the local-list check: thin COM edges over named steps. Both read the
// address in normal form (database/normal_address.h), so that every spelling of it gets one
// answer, and all that follows compares that form. A check reads the database in at most
// one read transaction, begun when a step first needs a statement, whose first statement
// asks whether it changed (database/database_changes.h); an answer kept for that state of
// the database is given back as it is (database/verdict_cache.h).
// Otherwise the check decides once per address from the host and its parent domains with
// the user's policy facts (kept per state and user), asks the category service only for a
// host nothing is known of, and lets a whole-address list entry override the answer at the
// end. Every step runs on the call's leased context (session, cipher, cipher-text caches).
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "categoryclient/category_service_client.h"
#include "database/decision_index.h"
#include "database/decision_query.h"
#include "database/normal_address.h"
#include "database/url_cache.h"
#include "database/url_host.h"
#include "filter/filter.h"
#include "filter/list_check.h"
#include "support/com_method.h"
#include "support/security.h"

namespace {

constexpr const char16_t* kCheckErrorPrefix = u"Ошибка при проверке ссылки <?>: ";

// The texts of one call: the address as given (for the entries) and in normal form (as the
// checks compare it, whatever spelling the caller used), and the SID as given (parsed only
// for an entry). The caller's texts are read where they are.
struct CheckRequest {
  CheckRequest(BSTR usid, BSTR address)
      : url(address != nullptr ? std::u16string_view(address, SysStringLen(address)) : std::u16string_view()),
        sid(usid != nullptr ? std::u16string_view(usid, SysStringLen(usid)) : std::u16string_view()),
        normal(NormalizeAddress(url)),
        dotted(DottedIpv4Spelling(normal)) {}
  CString Url() const { return CString(url); }
  CSid User() const { return SidFromString(CString(sid)); }
  // Whether the whole address meets the list check: one with more than its host, or one
  // whose host is an IPv4 literal, which wildcard entries over address ranges cover alone.
  bool WholeChecked() const { return normal.HasMore() || dotted.has_value(); }
  // The text the answer of the whole address is kept by. A host alone keeps the decision's
  // answer under its normal form, and its whole answer under the dotted spelling, which is
  // the normal form of no address.
  std::u16string_view WholeKey() const {
    return normal.HasMore() || !dotted.has_value() ? normal.text.str() : dotted->str();
  }
  std::u16string_view url;
  std::u16string_view sid;
  NormalAddress normal;
  std::optional<CString> dotted;  // DottedIpv4Spelling
};

// What the steps of one check share; each step works on what the earlier ones left.
struct UrlCheck {
  UrlCheck(CallContextPool& pool, CallContext& call, const CheckRequest& request, const ObjectServices& services)
      : pool(pool), call(call), request(request), services(services), snapshot(call, services.databaseChanges) {}
  CallContextPool& pool;  // the object's, whose contexts the call's came from
  CallContext& call;
  const CheckRequest& request;
  const ObjectServices& services;
  CheckSnapshot snapshot;
  CString host;                        // the host the decision and the category lookup see
  std::vector<CString> hostList;       // HostAndParents of it, the host's own first
  std::vector<uint64_t> hostHashes;    // of the host list (HostHash), for what is kept
  std::vector<std::optional<std::string>> hosts;  // the cipher texts of the host list, as made
  std::shared_ptr<const UserFacts> user;
  UrlDecision decision;
  bool known = true;  // decided on known data (bUrlIsProccess)
};

// Thrown by a step that needs the database when the read transaction it begins finds the
// database in another state than the check saw so far: the check starts over inside it.
struct StateMoved {};

// Before a step's first statement: a check that kept answers served so far runs without a
// read transaction, and begins one only now.
void NeedDatabase(UrlCheck& check) {
  if (check.snapshot.Open()) return;
  const StateStamp seen = check.snapshot.current;
  check.snapshot.Begin();
  if (!(check.snapshot.current == seen)) throw StateMoved{};
}

[[noreturn]] void NoPolicy() {
  QEB::OLEDB::ReportEngineError(u"no policy applies to the user", IID_IUnknown);
  throw QEB::OLEDB::ExceptionDB(DB_E_NOTFOUND);
}

// The host the decision sees (its reverse name for an IPv4 literal) and its host list, plain
// and as hashes (for what is kept).
void HostList(UrlCheck& check) {
  check.host = CString(check.request.normal.Host());
  check.hostList = HostAndParents(check.host);
  for (const CString& h : check.hostList) check.hostHashes.push_back(HostHash(h.str()));
  check.hosts.resize(check.hostList.size());
}

// The cipher text of a host of the host list, made once per check (and kept for the
// context's checks to come).
const std::string& Encrypted(UrlCheck& check, size_t rank) {
  std::optional<std::string>& text = check.hosts[rank];
  if (!text.has_value()) text = check.call.texts.Get(check.call.cipher, check.hostList[rank]);
  return *text;
}

// The policy whose lists the decision reads, as the hosts no row names are kept by.
std::optional<AbsentHosts::Policy> ListPolicy(const UserFacts& user) {
  int64_t id = 0;
  if (user.lists.IsNull()) return AbsentHosts::Policy{true, 0};
  if (user.lists.IsInteger(&id)) return AbsentHosts::Policy{false, id};
  return std::nullopt;
}

// The user's policy facts for this state of the database, read once per state and SID.
void ReadUser(UrlCheck& check) {
  CheckCaches& caches = check.services.checkCaches;
  CallContext& call = check.call;
  const StateStamp& state = check.snapshot.current;
  check.user = caches.users.Find(call.database, check.request.sid, state);
  if (check.user != nullptr) return;
  NeedDatabase(check);
  auto facts = std::make_shared<UserFacts>();
  UrlDecisionQuery::ReadUserFacts(call.session, *call.decisionTexts, call.texts.Get(call.cipher, check.request.sid),
                                  facts.get());
  caches.users.Keep(call.database, check.request.sid, check.snapshot.made, facts);
  check.user = std::move(facts);
}

// Has the rows the decision reads read beside the checks, on a context of the reading's
// own: this check and the others go on through the statements until they serve.
void ReadIndexBeside(UrlCheck& check) {
  DecisionIndexStore& store = check.services.checkCaches.index;
  const uint32_t database = check.call.database;
  std::shared_ptr<CallContext> context;
  try {
    context = check.pool.MakeContext();
  } catch (...) {
    // The check itself goes on; the reading is asked for again later.
    store.GiveUp(database);
    return;
  }
  DatabaseChanges& changes = check.services.databaseChanges;
  store.ReadBeside(database, [context, database, &changes, &store] {
    // Keys loaded anew since name another database: its own checks ask for its reading.
    if (context->database != database) throw std::runtime_error("the database's keys changed");
    CheckSnapshot snapshot(*context, changes);
    snapshot.Read();
    store.Read(database, context->session, context->cipher, snapshot.made, [&snapshot] { snapshot.End(); });
  });
}

// The decision from the rows kept in memory for this state, when they serve it: none of the
// hosts was written since they were read. A check that finds none has them read when that
// pays (database/decision_index.h).
bool DecideFromIndex(UrlCheck& check) {
  DecisionIndexStore& store = check.services.checkCaches.index;
  CallContext& call = check.call;
  std::shared_ptr<const DecisionIndex> index = store.Find(call.database, check.snapshot.current);
  if (index == nullptr) {
    if (store.ShouldRead(call.database)) ReadIndexBeside(check);
    return false;
  }
  if (!check.services.databaseChanges.HostsUnchangedSince(index->made(), check.hostHashes)) return false;
  std::vector<HostKey> hosts;
  for (const CString& host : check.hostList) hosts.push_back(HostKeyOf(std::u16string_view(host.str())));
  return UrlDecisionQuery::DecideFromIndex(*index, *call.decisionTexts, *check.user, hosts, &check.decision);
}

// What the list check and the list rows of the decision read the policies' entries with.
ListCheckContext ListContext(UrlCheck& check) {
  CallContext& call = check.call;
  return ListCheckContext{.session = call.session,
                          .cipher = call.cipher,
                          .texts = call.texts,
                          .lists = check.services.checkCaches.lists,
                          .database = call.database,
                          .made = check.snapshot.made,
                          .current = check.snapshot.current,
                          .watch = &call.watch,
                          .needDatabase = [&check] { NeedDatabase(check); }};
}

// The decision, and again after a cache write; a user to whom no policy applies fails the
// check. Without the kept rows, hosts of the list that no row named in this state are not
// looked up again, and hosts no row names now are remembered; the list rows stored in
// another form than the host they name come from the list policy's kept entries.
void Decide(UrlCheck& check) {
  ReadUser(check);
  if (!check.user->applies) NoPolicy();
  if (DecideFromIndex(check)) return;
  NeedDatabase(check);
  const std::shared_ptr<const PolicyListEntries> lists = ListEntriesOfPolicy(check.user->lists, ListContext(check));
  std::vector<OtherFormListRow> otherRows;
  for (size_t rank = 0; lists != nullptr && lists->AnyInOtherForm() && rank < check.hostList.size(); ++rank) {
    lists->ForEachInOtherForm(check.hostList[rank].str(), [&](const PolicyListEntries::OtherForm& row) {
      otherRows.push_back(OtherFormListRow{static_cast<int>(rank), &row.type});
    });
  }
  AbsentHosts& absent = check.services.checkCaches.absentHosts;
  const uint32_t database = check.call.database;
  const std::optional<AbsentHosts::Policy> policy = ListPolicy(*check.user);
  std::vector<RankedHost> hosts;
  for (size_t rank = 0; rank < check.hostList.size(); ++rank) {
    if (policy && absent.Known(database, *policy, check.hostHashes[rank], check.snapshot.current)) continue;
    hosts.push_back(RankedHost{static_cast<int>(rank), &Encrypted(check, rank)});
  }
  std::vector<int> missed;
  UrlDecisionQuery::Decide(check.call.session, *check.call.decisionTexts, *check.user, hosts, otherRows,
                           &check.decision, policy ? &missed : nullptr);
  for (const int rank : missed) {
    absent.Keep(database, *policy, check.hostHashes[static_cast<size_t>(rank)], check.snapshot.made);
  }
}

}  // namespace

HRESULT WriteUrlCategoriesToCache(CEventLogWriter& eventLog, const CString& url, const std::string& encryptedHost,
                                  const std::vector<int32_t>& codes, DatabaseChanges& changes, uint32_t database,
                                  CFieldCipher& cipher) {
  if (url.IsEmpty()) return S_OK;
  const CSid& user = GetCurrentUserSid();
  const uint64_t written[] = {HostHash(CachedHost(url).str())};
  const HRESULT hr = RunComMethod(
      [&] {
        // On the process's writer connection, so that the write clears exactly the answers
        // it changes (database/database_changes.h).
        changes.Write(database, DataChange::kNothing, written,
                      [&](CSessionWrapper& session) { StoreUrlCategories(session, cipher, encryptedHost, codes); });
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

// For a host nothing is known of (verdicts 21 to 24): its categories from the service,
// written into the cache, and the decision again on a new snapshot. No read transaction
// stays open while the service is asked. Until a decision rests on known data the check
// reports no categories.
void LearnUnknownHost(UrlCheck& check, CEventLogWriter& eventLog) {
  if (!VerdictIsUnknownHost(check.decision.verdict)) return;
  check.known = false;
  check.snapshot.End();
  std::vector<int32_t> codes;
  // Only an answer is learnt; any other outcome leaves the verdict for undetermined hosts.
  const LookupOutcome outcome = check.services.categoryClient.GetCategoriesForUrl(check.host, codes);
  CallContext& call = check.call;
  const bool learnt =
      outcome == LookupOutcome::kAnswered &&
      SUCCEEDED(WriteUrlCategoriesToCache(eventLog, check.host, Encrypted(check, 0), codes,
                                          check.services.databaseChanges, call.database, call.cipher));
  if (!learnt) {
    // While no server answers, an unknown host costs no read transaction of its own.
    check.snapshot.Resume();
    return;
  }
  check.snapshot.Begin();
  Decide(check);
  check.known = !VerdictIsUnknownHost(check.decision.verdict);
}

// The decision as the check answers it: the URL type, the categories of the host list when
// the decision rests on known data (the list's own category after them), and the verdict's
// two flags.
KeptVerdict ReportDecision(UrlCheck& check) {
  KeptVerdict answer;
  CallContext& call = check.call;
  answer.type = call.DecryptInt(check.decision.type);
  if (check.known) {
    for (const std::string& code : check.decision.categories) answer.categories.push_back(call.DecryptInt(code));
    if (const auto listed = ListCategory(answer.type)) answer.categories.push_back(*listed);
  }
  answer.allowed = VerdictAllows(check.decision.verdict);
  answer.logged = VerdictLogs(check.decision.verdict);
  answer.policyId = check.decision.policyId;
  return answer;
}

// An address with more than its host, or with an IPv4 host, is matched whole against the
// lists of the policy the decision applied; a black or white entry there decides whether it
// is let through, and names the type. For a host alone only a wildcard entry does.
void ApplyListOverride(UrlCheck& check, KeptVerdict& answer) {
  _CHECK_PARAMS scratch{};
  PresetCheckParams(scratch);
  const ListMatch match = CheckListUrlByPolicy(answer.policyId, check.request.normal, scratch, ListContext(check));
  // The decision weighed the rows stored as the host itself.
  if (match == ListMatch::kExact && !check.request.normal.HasMore()) return;
  if (IsListOutcome(scratch.typeDomain)) {
    answer.allowed = scratch.bCheckSuccess == VARIANT_TRUE;
    answer.type = scratch.typeDomain;
  }
}

// The answer into the caller's record. As the local-list check does, it writes only as many
// codes as the caller's buffer holds, and the count says how many were written: none
// without a buffer.
void Answer(const KeptVerdict& answer, bool known, _CHECK_PARAMS& out) {
  out.bUrlIsProccess = known ? VARIANT_TRUE : VARIANT_FALSE;
  out.typeDomain = answer.type;
  if (known && out.categories != nullptr) {
    out.nCategories = static_cast<UINT>(std::min<size_t>(answer.categories.size(), out.maxCategories));
    std::copy_n(answer.categories.begin(), out.nCategories, out.categories);
  }
  out.bCheckSuccess = answer.allowed ? VARIANT_TRUE : VARIANT_FALSE;
  out.bMonitoring = answer.logged ? VARIANT_TRUE : VARIANT_FALSE;
}

// The check after its whole address found no kept answer.
void Check(UrlCheck& check, CEventLogWriter& eventLog, _CHECK_PARAMS& out) {
  const CheckRequest& request = check.request;
  VerdictCache& verdicts = check.services.checkCaches.verdicts;
  const uint32_t database = check.call.database;
  const bool whole = request.WholeChecked();
  KeptVerdict answer;
  if (!whole || !verdicts.Find(database, request.sid, request.normal.Host(), check.snapshot.current, &answer)) {
    ReadUser(check);
    if (!check.user->applies) {
      eventLog.Report(EventLogEntry(u"Ошибка получения политики для пользователя во время проверки ссылки <?>",
                                    request.Url(), kEventError, request.User()));
      NoPolicy();
    }
    Decide(check);
    LearnUnknownHost(check, eventLog);
    answer = ReportDecision(check);
    if (check.known) {
      verdicts.Keep(database, request.sid, request.normal.Host(), check.snapshot.made, check.hostHashes, answer);
    }
  }
  if (whole) {
    ApplyListOverride(check, answer);
    if (check.known) {
      verdicts.Keep(database, request.sid, request.WholeKey(), check.snapshot.made, check.hostHashes, answer);
    }
  }
  Answer(answer, check.known, out);
}

// The whole URL check on a leased context.
void CheckUrl(UrlCheck& check, CEventLogWriter& eventLog, _CHECK_PARAMS& out) {
  const CheckRequest& request = check.request;
  KeptVerdict answer;
  if (check.services.checkCaches.verdicts.Find(check.call.database, request.sid, request.WholeKey(),
                                              check.snapshot.current, &answer)) {
    Answer(answer, true, out);
    return;
  }
  HostList(check);
  try {
    Check(check, eventLog, out);
  } catch (const StateMoved&) {
    // Once more, inside the transaction that found the new state; what was kept so far was
    // decided on the state seen before and is kept under it.
    check.snapshot.StartOver();
    check.user.reset();
    check.decision = UrlDecision();
    check.known = true;
    Check(check, eventLog, out);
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

// The edge's reporter: the entry carries the SID the caller gave, parsed only now.
auto ReportCheckError(CEventLogWriter& eventLog, const CheckRequest& request) {
  return [&](CaughtError kind, const CString& text, HRESULT hr) {
    if (!HasErrorText(kind)) return hr;
    try {
      ReportMethodError(eventLog, kCheckErrorPrefix, text, request.Url(), request.User());
    } catch (...) {
      // An entry that cannot be made is dropped; the method still answers.
    }
    return hr;
  };
}

}  // namespace

HRESULT CFilter::CheckURL(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) {
  if (pVal == nullptr) return E_POINTER;
  PresetCheckParams(*pVal);
  pVal->nCategories = 0;  // set on every way out, so a caller never reads a stale count
  // The texts of the entry are made inside the edge too.
  return RunComEdge([&] {
    const CheckRequest request(usid, url);
    return RunComMethod(
        [&] {
          CallContextPool::Lease call = pool_.Acquire();
          UrlCheck check(pool_, *call, request, services_);
          CheckUrl(check, eventLog_, *pVal);
          return S_OK;
        },
        ReportCheckError(eventLog_, request));
  });
}

HRESULT CFilter::CheckLocalList(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) {
  if (pVal == nullptr) return E_POINTER;
  PresetCheckParams(*pVal);
  pVal->nCategories = 0;
  // The texts of the entry are made inside the edge too.
  return RunComEdge([&] {
    const CheckRequest request(usid, url);
    return RunComMethod(
        [&] {
          CallContextPool::Lease call = pool_.Acquire();
          UrlCheck check(pool_, *call, request, services_);
          check.snapshot.Read();
          ReadUser(check);
          CheckListUrlByUser(check.user->listCheckPolicy, request.normal, *pVal, ListContext(check));
          ReportListCategory(*pVal);
          return S_OK;
        },
        ReportCheckError(eventLog_, request));
  });
}
