// The tray's account of a user's policy: the check-allow-for-user query gives the policy that
// applies to a user and whether the user is known; the policy-information query gives that
// policy's name, banner and cookie flags and the descriptions of its two actions. And its
// account of the user's statistics: the totals of the user's log rows.
#pragma once

#include <cstdint>

#include "database/filled_texts.h"
#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/record_set.h"

class CPolicyInfoAccessor : public CCryptoViewAccessor<CPolicyInfoAccessor> {
 public:
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;

  // The name is bound as wide as the longest name the policy writers store, so that no
  // valid name is cut into a text that no longer decrypts.
  QEB::OLEDB::StrColumn<3316> name;                // encrypted text
  QEB::OLEDB::StrColumn<45> denyBanner;            // encrypted int
  QEB::OLEDB::StrColumn<45> allowCookies;          // encrypted int
  QEB::OLEDB::StrColumn<3316> descriptionKnown;    // encrypted text
  QEB::OLEDB::StrColumn<3316> descriptionUnknown;  // encrypted text
  COLUMN_MAP(name, denyBanner, allowCookies, descriptionKnown, descriptionUnknown)
};

class CCheckAllowForUserAccessor : public CCryptoViewAccessor<CCheckAllowForUserAccessor> {
 public:
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;

  QEB::OLEDB::I4Column idPolicy;
  QEB::OLEDB::I2Column userIsFound;              // -1 when a user row holds the SID, else 0
  QEB::OLEDB::StrColumn<45> allowCookies;        // encrypted int
  QEB::OLEDB::I4Column verdict;                  // 1 to 7
  QEB::OLEDB::StrColumn<45> indefiniteAction;    // the action id as decimal text
  COLUMN_MAP(idPolicy, userIsFound, allowCookies, verdict, indefiniteAction)
};

// The policy-information query for a policy: one row when the policy and both its action rows
// exist. The name is in the settings row's language in both forms; the descriptions are the
// English ones (localized 0) or the Russian ones.
CString SelectPolicyInfoForTray(int32_t policyId, int32_t localized);

// The process-wide check-allow-for-user text (one store, owned by the module context).
class CheckAllowTextStore : public FilledTexts<CString> {
 public:
  CheckAllowTextStore();
};

// Fills the store's check-allow-for-user text with the cipher's constants. A filled text
// stays as it is, unless the cipher's keys differ from those it was filled with (a database
// loaded under other key material): then it is filled anew. Thread-safe.
void InitCheckAllowForUserSql(CheckAllowTextStore& store, CFieldCipher& cipher);
// A copy of the filled text for one SID; the empty text before the first filling. After
// it, a cipher with other keys gets the text filled anew for them.
CString MakeCheckAllowForUserSql(CheckAllowTextStore& store, const CString& userSid, CFieldCipher& cipher);

// What the logs hold of one user, found by the name the log rows carry (cut as the log
// writers cut it): the visits allowed and blocked (an allow flag of 0 or none), the traffic
// of all of them, and the search terms. Counted by the database over the user's rows alone,
// in 64 bits. Throws ExceptionDB.
struct UserLogTotals {
  int64_t unblocked = 0;
  int64_t blocked = 0;
  int64_t traffic = 0;
  int64_t terms = 0;
};
UserLogTotals ReadUserLogTotals(CSessionWrapper& session, const CString& userName);
