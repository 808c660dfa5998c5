// The URL decision: for a user and a host, one row with the verdict code, the URL type it
// came from and the policy that applied, weighed from the URL cache and the policy's black
// and white lists for the host and its parent domains (HostAndParents, database/url_host.h).
// All comparisons are on cipher texts.
//
// UrlDecisionQuery answers it with one statement per session, prepared once, the hosts and
// the SID bound, so that SQLite answers it with index lookups. The system's own statement, a
// text with the cipher texts written in, answers the same; it is kept as the reference of the
// tests and benchmarks (testing/reference_decision.h).
//
// Among candidates of equal rank the host's own row wins over a parent domain's, and nearer
// parents over farther ones.
#pragma once

#include <cstdint>
#include <memory>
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

// One answer of the decision.
struct UrlDecision {
  int32_t verdict = 0;   // 0 when the statement gives NULL (a policy names a missing action)
  std::string type;      // the URL type's cipher text
  int32_t policySource = 0;
  int32_t policyId = 0;
};

// The distinct encrypted category codes of the cache rows of a host list (HostAndParents,
// each encrypted), with the hosts bound, on the decision's texts: the codes of the system's
// categories statement, each once, in no particular order. True when there is at least one.
class UrlCategoriesQuery {
 public:
  // Throws ExceptionDB, also for a host list that is empty or longer than kMaxHostListEntries.
  static bool Run(CSessionWrapper& session, const UrlDecisionTexts& texts,
                  const std::vector<std::string>& encryptedHosts, std::vector<std::string>* codes);
};

class UrlDecisionQuery {
 public:
  // Texts for the cipher's keys, made anew (a store keeps them: UrlDecisionTextStore). A
  // caller that keeps one cipher keeps the texts too and gives them to every Run.
  static std::shared_ptr<const UrlDecisionTexts> MakeTexts(CFieldCipher& cipher);

  // Decides for one SID and host list (HostAndParents), both encrypted, on the session;
  // false when no policy applies to the user. Throws ExceptionDB, also for a host list that
  // is empty or longer than kMaxHostListEntries.
  static bool Run(CSessionWrapper& session, const UrlDecisionTexts& texts, const std::string& encryptedSid,
                  const std::vector<std::string>& encryptedHosts, UrlDecision* out);
  // The same for a plain SID and host (as the URL check cut it), with texts made for the
  // call. Throws ExceptionDB and ExceptionCrypto.
  static bool Run(CSessionWrapper& session, CFieldCipher& cipher, const CString& userSid, const CString& host,
                  UrlDecision* out);
  // The same with texts made for the call.
  static bool Run(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedSid,
                  const std::vector<std::string>& encryptedHosts, UrlDecision* out);
  // The statement's text for the cipher's keys and a host count (for query-plan checks).
  static CString StatementText(CFieldCipher& cipher, size_t hosts);
};
