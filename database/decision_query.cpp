#include "database/decision_query.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "database/decision_index.h"
#include "database/filled_texts.h"
#include "database/policy_of_user.h"
#include "database/sql_values.h"
#include "support/exceptions.h"
#include "support/oledb_ids.h"
#include "support/sql_helpers.h"

namespace {

// The system's decision, in two statements whose expressions are the system's own:
//
// The user's facts, with the encrypted SID at ?1. Level a gives the facts of the SID (a
// group row exists, its policy, a default policy exists, its id), level c the policy that
// applies (PolicyID), the one whose lists count (U: none without a default policy), and
// over them the verdicts of the policy's actions.
//
// The candidates of a host list, with PolicyID at ?1, U at ?2 and from ?3 on each host's
// rank and cipher text (a text per host count, ?HOSTS): every cache row of the hosts with
// each of its category links
// and the catalogue row of the link, and every list row of the hosts in U. Each carries the
// sort key 'ORD|rank|id+1|type' (ORD 0 black, 1 white list, 2 other cache row; 3 is the
// not-found row), so that the smallest key is the row the system's ORDER BY ORD takes, ties
// broken as there. "x NOT IN (list of the policy's categories)" keeps its meaning with NULLs
// as "no listed category equals x, none is NULL, and x is not NULL".
#define PQ_HOSTS u"?HOSTS AS j CROSS JOIN USysTable15 AS T15 ON T15.Field2=j.value"
#define PQ_NOT_LISTED(P, X)                                                                         \
  u"NOT EXISTS(SELECT 1 FROM USysTable6 WHERE USysTable6.Field1=" P u" AND (USysTable6.Field2=" X \
  u" OR USysTable6.Field2 IS NULL OR " X u" IS NULL))"
#define PQ_L                                                                                           \
  u"EXISTS(SELECT 1 FROM USysTable5 WHERE Field3='?TRUE' AND Field1=(SELECT Field2 FROM USysTable4 WHERE" \
  u" Field1=c.PolicyID))"
#define PQ_ACTION(ACTION, ALLOW_LOG, ALLOW, BLOCK_LOG, BLOCK)                                                \
  u"(SELECT (CASE WHEN USysTable5.Field2='?TRUE' THEN (CASE WHEN USysTable5.Field3='?TRUE' THEN " ALLOW_LOG    \
  u" ELSE " ALLOW u" END) ELSE (CASE WHEN USysTable5.Field3='?TRUE' THEN " BLOCK_LOG u" ELSE " BLOCK u" END) END)" \
  u" FROM USysTable4 CROSS JOIN USysTable5 ON USysTable5.Field1=USysTable4." ACTION u" WHERE USysTable4.Field1=c.U)"
#define PQ_GROUP_ROW                                                                                   \
  u"FROM USysTable10 CROSS JOIN USysTable3 ON USysTable3.Field1=USysTable10.Field3 WHERE USysTable10.Field2=?1"
#define PQ_LEVEL_A                                                                                   \
  u"SELECT EXISTS(SELECT 1 " PQ_GROUP_ROW u") AS ge,(SELECT USysTable3.Field2 " PQ_GROUP_ROW           \
  u" ORDER BY USysTable10.Field1 LIMIT 1) AS gp,EXISTS(SELECT 1 FROM USysTable9) AS de,(SELECT Field1 FROM" \
  u" USysTable9 LIMIT 1) AS dp LIMIT 1"
#define PQ_LEVEL_C                                                                                             \
  u"SELECT (a.ge OR a.de) AS applies,(CASE WHEN a.ge THEN 0 ELSE 1 END) AS Source,(CASE WHEN a.ge THEN a.gp ELSE" \
  u" a.dp END) AS PolicyID,(CASE WHEN a.de THEN (CASE WHEN a.ge THEN a.gp ELSE a.dp END) END) AS U FROM ("       \
  PQ_LEVEL_A u") AS a"

constexpr const char16_t kUserFactsTemplate[] =
    u"SELECT c.applies,c.Source,c.PolicyID,c.U,(CASE WHEN " PQ_L u" THEN 1 ELSE 2 END),(CASE WHEN " PQ_L
    u" THEN 3 ELSE 4 END),(SELECT (CASE WHEN USysTable5.Field3='?TRUE' THEN 1 ELSE 0 END) FROM USysTable4 CROSS JOIN"
    u" USysTable5 ON USysTable5.Field1=USysTable4.Field2 WHERE USysTable4.Field1=c.U),"
    PQ_ACTION(u"Field9", u"23", u"24", u"21", u"22") u"," PQ_ACTION(u"Field3", u"13", u"14", u"11", u"12") u","
    u"?LISTCHECKPOLICY FROM (" PQ_LEVEL_C u") AS c";

// The rank stands in the key with three digits, enough for every host a list holds.
static_assert(kMaxHostListEntries <= 1000);
constexpr const char16_t kCandidatesTemplate[] =
    u"SELECT printf('%d|%03d|%010d|%s',(CASE WHEN T15.Field4='?ALLOWNO' THEN 0 ELSE 2 END),j.key,T15.Field1+1,"
    u"T15.Field4),T16.Field1 IS NOT NULL,(T16.Field1 IS NOT NULL AND " PQ_NOT_LISTED(u"?1", u"T16.Field2")
    u"),T7.Field1 IS NOT NULL,T7.Field2,j.key FROM " PQ_HOSTS u" LEFT JOIN USysTable16 AS T16 ON"
    u" T16.Field1=T15.Field1 LEFT JOIN USysTable7 AS T7 ON T7.Field1=T16.Field2 UNION ALL SELECT"
    u" printf('%d|%03d|%010d|%s',(CASE WHEN T17.Field3='?ALLOWNO' THEN 0 ELSE 1 END),j.key,1,T17.Field3),0,0,0,NULL,"
    u"j.key FROM ?HOSTS AS j CROSS JOIN USysTable17 AS T17 ON T17.Field2=j.value AND T17.Field6=?2";

// A cache row of type -5 is decided by its own categories: one of them in the catalogue and
// outside the policy (PolicyID ?1, the row ?2) blocks.
constexpr const char16_t kOwnCategoriesTemplate[] =
    u"SELECT EXISTS(SELECT 1 FROM USysTable16 WHERE USysTable16.Field1=?2 AND EXISTS(SELECT 1 FROM USysTable7 WHERE"
    u" USysTable7.Field1=USysTable16.Field2 AND " PQ_NOT_LISTED(u"?1", u"USysTable7.Field1") u"))";

constexpr const char kNotFoundRankPrefix[] = "3|000|0000000000|";

// The hosts as a row source: (SELECT ?3 AS key,?4 AS value UNION ALL SELECT ?5,?6 ...), the
// first host's rank at parameter `first` and each cipher text after its rank.
CString HostRows(size_t count, int first) {
  CString rows;
  rows.Format(u"(SELECT ?%d AS key,?%d AS value", first, first + 1);
  for (size_t i = 1; i < count; ++i) {
    const int at = first + 2 * static_cast<int>(i);
    rows.AppendFormat(u" UNION ALL SELECT ?%d,?%d", at, at + 1);
  }
  rows += u")";
  return rows;
}

// Statement texts made per host count on first use, one for each count a host list can
// have; a text, once made, stays where it is and is found without a lock.
class TextsByHostCount {
 public:
  TextsByHostCount(CString pattern, int first) : pattern_(std::move(pattern)), first_(first) {}
  TextsByHostCount(const TextsByHostCount&) = delete;
  TextsByHostCount& operator=(const TextsByHostCount&) = delete;
  ~TextsByHostCount() {
    for (auto& text : kept_) delete text.load(std::memory_order_relaxed);
  }

  // Throws ExceptionDB for no host or more than a host list holds.
  const std::string& For(size_t hosts) const {
    if (hosts == 0 || hosts > kMaxHostListEntries) {
      QEB::OLEDB::ReportEngineError(u"a host list of no host or of more hosts than it holds", IID_ICommand);
      throw QEB::OLEDB::ExceptionDB(E_INVALIDARG);
    }
    std::atomic<const std::string*>& slot = kept_[hosts];
    if (const std::string* text = slot.load(std::memory_order_acquire)) return *text;
    std::unique_ptr<std::string> made = Make(hosts);
    const std::string* kept = nullptr;
    // Two threads may both make it; the first one's stays.
    if (slot.compare_exchange_strong(kept, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *kept;
  }

 private:
  std::unique_ptr<std::string> Make(size_t hosts) const {
    CString text = pattern_;
    ReplacePlaceholder(text, u"?HOSTS", HostRows(hosts, first_));
    return std::make_unique<std::string>(text.ToUtf8());
  }

  const CString pattern_;
  const int first_;
  mutable std::array<std::atomic<const std::string*>, kMaxHostListEntries + 1> kept_{};
};

CString Filled(const char16_t* text, const CString& encryptedOne, CFieldCipher& cipher) {
  CString filled(text);
  FillDecisionConstants(filled, encryptedOne, cipher);
  return filled;
}

// The facts statement with the local-list check's policy of the user, the SID bound as ?1.
CString UserFactsStatement(const CString& encryptedOne, CFieldCipher& cipher) {
  CString policy(kPolicyOfUserSubquery);
  ReplacePlaceholder(policy, u"'?USID'", CString(u"?1"));
  CString text = Filled(kUserFactsTemplate, encryptedOne, cipher);
  ReplacePlaceholder(text, u"?LISTCHECKPOLICY", policy);
  return text;
}

}  // namespace

struct UrlDecisionTexts {
  UrlDecisionTexts(CFieldCipher& cipher, const CString& encryptedOne)
      : userFacts(UserFactsStatement(encryptedOne, cipher).ToUtf8()),
        candidates(Filled(kCandidatesTemplate, encryptedOne, cipher), 3),
        ownCategories(Filled(kOwnCategoriesTemplate, encryptedOne, cipher).ToUtf8()),
        blocked(EncryptedIntText(cipher, kUrlTypeBlocked).ToUtf8()),
        allowed(EncryptedIntText(cipher, kUrlTypeAllowed).ToUtf8()),
        confidence(EncryptedIntText(cipher, kUrlTypeConfidence).ToUtf8()),
        notFoundRank(kNotFoundRankPrefix + EncryptedIntText(cipher, kUrlTypeNotFound).ToUtf8()) {}

  const std::string userFacts;   // the SID at ?1
  TextsByHostCount candidates;   // PolicyID at ?1, U at ?2, the hosts' ranks and texts from ?3
  const std::string ownCategories;  // PolicyID at ?1, the cache row at ?2
  // The cipher texts the verdict compares a type with, and the not-found row's key.
  const std::string blocked, allowed, confidence;
  const std::string notFoundRank;
};

namespace {

std::shared_ptr<const UrlDecisionTexts> FillDecisionTexts(CFieldCipher& cipher, const CString& encryptedOne) {
  return std::make_shared<UrlDecisionTexts>(cipher, encryptedOne);
}

std::vector<std::string> EncryptedHosts(const CString& host, CFieldCipher& cipher) {
  std::vector<std::string> encrypted;
  for (const CString& h : HostAndParents(host)) encrypted.push_back(EncryptedStrText(cipher, h).ToUtf8());
  return encrypted;
}

QEB::OLEDB::StatementLease Prepare(CSessionWrapper& session, const std::string& text) {
  if (!session.session) {
    QEB::OLEDB::ReportEngineError(u"no open session", IID_ICommand);
    throw QEB::OLEDB::ExceptionDB(E_FAIL);
  }
  QEB::OLEDB::StatementLease statement;
  const HRESULT hr = session.session->Prepare(text, IID_ICommand, &statement);
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  return statement;
}

[[noreturn]] void StepFailed(CSessionWrapper& session, int rc) {
  throw QEB::OLEDB::ExceptionDB(session.session->ReportError(rc, IID_ICommand));
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
}

// The part of `text` the engine's substr(text, start, length) gives: characters counted
// from 1, a UTF-8 character being a lead byte with its continuation bytes.
std::string Substr(const std::string& text, size_t start, size_t length) {
  auto skip = [&](size_t at, size_t characters) {
    while (characters > 0 && at < text.size()) {
      ++at;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      --characters;
    }
    return at;
  };
  const size_t from = skip(0, start - 1);
  return text.substr(from, skip(from, length) - from);
}

}  // namespace

int64_t RankedRowId(const std::string& key) {
  // CAST(x AS INTEGER): blanks skipped, a sign, then the longest run of digits; 0 for none.
  const std::string digits = Substr(key, 7, 10);
  size_t at = 0;
  while (at < digits.size() && (digits[at] == ' ' || (digits[at] >= '\t' && digits[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < digits.size() && (digits[at] == '-' || digits[at] == '+')) negative = digits[at++] == '-';
  int64_t value = 0;
  for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at) value = value * 10 + (digits[at] - '0');
  return (negative ? -value : value) - 1;
}

std::string RankedType(const std::string& key) { return Substr(key, 18, std::string::npos); }

void FillDecisionConstants(CString& text, const CString& encryptedOne, CFieldCipher& cipher) {
  ReplacePlaceholder(text, u"?TRUE", encryptedOne);
  ReplacePlaceholder(text, u"?ALLOWYES", EncryptedIntText(cipher, kUrlTypeAllowed));
  ReplacePlaceholder(text, u"?ALLOWNO", EncryptedIntText(cipher, kUrlTypeBlocked));
  ReplacePlaceholder(text, u"?CONFIDENCE", EncryptedIntText(cipher, kUrlTypeConfidence));
  ReplacePlaceholder(text, u"?URLNOTFOUND", EncryptedIntText(cipher, kUrlTypeNotFound));
}

UrlDecisionTextStore::UrlDecisionTextStore() : FilledTexts<UrlDecisionTexts>(FillDecisionTexts) {}

void InitCheckAllowForKnownUrlSql(UrlDecisionTextStore& store, CFieldCipher& cipher) { store.For(cipher); }

std::shared_ptr<const UrlDecisionTexts> UrlDecisionQuery::MakeTexts(CFieldCipher& cipher) {
  return FillDecisionTexts(cipher, EncryptedIntText(cipher, 1));
}

CString UrlDecisionQuery::CandidatesText(CFieldCipher& cipher, size_t hosts) {
  return CString::FromUtf8(MakeTexts(cipher)->candidates.For(hosts));
}

CString UrlDecisionQuery::UserFactsText(CFieldCipher& cipher) { return CString::FromUtf8(MakeTexts(cipher)->userFacts); }

void UrlDecisionQuery::ReadUserFacts(CSessionWrapper& session, const UrlDecisionTexts& texts,
                                     const std::string& encryptedSid, UserFacts* out) {
  const QEB::OLEDB::StatementLease statement = Prepare(session, texts.userFacts);
  sqlite3_stmt* stmt = statement.get();
  sqlite3_bind_text(stmt, 1, encryptedSid.data(), static_cast<int>(encryptedSid.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) StepFailed(session, rc);
  UserFacts facts;
  facts.applies = sqlite3_column_int(stmt, 0) != 0;
  facts.source = sqlite3_column_int(stmt, 1);
  facts.policyId = sqlite3_column_int(stmt, 2);
  facts.policy = QEB::OLEDB::SqliteValue(sqlite3_column_value(stmt, 2));
  facts.lists = QEB::OLEDB::SqliteValue(sqlite3_column_value(stmt, 3));
  facts.blackVerdict = sqlite3_column_int(stmt, 4);
  facts.whiteVerdict = sqlite3_column_int(stmt, 5);
  if (sqlite3_column_type(stmt, 6) != SQLITE_NULL) facts.knownLogs = sqlite3_column_int(stmt, 6) != 0;
  facts.undeterminedVerdict = sqlite3_column_int(stmt, 7);
  facts.unknownCategoryVerdict = sqlite3_column_int(stmt, 8);
  facts.listCheckPolicy = QEB::OLEDB::SqliteValue(sqlite3_column_value(stmt, 9));
  *out = std::move(facts);
}

namespace {

// What the candidate rows of a host list come to, however they were read: the smallest rank
// text, whether a cache row has a category link and one outside the policy, and the
// catalogue codes of the links, each once, in the order the rows come.
struct Candidates {
  std::string best;
  bool linked = false;
  bool outside = false;
  std::vector<std::string> categories;

  void AddCategory(std::string_view code) {
    if (std::find(categories.begin(), categories.end(), code) == categories.end()) categories.emplace_back(code);
  }
};

// The verdict of the candidates by the branches of the system's statement, in its order;
// `ownOutside(id)` tells whether a category of the cache row `id` is in the catalogue and
// outside the policy (for a row of type -5).
template <typename OwnOutside>
void Conclude(const UrlDecisionTexts& texts, const UserFacts& user, Candidates&& candidates, OwnOutside&& ownOutside,
              UrlDecision* out) {
  const int64_t id = RankedRowId(candidates.best);
  std::string type = RankedType(candidates.best);
  int32_t verdict;
  if (type == texts.blocked) {
    verdict = user.blackVerdict;
  } else if (type == texts.allowed) {
    verdict = user.whiteVerdict;
  } else if (type == texts.confidence) {
    verdict = ownOutside(id) ? user.blackVerdict : user.whiteVerdict;
  } else if (candidates.linked) {
    // The log flag of the known-address action; a missing action gives no verdict.
    verdict = !user.knownLogs.has_value()       ? 0
              : candidates.outside ? (*user.knownLogs ? 1 : 2)
                                   : (*user.knownLogs ? 3 : 4);
  } else if (id == -1) {
    verdict = user.undeterminedVerdict;
  } else {
    verdict = user.unknownCategoryVerdict;
  }
  out->verdict = verdict;
  out->type = std::move(type);
  out->policySource = user.source;
  out->policyId = user.policyId;
  out->categories = std::move(candidates.categories);
}

// A row's rank text 'ORD|rank|id+1|type' as the statement's printf makes it, kept when it
// is smaller than the best so far.
void Consider(std::string& best, int order, int rank, int64_t idPlusOne, const std::string& type) {
  char head[48];
  size_t n;
  if (order >= 0 && order <= 9 && rank >= 0 && rank <= 999 && idPlusOne >= 0 && idPlusOne <= 9999999999) {
    // The common case without printf: one digit, three, ten.
    head[0] = static_cast<char>('0' + order);
    head[1] = '|';
    for (int i = 4, r = rank; i >= 2; --i, r /= 10) head[i] = static_cast<char>('0' + r % 10);
    head[5] = '|';
    int64_t id = idPlusOne;
    for (int i = 15; i >= 6; --i, id /= 10) head[i] = static_cast<char>('0' + id % 10);
    head[16] = '|';
    n = 17;
  } else {
    n = static_cast<size_t>(
        std::snprintf(head, sizeof head, "%d|%03d|%010lld|", order, rank, static_cast<long long>(idPlusOne)));
  }
  // Compared in place; made only when it wins.
  const std::string_view prefix(head, n);
  const std::string_view kept(best);
  const int c = prefix.compare(0, n, kept, 0, std::min(n, kept.size()));
  const bool smaller = c < 0 || (c == 0 && (kept.size() < n ? false : std::string_view(type) < kept.substr(n)));
  if (!smaller) return;
  best.assign(prefix);
  best += type;
}

}  // namespace

void UrlDecisionQuery::Decide(CSessionWrapper& session, const UrlDecisionTexts& texts, const UserFacts& user,
                              std::span<const RankedHost> hosts, std::span<const OtherFormListRow> otherRows,
                              UrlDecision* out, std::vector<int>* missed) {
  Candidates candidates;
  candidates.best = texts.notFoundRank;
  std::array<bool, kMaxHostListEntries> seen{};
  // Hosts that none of the rows name add nothing: without any, no row is asked for.
  if (!hosts.empty()) {
    const QEB::OLEDB::StatementLease statement = Prepare(session, texts.candidates.For(hosts.size()));
    sqlite3_stmt* stmt = statement.get();
    user.policy.Bind(stmt, 1);
    user.lists.Bind(stmt, 2);
    for (size_t i = 0; i < hosts.size(); ++i) {
      const int at = 3 + 2 * static_cast<int>(i);
      sqlite3_bind_int(stmt, at, hosts[i].rank);
      sqlite3_bind_text(stmt, at + 1, hosts[i].encrypted->data(), static_cast<int>(hosts[i].encrypted->size()),
                        SQLITE_STATIC);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const auto keyBytes = static_cast<size_t>(sqlite3_column_bytes(stmt, 0));
      if (key != nullptr && std::string_view(key, keyBytes) < candidates.best) candidates.best.assign(key, keyBytes);
      candidates.linked = candidates.linked || sqlite3_column_int(stmt, 1) != 0;
      candidates.outside = candidates.outside || sqlite3_column_int(stmt, 2) != 0;
      if (sqlite3_column_int(stmt, 3) != 0) candidates.AddCategory(ColumnText(stmt, 4));
      const int rank = sqlite3_column_int(stmt, 5);
      if (rank >= 0 && rank < static_cast<int>(seen.size())) seen[static_cast<size_t>(rank)] = true;
    }
    if (rc != SQLITE_DONE) StepFailed(session, rc);
  }
  // As the statement ranks a list row.
  for (const OtherFormListRow& row : otherRows) {
    Consider(candidates.best, *row.type == texts.blocked ? 0 : 1, row.rank, 1, *row.type);
  }
  if (missed != nullptr) {
    missed->clear();
    for (const RankedHost& host : hosts) {
      if (!seen[static_cast<size_t>(host.rank)]) missed->push_back(host.rank);
    }
  }
  Conclude(texts, user, std::move(candidates),
           [&](int64_t id) {
             const QEB::OLEDB::StatementLease statement = Prepare(session, texts.ownCategories);
             sqlite3_stmt* stmt = statement.get();
             user.policy.Bind(stmt, 1);
             sqlite3_bind_int64(stmt, 2, id);
             const int rc = sqlite3_step(stmt);
             if (rc != SQLITE_ROW) StepFailed(session, rc);
             return sqlite3_column_int(stmt, 0) != 0;
           },
           out);
}

bool UrlDecisionQuery::DecideFromIndex(const DecisionIndex& index, const UrlDecisionTexts& texts,
                                       const UserFacts& user, std::span<const HostKey> hosts, UrlDecision* out) {
  int64_t policy = 0, lists = 0;
  const bool noPolicy = user.policy.IsNull(), noLists = user.lists.IsNull();
  if ((!noPolicy && !user.policy.IsInteger(&policy)) || (!noLists && !user.lists.IsInteger(&lists))) return false;
  // No row of the policy's categories matches a NULL policy.
  auto outside = [&](std::optional<int64_t> category) { return noPolicy || !index.Listed(policy, category); };
  Candidates candidates;
  candidates.best = texts.notFoundRank;
  for (size_t at = 0; at < hosts.size(); ++at) {
    const int rank = static_cast<int>(at);
    index.ForEachHostRow(hosts[at], [&](const DecisionIndex::HostRow& row) {
      const std::string& type = index.Type(row.type);
      const bool black = type == texts.blocked;
      if (row.kind == DecisionIndex::HostRow::kList) {
        if (!noLists && row.value == lists) Consider(candidates.best, black ? 0 : 1, rank, 1, type);
        return;
      }
      Consider(candidates.best, black ? 0 : 2, rank, row.value + 1, type);
      index.ForEachLink(row.value, [&](const DecisionIndex::Link& link) {
        const std::optional<int64_t> category = link.null ? std::nullopt : std::optional<int64_t>(link.category);
        candidates.linked = true;
        candidates.outside = candidates.outside || outside(category);
        if (!category.has_value()) return;
        if (const std::string* code = index.Code(*category)) candidates.AddCategory(*code);
      });
    });
  }
  Conclude(texts, user, std::move(candidates),
           [&](int64_t id) {
             bool found = false;
             index.ForEachLink(id, [&](const DecisionIndex::Link& link) {
               found = found || (!link.null && index.Code(link.category) != nullptr && outside(link.category));
             });
             return found;
           },
           out);
  return true;
}

bool UrlDecisionQuery::Run(CSessionWrapper& session, const UrlDecisionTexts& texts, const std::string& encryptedSid,
                           const std::vector<std::string>& encryptedHosts, UrlDecision* out) {
  texts.candidates.For(encryptedHosts.size());  // a host list holds 1 to kMaxHostListEntries hosts
  UserFacts user;
  ReadUserFacts(session, texts, encryptedSid, &user);
  if (!user.applies) return false;
  std::vector<RankedHost> hosts;
  for (size_t i = 0; i < encryptedHosts.size(); ++i) hosts.push_back(RankedHost{static_cast<int>(i), &encryptedHosts[i]});
  UrlDecision decision;
  Decide(session, texts, user, hosts, {}, &decision);
  if (out != nullptr) *out = std::move(decision);
  return true;
}

bool UrlDecisionQuery::Run(CSessionWrapper& session, CFieldCipher& cipher, const CString& userSid, const CString& host,
                           UrlDecision* out) {
  return Run(session, cipher, EncryptedStrText(cipher, userSid).ToUtf8(), EncryptedHosts(host, cipher), out);
}

bool UrlDecisionQuery::Run(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedSid,
                           const std::vector<std::string>& encryptedHosts, UrlDecision* out) {
  return Run(session, *MakeTexts(cipher), encryptedSid, encryptedHosts, out);
}
