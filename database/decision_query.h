// The URL decision: for a user and a host, the verdict code, the URL type it came from and
// the policy that applied, weighed from the URL cache and the policy's black and white lists
// for the host and its parent domains (HostAndParents, database/url_host.h), and the
// categories cached for them. All comparisons are on cipher texts.
//
// It is answered in two parts, each a statement prepared once per session with its values
// bound, that SQLite answers with index lookups:
//  - the policy facts of the user (ReadUserFacts): whether a policy applies, which one,
//    and the verdicts its actions give; they depend on the user alone, so the URL check
//    keeps them for a state of the database (database/user_facts.h);
//  - the candidate rows of the host list (Decide): the cache rows with their category
//    links and the policy's list rows, ranked as the system's statement ranks them; the
//    verdict is taken from the best one by the system's rules, and the categories the check
//    reports come from the same rows.
// The system's own statement, a text with the cipher texts written in, answers the same; it
// is kept as the reference of the tests and benchmarks (testing/reference_decision.h).
//
// Among candidates of equal rank the host's own row wins over a parent domain's, and nearer
// parents over farther ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/filled_texts.h"
#include "database/url_host.h"
#include "database/url_types.h"
#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/session.h"

// The decision's statement texts with the constants of one key material.
struct UrlDecisionTexts;
class DecisionIndex;
struct HostKey;

// The process-wide decision texts (one store, owned by the module context): made for the
// first cipher that asks, and anew for a cipher of other keys. Thread-safe.
class UrlDecisionTextStore : public FilledTexts<UrlDecisionTexts> {
 public:
  UrlDecisionTextStore();
};

// Fills the store's texts with the cipher's constants. Called once per object construction;
// it does nothing again unless the cipher's keys changed (a database loaded under other key
// material), in which case it fills the texts anew. Thread-safe.
void InitCheckAllowForKnownUrlSql(UrlDecisionTextStore& store, CFieldCipher& cipher);

// Writes the decision's constants into `text`, each at every occurrence, in the system's
// order: ?TRUE := `encryptedOne` (the cipher text of 1), then the cipher texts of the URL
// types 0 (?ALLOWYES), -1 (?ALLOWNO), -5 (?CONFIDENCE) and 5 (?URLNOTFOUND), the last before
// any ?URL, whose name is its prefix.
void FillDecisionConstants(CString& text, const CString& encryptedOne, CFieldCipher& cipher);

// What the decision knows of a user before it sees a host.
struct UserFacts {
  bool applies = false;   // a policy applies: the group's or the default one
  int32_t source = 0;     // 0 the group's policy, 1 the default policy (as the row reads it)
  int32_t policyId = 0;   // the policy applied, as the row reads it (0 for a NULL)
  QEB::OLEDB::SqliteValue policy;  // the same, as stored: the policy whose categories count
  QEB::OLEDB::SqliteValue lists;   // the policy whose list rows count (none without a default policy)
  int32_t blackVerdict = 0;  // 1 or 2 by the log flag of the applied policy's known-address action
  int32_t whiteVerdict = 0;  // 3 or 4 likewise
  // The log flag of the known-address action of the list policy; none without that action.
  std::optional<bool> knownLogs;
  int32_t undeterminedVerdict = 0;    // 21 to 24; 0 without the action
  int32_t unknownCategoryVerdict = 0;  // 11 to 14; 0 without the action
  // The policy of the user as the local-list check finds it (the group's, else the default;
  // none without a default policy).
  QEB::OLEDB::SqliteValue listCheckPolicy;
};

// A host of a host list as the decision weighs it: its place in the list (0 for the host's
// own, then its parents, nearest first) and its cipher text.
struct RankedHost {
  int rank;
  const std::string* encrypted;
};

// A list row of the policy whose list rows count that names a host of the host list in
// another form than the host's text (database/list_entries.h), so that no statement finds
// it: the host's place in the list and the row's type as the statement prints it.
struct OtherFormListRow {
  int rank;
  const std::string* type;
};

// One answer of the decision.
struct UrlDecision {
  int32_t verdict = 0;   // 0 when the statement gives NULL (a policy names a missing action)
  std::string type;      // the URL type's cipher text
  int32_t policySource = 0;
  int32_t policyId = 0;
  // The encrypted codes of the categories of the cache rows of the host list, each once, in
  // the order the cache rows come (the host's own first).
  std::vector<std::string> categories;
};

class UrlDecisionQuery {
 public:
  // Texts for the cipher's keys, made anew (a store keeps them: UrlDecisionTextStore). A
  // caller that keeps one cipher keeps the texts too and gives them to every call.
  static std::shared_ptr<const UrlDecisionTexts> MakeTexts(CFieldCipher& cipher);

  // The facts of the user with this encrypted SID. Throws ExceptionDB.
  static void ReadUserFacts(CSessionWrapper& session, const UrlDecisionTexts& texts, const std::string& encryptedSid,
                            UserFacts* out);
  // The decision for a user to whom a policy applies, and the hosts of a host list
  // (HostAndParents) that may have rows: a host left out is one known to have none, and
  // changes nothing. `otherRows` are weighed with the rows the statement finds. `missed`,
  // when given, receives the ranks of the hosts given that no row the statement finds names.
  // Throws ExceptionDB, also for more hosts than kMaxHostListEntries.
  static void Decide(CSessionWrapper& session, const UrlDecisionTexts& texts, const UserFacts& user,
                     std::span<const RankedHost> hosts, std::span<const OtherFormListRow> otherRows,
                     UrlDecision* out, std::vector<int>* missed = nullptr);

  // Decide's answer from an index serving the check's state (database/decision_index.h);
  // false, with nothing written, for a user whose policies the index does not model (an id
  // that is neither an integer nor NULL).
  // `hosts` holds the HostKeyOf of each host of the host list, in its order.
  static bool DecideFromIndex(const DecisionIndex& index, const UrlDecisionTexts& texts, const UserFacts& user,
                              std::span<const HostKey> hosts, UrlDecision* out);

  // Both steps for one SID and host list, both encrypted; false when no policy applies to
  // the user.
  static bool Run(CSessionWrapper& session, const UrlDecisionTexts& texts, const std::string& encryptedSid,
                  const std::vector<std::string>& encryptedHosts, UrlDecision* out);
  // The same for a plain SID and host (as the URL check cut it), with texts made for the
  // call. Throws ExceptionDB and ExceptionCrypto.
  static bool Run(CSessionWrapper& session, CFieldCipher& cipher, const CString& userSid, const CString& host,
                  UrlDecision* out);
  // The same with texts made for the call.
  static bool Run(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedSid,
                  const std::vector<std::string>& encryptedHosts, UrlDecision* out);

  // The statement of the candidate rows for the cipher's keys and a host count, and that of
  // the user's facts (for query-plan checks).
  static CString CandidatesText(CFieldCipher& cipher, size_t hosts);
  static CString UserFactsText(CFieldCipher& cipher);
};

// The parts of a candidate's rank text 'ORD|rank|id+1|type' as the system's statement reads
// them back: the row id (CAST(substr(key,7,10) AS INTEGER)-1) and the type (substr(key,18)).
int64_t RankedRowId(const std::string& key);
std::string RankedType(const std::string& key);
