// The URL decision: for a user and a host, one row with the verdict code, the URL type it
// came from and the policy that applied, weighed from the URL cache and the policy's black
// and white lists for the host and its parent domains. All comparisons are on cipher texts.
//
// Two equal forms exist. The system's own statement (MakeCheckAllowForKnownUrlSql) is a text
// with the cipher texts written in; it is kept as the reference. UrlDecisionQuery answers the
// same question with one statement per session, prepared once, the hosts and the SID bound,
// so that SQLite answers it with index lookups; the URL check uses it.
//
// Among candidates of equal rank the host's own row wins over a parent domain's, and nearer
// parents over farther ones; both forms break ties so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/url_types.h"
#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/record_set.h"

// The host list 'E(host)','E(parent 1)',...: a parent for every "." that is not the last
// character. The empty host gives ''.
CString MakeEncryptedDomainList(const CString& host, CFieldCipher& cipher);

// The hosts of the list, plain: the host, then each parent domain, each cut as the cache
// stores hosts (CachedHost), so that a long host finds the row written for it.
std::vector<CString> HostAndParents(const CString& host);

// Fills the process-wide statement text with the cipher's constants. Called once per
// object construction; it does nothing again unless the cipher's keys changed (a database
// loaded under other key material), in which case it fills the text anew. Thread-safe.
void InitCheckAllowForKnownUrlSql(CFieldCipher& cipher);

// The system's statement for one check: the filled text with ?URL := the host list and
// ?USID := E(sid).
CString MakeCheckAllowForKnownUrlSql(const CString& userSid, const CString& host, CFieldCipher& cipher);

// The distinct encrypted category codes of every cache row of the host list.
CString MakeUrlCategoriesSql(const CString& host, CFieldCipher& cipher);

class CCheckAllowForKnownUrlAccessor : public CCryptoViewAccessor<CCheckAllowForKnownUrlAccessor> {
 public:
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;

  QEB::OLEDB::I4Column verdict;
  QEB::OLEDB::StrColumn<45> type;      // encrypted URL type
  QEB::OLEDB::I4Column policySource;   // 0 the group's policy, 1 the default policy
  QEB::OLEDB::I4Column policyId;
  COLUMN_MAP(verdict, type, policySource, policyId)
};

class CCacheCategortCuidAccessor : public CCryptoViewAccessor<CCacheCategortCuidAccessor> {
 public:
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;

  QEB::OLEDB::StrColumn<45> code;  // encrypted category code
  COLUMN_MAP(code)
};

// One answer of the decision.
struct UrlDecision {
  int32_t verdict = 0;   // 0 when the statement gives NULL (a policy names a missing action)
  std::string type;      // the URL type's cipher text
  int32_t policySource = 0;
  int32_t policyId = 0;
};

// The distinct encrypted category codes of the cache rows of a host list (HostAndParents,
// each encrypted), with the hosts bound: the codes of MakeUrlCategoriesSql, each once, in
// no particular order. True when there is at least one.
class UrlCategoriesQuery {
 public:
  static bool Run(CSessionWrapper& session, const std::vector<std::string>& encryptedHosts,
                  std::vector<std::string>* codes);
};

// The decision's statement texts with the constants of one key material.
struct UrlDecisionTexts;

class UrlDecisionQuery {
 public:
  // The texts for the cipher's keys: made on first use, and anew when the keys changed
  // (which costs an encryption and a process-wide lock). A caller that keeps one cipher keeps
  // the texts too and gives them to every Run. Thread-safe.
  static std::shared_ptr<const UrlDecisionTexts> TextsFor(CFieldCipher& cipher);

  // Decides for one SID and host list (HostAndParents), both encrypted, on the session;
  // false when no policy applies to the user. Throws ExceptionDB.
  static bool Run(CSessionWrapper& session, const UrlDecisionTexts& texts, const std::string& encryptedSid,
                  const std::vector<std::string>& encryptedHosts, UrlDecision* out);
  // The same for a plain SID and host (as the URL check cut it). Throws ExceptionDB and
  // ExceptionCrypto.
  static bool Run(CSessionWrapper& session, CFieldCipher& cipher, const CString& userSid, const CString& host,
                  UrlDecision* out);
  // The same with the texts of the cipher's keys.
  static bool Run(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedSid,
                  const std::vector<std::string>& encryptedHosts, UrlDecision* out);
  // The statement's text for the cipher's keys and a host count (for query-plan checks).
  static CString StatementText(CFieldCipher& cipher, size_t hosts);
};
