#include "database/decision_query.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "database/filled_texts.h"
#include "database/sql_values.h"
#include "support/exceptions.h"
#include "support/oledb_ids.h"
#include "support/sql_helpers.h"

namespace {

// The same decision as one statement that SQLite answers with index lookups and no
// temporary tables: the encrypted SID is ?1 and the hosts ?2, ?3, ... (a text per host count,
// ?HOSTS). Levels a, b and c each give one row, computed once: the policy facts of the SID,
// then the policy and the one candidate that counts, then the verdict. The candidates are
// ranked by a sort key 'ORD|rank|id+1|type' (ORD 0 black, 1 white list, 2 other cache row,
// 3 not found), so that the smallest key is the row the system's ORDER BY ORD would take,
// ties broken as there. "x NOT IN (list of the policy's categories)" keeps its meaning with
// NULLs as "no listed category equals x, none is NULL, and x is not NULL".
#define PQ_HOSTS u"?HOSTS AS j CROSS JOIN USysTable15 AS T15 ON T15.Field2=j.value"
#define PQ_NOT_LISTED(X)                                                                               \
  u"NOT EXISTS(SELECT 1 FROM USysTable6 WHERE USysTable6.Field1=c.PolicyID AND (USysTable6.Field2=" X \
  u" OR USysTable6.Field2 IS NULL OR " X u" IS NULL))"
#define PQ_L                                                                                           \
  u"EXISTS(SELECT 1 FROM USysTable5 WHERE Field3='?TRUE' AND Field1=(SELECT Field2 FROM USysTable4 WHERE" \
  u" Field1=c.PolicyID))"
#define PQ_LOGGED(YES, NO) u"(CASE WHEN " PQ_L u" THEN " YES u" ELSE " NO u" END)"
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
#define PQ_U u"(CASE WHEN a.de THEN (CASE WHEN a.ge THEN a.gp ELSE a.dp END) END)"
// The rank stands in the key with three digits, enough for every host a list holds.
static_assert(kMaxHostListEntries <= 1000);
#define PQ_BEST                                                                                              \
  u"min(coalesce((SELECT min(printf('%d|%03d|%010d|%s',(CASE WHEN T15.Field4='?ALLOWNO' THEN 0 ELSE 2 END),"     \
  u"j.key,T15.Field1+1,T15.Field4)) FROM " PQ_HOSTS u"),'9'),coalesce((SELECT min(printf('%d|%03d|%010d|%s',"    \
  u"(CASE WHEN T17.Field3='?ALLOWNO' THEN 0 ELSE 1 END),j.key,1,T17.Field3)) FROM ?HOSTS AS j CROSS JOIN"        \
  u" USysTable17 AS T17 ON T17.Field2=j.value AND T17.Field6=" PQ_U u"),'9'),'3|000|0000000000|?URLNOTFOUND')"
#define PQ_LEVEL_B                                                                                         \
  u"SELECT (CASE WHEN a.ge THEN 0 ELSE 1 END) AS Source,(CASE WHEN a.ge THEN a.gp ELSE a.dp END) AS PolicyID," \
  PQ_U u" AS U," PQ_BEST u" AS best FROM (" PQ_LEVEL_A u") AS a WHERE a.ge OR a.de LIMIT 1"
#define PQ_LEVEL_C                                                                                          \
  u"SELECT Source,PolicyID,U,CAST(substr(best,7,10) AS INTEGER)-1 AS Id,substr(best,18) AS Type FROM ("      \
  PQ_LEVEL_B u") LIMIT 1"

constexpr const char16_t kProductionTemplate[] =
    u"SELECT (CASE WHEN c.Type='?ALLOWNO' THEN " PQ_LOGGED(u"1", u"2") u" WHEN c.Type='?ALLOWYES' THEN "
    PQ_LOGGED(u"3", u"4") u" WHEN c.Type='?CONFIDENCE' THEN (CASE WHEN EXISTS(SELECT 1 FROM USysTable16 WHERE"
    u" USysTable16.Field1=c.Id AND EXISTS(SELECT 1 FROM USysTable7 WHERE USysTable7.Field1=USysTable16.Field2 AND "
    PQ_NOT_LISTED(u"USysTable7.Field1") u")) THEN " PQ_LOGGED(u"1", u"2") u" ELSE " PQ_LOGGED(u"3", u"4")
    u" END) WHEN EXISTS(SELECT 1 FROM " PQ_HOSTS u" WHERE EXISTS(SELECT 1 FROM USysTable16 WHERE"
    u" USysTable16.Field1=T15.Field1)) THEN (SELECT (CASE WHEN EXISTS(SELECT 1 FROM " PQ_HOSTS u" WHERE EXISTS("
    u"SELECT 1 FROM USysTable16 WHERE USysTable16.Field1=T15.Field1 AND " PQ_NOT_LISTED(u"USysTable16.Field2")
    u")) THEN (CASE WHEN USysTable5.Field3='?TRUE' THEN 1 ELSE 2 END) ELSE (CASE WHEN USysTable5.Field3='?TRUE'"
    u" THEN 3 ELSE 4 END) END) FROM USysTable4 CROSS JOIN USysTable5 ON USysTable5.Field1=USysTable4.Field2 WHERE"
    u" USysTable4.Field1=c.U) WHEN c.Id=-1 THEN " PQ_ACTION(u"Field9", u"23", u"24", u"21", u"22") u" ELSE "
    PQ_ACTION(u"Field3", u"13", u"14", u"11", u"12") u" END),c.Type,c.Source,c.PolicyID FROM (" PQ_LEVEL_C
    u") AS c LIMIT 1";

// The hosts as a row source: (SELECT 0 AS key,?2 AS value UNION ALL SELECT 1,?3 ...), the
// first host at parameter `first`.
CString HostRows(size_t count, int first) {
  CString rows;
  rows.Format(u"(SELECT 0 AS key,?%d AS value", first);
  for (size_t i = 1; i < count; ++i) {
    rows.AppendFormat(u" UNION ALL SELECT %d,?%d", static_cast<int>(i), static_cast<int>(i) + first);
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

// The categories of the cache rows of the hosts, with the hosts bound from ?1; the same codes
// as the system's statement, one row per link (the caller keeps each code once).
constexpr const char16_t kCategoriesByHosts[] =
    u"SELECT USysTable7.Field2 FROM ?HOSTS AS j CROSS JOIN USysTable15 ON USysTable15.Field2=j.value CROSS JOIN"
    u" USysTable16 ON USysTable16.Field1=USysTable15.Field1 CROSS JOIN USysTable7 ON"
    u" USysTable7.Field1=USysTable16.Field2";

}  // namespace

struct UrlDecisionTexts {
  explicit UrlDecisionTexts(const CString& production) : production(production, 2), categories(kCategoriesByHosts, 1) {}
  TextsByHostCount production;  // the SID at ?1, the hosts from ?2
  TextsByHostCount categories;  // the hosts from ?1
};

namespace {

std::shared_ptr<const UrlDecisionTexts> FillDecisionTexts(CFieldCipher& cipher, const CString& yes) {
  CString production(kProductionTemplate);
  FillDecisionConstants(production, yes, cipher);
  return std::make_shared<UrlDecisionTexts>(production);
}

std::vector<std::string> EncryptedHosts(const CString& host, CFieldCipher& cipher) {
  std::vector<std::string> encrypted;
  for (const CString& h : HostAndParents(host)) encrypted.push_back(EncryptedStrText(cipher, h).ToUtf8());
  return encrypted;
}

// A statement of the session's cache for `text`, the hosts bound from parameter `first`.
// The hosts must outlive the lease's use.
QEB::OLEDB::StatementLease PrepareWithHosts(CSessionWrapper& session, const std::string& text,
                                            const std::vector<std::string>& encryptedHosts, int first) {
  if (!session.session) {
    QEB::OLEDB::ReportEngineError(u"no open session", IID_ICommand);
    throw QEB::OLEDB::ExceptionDB(E_FAIL);
  }
  QEB::OLEDB::StatementLease statement;
  const HRESULT hr = session.session->Prepare(text, IID_ICommand, &statement);
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  for (size_t i = 0; i < encryptedHosts.size(); ++i) {
    sqlite3_bind_text(statement.get(), static_cast<int>(i) + first, encryptedHosts[i].data(),
                      static_cast<int>(encryptedHosts[i].size()), SQLITE_STATIC);
  }
  return statement;
}

}  // namespace

void FillDecisionConstants(CString& text, const CString& encryptedOne, CFieldCipher& cipher) {
  ReplacePlaceholder(text, u"?TRUE", encryptedOne);
  ReplacePlaceholder(text, u"?ALLOWYES", EncryptedIntText(cipher, kUrlTypeAllowed));
  ReplacePlaceholder(text, u"?ALLOWNO", EncryptedIntText(cipher, kUrlTypeBlocked));
  ReplacePlaceholder(text, u"?CONFIDENCE", EncryptedIntText(cipher, kUrlTypeConfidence));
  ReplacePlaceholder(text, u"?URLNOTFOUND", EncryptedIntText(cipher, kUrlTypeNotFound));
}

UrlDecisionTextStore::UrlDecisionTextStore() : FilledTexts<UrlDecisionTexts>(FillDecisionTexts) {}

void InitCheckAllowForKnownUrlSql(UrlDecisionTextStore& store, CFieldCipher& cipher) { store.For(cipher); }

bool UrlCategoriesQuery::Run(CSessionWrapper& session, const UrlDecisionTexts& texts,
                             const std::vector<std::string>& encryptedHosts, std::vector<std::string>* codes) {
  codes->clear();
  const QEB::OLEDB::StatementLease statement =
      PrepareWithHosts(session, texts.categories.For(encryptedHosts.size()), encryptedHosts, 1);
  sqlite3_stmt* stmt = statement.get();
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    std::string text = code != nullptr ? code : "";
    if (std::find(codes->begin(), codes->end(), text) == codes->end()) codes->push_back(std::move(text));
  }
  if (rc != SQLITE_DONE) throw QEB::OLEDB::ExceptionDB(session.session->ReportError(rc, IID_ICommand));
  return !codes->empty();
}

std::shared_ptr<const UrlDecisionTexts> UrlDecisionQuery::MakeTexts(CFieldCipher& cipher) {
  return FillDecisionTexts(cipher, EncryptedIntText(cipher, 1));
}

CString UrlDecisionQuery::StatementText(CFieldCipher& cipher, size_t hosts) {
  return CString::FromUtf8(MakeTexts(cipher)->production.For(hosts));
}

bool UrlDecisionQuery::Run(CSessionWrapper& session, CFieldCipher& cipher, const CString& userSid, const CString& host,
                           UrlDecision* out) {
  return Run(session, cipher, EncryptedStrText(cipher, userSid).ToUtf8(), EncryptedHosts(host, cipher), out);
}

bool UrlDecisionQuery::Run(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedSid,
                           const std::vector<std::string>& encryptedHosts, UrlDecision* out) {
  return Run(session, *MakeTexts(cipher), encryptedSid, encryptedHosts, out);
}

bool UrlDecisionQuery::Run(CSessionWrapper& session, const UrlDecisionTexts& texts, const std::string& encryptedSid,
                           const std::vector<std::string>& encryptedHosts, UrlDecision* out) {
  const QEB::OLEDB::StatementLease statement =
      PrepareWithHosts(session, texts.production.For(encryptedHosts.size()), encryptedHosts, 2);
  sqlite3_stmt* stmt = statement.get();
  sqlite3_bind_text(stmt, 1, encryptedSid.data(), static_cast<int>(encryptedSid.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) throw QEB::OLEDB::ExceptionDB(session.session->ReportError(rc, IID_ICommand));
  if (out != nullptr) {
    out->verdict = sqlite3_column_int(stmt, 0);
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    out->type = type != nullptr ? type : "";
    out->policySource = sqlite3_column_int(stmt, 2);
    out->policyId = sqlite3_column_int(stmt, 3);
  }
  return true;
}
