// The statements the filter service object runs beside the URL decision: the policy of a
// user, the sizes and rows of the lists of the loaded policy, a user's work times, local list
// rows, traffic limits and traffic sums, and the process rules of a policy and of all users.
//
// Builders return the text for the accessor each names; count helpers run their COUNT on the
// session given. They keep no state. Values in the texts are cipher texts and decimal ids,
// and dates written with 17 significant digits; the one plain outside text, the user name of
// the traffic sums, is bound. Failures are ExceptionDB and ExceptionCrypto.
#pragma once

#include <cstdint>

#include "database/encrypted_text_cache.h"
#include "platform/cstring.h"
#include "platform/guid.h"
#include "platform/ole_date.h"
#include "support/field_cipher.h"
#include "support/record_set.h"
#include "support/session.h"

// The statements of a user's policy bind the SID's cipher text, so that one prepared
// statement serves every user.
//
// The policy row of a user (CPolicyAccessor): the group's policy, else the default policy.
SqlText MakePolicyOfUserSql(const CString& userSid, CFieldCipher& cipher);

// The policy of a user as the filter keeps it for its policy answers; it owns its texts.
struct FilterPolicyRecord {
  int32_t policyId = 0;
  GUID policyGuid{};      // the all-zero GUID when the stored text does not parse
  GUID basePolicyGuid{};  // likewise
  // Each flag is true only for the stored value 1.
  bool denyBanner = false;          // Field6
  bool allowCookies = false;        // Field7
  bool postQuery = false;           // Field11
  bool viewHtmlInfo = false;        // Field10
  bool processingUrl = false;       // Field12
  bool contentFiltering = false;    // Field14
  bool stealthMode = false;         // Field17
  bool safeSearchRedirect = false;  // Field22
  int32_t dynamicFiltration = 0;    // Field13
  CString textOnBlockPage;          // Field15
  CString urlRedirect;              // Field16
};

// Reads the first row of MakePolicyOfUserSql into `out`; false when no policy applies to the
// user (the caller's call then fails with DB_E_BADVALUES). `numbers`, when given, keeps the
// numbers it decrypts for the next read.
bool ReadPolicyOfUser(const CString& userSid, CSessionWrapper& session, CFieldCipher& cipher, FilterPolicyRecord* out,
                      DecryptedNumberCache* numbers = nullptr);

// Terms whose category the policy does not list; extensions its USysTable21 rows do not name;
// its USysTable31 rows (also those whose file type is gone).
int32_t CountTermsOfPolicy(int32_t policyId, CSessionWrapper& session);
int32_t CountExtensionsOfPolicy(int32_t policyId, CSessionWrapper& session);
int32_t CountFileTypesOfPolicy(int32_t policyId, CSessionWrapper& session);

// The work-time windows of the user's policy (CWorkTimesAccessor).
SqlText MakeWorkTimesOfUserSql(const CString& userSid, CFieldCipher& cipher);

// Local list rows (CListUrlAccessor): every row of a policy or of the user's policy, or the
// row whose entry is exactly `url`. The entry is compared as a cipher text with equality,
// which an index serves; a pattern match over cipher texts would mean nothing more. The
// entry's cipher text is bound, so that one statement serves every address. The user's
// forms take the SID's cipher text.
CString MakeListUrlsOfPolicySql(int32_t policyId);
SqlText MakeListUrlOfPolicySql(const CString& url, int32_t policyId, CFieldCipher& cipher);
CString MakeListUrlsOfUserSql(const CString& encryptedSid);
SqlText MakeListUrlOfUserSql(const CString& url, const CString& encryptedSid, CFieldCipher& cipher);

// The traffic limits of the user's policy (CTrafficLimitAccessor).
SqlText MakeTrafficLimitsOfUserSql(const CString& userSid, CFieldCipher& cipher);

// Starts of the periods the traffic sums cover, local midnights: the first of the month, the
// Monday of the week (a Sunday belongs to the week that began six days before) and the day.
struct TrafficPeriods {
  DATE month = 0;
  DATE week = 0;
  DATE day = 0;
  friend bool operator==(const TrafficPeriods&, const TrafficPeriods&) = default;
};
// False when `now` is not a valid date.
bool MakeTrafficPeriods(DATE now, TrafficPeriods* out);

// The periods a caller compares; a period left out is not read, and its sums read 0.
struct TrafficSumsWanted {
  bool month = true;
  bool week = true;
  bool day = true;
  friend bool operator==(const TrafficSumsWanted&, const TrafficSumsWanted&) = default;
};

// The user's traffic from each period start to `now`, bounds included, each row read once, and
// the first hour stored after `now` (CLogSumTrafficUserOnceAccessor); `periods` are those of
// `now`. `user` is compared with the stored user texts, cut as they are stored; it and the
// bounds (17 significant digits) are bound, so that one prepared statement serves every user
// and moment. A period left out starts
// with the day, so that no row before the day is read for it alone; its sums are then not
// its own, and the caller does not compare them.
SqlText MakeTrafficSumsOnceSql(const CString& user, DATE now, const TrafficPeriods& periods,
                               TrafficSumsWanted wanted = {});

// Process rules with an access value (ProcessesAccess, its low 16 bits): of a policy
// (CProcessesAccessor), and (user, rule) pairs over all users (CAllProcessesAccessor).
int32_t CountProcessesOfPolicy(int32_t access, int32_t policyId, CSessionWrapper& session, CFieldCipher& cipher);
CString MakeProcessesOfPolicySql(int32_t access, int32_t policyId, CFieldCipher& cipher);
int32_t CountAllProcesses(int32_t access, CSessionWrapper& session, CFieldCipher& cipher);
CString MakeAllProcessesSql(int32_t access, CFieldCipher& cipher);
