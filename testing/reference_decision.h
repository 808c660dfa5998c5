// The system's own URL decision statement, kept beside the production one for the tests and
// benchmarks that check the production statement against it: a text per check with the host
// list and the SID's cipher text written in, opened on the record set the system opens it
// with. Ties among candidates of equal rank break as in the production statement.
#pragma once

#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/record_set.h"

// The statement for one check: the filled text with ?URL := the host list
// (MakeEncryptedDomainList) and ?USID := E(sid).
CString MakeCheckAllowForKnownUrlSql(const CString& userSid, const CString& host, CFieldCipher& cipher);

// The distinct encrypted category codes of every cache row of the host list.
CString MakeUrlCategoriesSql(const CString& host, CFieldCipher& cipher);

class CCheckAllowForKnownUrlAccessor : public CCryptoViewAccessor<CCheckAllowForKnownUrlAccessor> {
 public:
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;

  QEB::OLEDB::I4Column verdict;
  QEB::OLEDB::StrColumn<45> type;     // encrypted URL type
  QEB::OLEDB::I4Column policySource;  // 0 the group's policy, 1 the default policy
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
