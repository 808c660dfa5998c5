/*
 * Builds the statements by which the filter looks up a user's policy and what hangs on it, such as
 * lists, work times, traffic limits and process rules, and runs the short ones itself. Values in
 * encrypted columns are searched by encrypting the wanted value and comparing cipher texts, so
 * these lookups are by equality and need the keys the rows were written with. Integers are written
 * into the text as decimals, while most functions returning SqlText carry the SID, URL or period
 * bounds as bound parameters. For traffic, MakeTrafficPeriods works out the period starts that
 * MakeTrafficSumsOnceSql then takes.
 */
#include "database/filter_queries.h"

#include <cmath>
#include <utility>

#include "database/filter_accessors.h"
#include "database/policy_of_user.h"
#include "database/policy_rows.h"
#include "database/sql_values.h"
#include "database/statistics.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

int32_t CountOfPolicy(const char16_t* text, int32_t policyId, CSessionWrapper& session) {
  CString sql(text);
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  CDynamicRecordSet count(&session, sql);
  // COUNT(*) gives a row even when nothing matches, so this 0 stands for a count that could not be
  // read.
  if (count.MoveFirst() != S_OK) return 0;
  return count.GetInt(1);
}

// Keeps the low 16 bits, so 65537 becomes 1, and encrypts them as a short. The result is compared
// with stored cipher text, so it has to be made from the same kind of value as the column holds.
CString EncryptedAccess(CFieldCipher& cipher, int32_t access) {
  return EncryptedShortText(cipher, static_cast<int16_t>(static_cast<uint32_t>(access) & 0xFFFFu));
}

// Seventeen significant digits are what a double needs to be read back unchanged, so that a bound
// compares exactly with stored hours.
CString DateText(DATE date) { return DoubleToStr(date, 17); }

}  // namespace

SqlText MakePolicyOfUserSql(const CString& userSid, CFieldCipher& cipher) {
  return WithPolicyOfUserBound(CString(CPolicyAccessor::kDefaultText) + u" WHERE Field1 IN ",
                               EncryptedStrText(cipher, userSid));
}

// Returns false when the user has no policy. The record is built aside and moved to `out` at the
// end, so `out` keeps its old content if no row is found or decryption throws. A null `out` merely
// asks whether there is a policy; a null `numbers` decrypts each number directly.
bool ReadPolicyOfUser(const CString& userSid, CSessionWrapper& session, CFieldCipher& cipher, FilterPolicyRecord* out,
                      DecryptedNumberCache* numbers) {
  OLEDBCryptoRecordSet<CPolicyAccessor> row(&session, MakePolicyOfUserSql(userSid, cipher), &cipher);
  if (!row.MoveFirst()) return false;
  const auto number = [&](const char* text) {
    return numbers != nullptr ? numbers->Int(cipher, text) : cipher.DecryptValue<int32_t>(text);
  };
  // Just 1 counts as set; other numbers, 2 or -1 included, read as false.
  const auto flag = [&](const char* text) { return number(text) == 1; };
  const auto guid = [&](const char* text) {
    GUID id{};
    // A text that is no GUID yields GUID_NULL and does not fail the whole read.
    if (FAILED(IIDFromString(cipher.DecryptStr(text).GetString(), &id))) id = GUID_NULL;
    return id;
  };
  FilterPolicyRecord record;
  record.policyId = row.Field1.value;
  record.policyGuid = guid(row.Field18.value);
  record.basePolicyGuid = guid(row.Field19.value);
  record.denyBanner = flag(row.Field6.value);
  record.allowCookies = flag(row.Field7.value);
  record.postQuery = flag(row.Field11.value);
  record.viewHtmlInfo = flag(row.Field10.value);
  record.processingUrl = flag(row.Field12.value);
  record.contentFiltering = flag(row.Field14.value);
  record.stealthMode = flag(row.Field17.value);
  record.safeSearchRedirect = flag(row.Field22.value);
  record.dynamicFiltration = number(row.Field13.value);
  record.textOnBlockPage = cipher.DecryptStr(row.Field15.value);
  record.urlRedirect = cipher.DecryptStr(row.Field16.value);
  if (out != nullptr) *out = std::move(record);
  return true;
}

int32_t CountTermsOfPolicy(int32_t policyId, CSessionWrapper& session) {
  return CountOfPolicy(u"SELECT COUNT(*) FROM USysTable8 WHERE Field3 NOT IN (SELECT USysTable6.Field2 FROM USysTable6"
                       u" WHERE USysTable6.Field1=?POLICY)",
                       policyId, session);
}

// The condition must match that of CExtensionSmallAccessor's stored query, so that the count
// equals the number of rows the view gives.
int32_t CountExtensionsOfPolicy(int32_t policyId, CSessionWrapper& session) {
  return CountOfPolicy(u"SELECT COUNT(*) FROM USysTable20 WHERE Field1 NOT IN (SELECT USysTable21.Field2 FROM"
                       u" USysTable21 WHERE USysTable21.Field1=?POLICY)",
                       policyId, session);
}

int32_t CountFileTypesOfPolicy(int32_t policyId, CSessionWrapper& session) {
  return CountOfPolicy(u"SELECT COUNT(*) FROM USysTable31 WHERE Field1=?POLICY", policyId, session);
}

SqlText MakeWorkTimesOfUserSql(const CString& userSid, CFieldCipher& cipher) {
  return WithPolicyOfUserBound(
      u"SELECT USysTable2.Field2,USysTable2.Field4,USysTable2.Field5,USysTable2.Field3 FROM USysTable2 WHERE"
      u" USysTable2.Field2 IN ",
      EncryptedStrText(cipher, userSid));
}

CString MakeListUrlsOfPolicySql(int32_t policyId) {
  CString sql(u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE (Field6=?POLICY)");
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  return sql;
}

SqlText MakeListUrlOfPolicySql(const CString& url, int32_t policyId, CFieldCipher& cipher) {
  CString sql(
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE (Field2=:URL AND Field6=?POLICY)");
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  return SqlText{sql, {}}.Bind(":URL", EncryptedStrText(cipher, url));
}

// Takes the SID already encrypted, unlike the functions with a `userSid`, which encrypt it
// themselves.
CString MakeListUrlsOfUserSql(const CString& encryptedSid) {
  return WithPolicyOfUser(u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field6 IN ",
                          encryptedSid);
}

SqlText MakeListUrlOfUserSql(const CString& url, const CString& encryptedSid, CFieldCipher& cipher) {
  const CString sql = WithPolicyOfUser(
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE (Field2=:URL) AND Field6 IN ",
      encryptedSid);
  return SqlText{sql, {}}.Bind(":URL", EncryptedStrText(cipher, url));
}

SqlText MakeTrafficLimitsOfUserSql(const CString& userSid, CFieldCipher& cipher) {
  return WithPolicyOfUserBound(u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable28 WHERE Field2 IN ",
                               EncryptedStrText(cipher, userSid));
}

// Fails for a date that is not finite or cannot be converted, and writes `out` only once all three
// starts are known.
bool MakeTrafficPeriods(DATE now, TrafficPeriods* out) {
  SYSTEMTIME t{};
  if (!std::isfinite(now) || !VariantTimeToSystemTime(now, &t)) return false;
  SYSTEMTIME midnight{};
  midnight.wYear = t.wYear;
  midnight.wMonth = t.wMonth;
  midnight.wDay = t.wDay;
  DATE day = 0;
  if (!SystemTimeToVariantTime(&midnight, &day)) return false;
  // Reuses the same structure, so the day's start must have been converted before this line.
  midnight.wDay = 1;
  DATE month = 0;
  if (!SystemTimeToVariantTime(&midnight, &month)) return false;
  // Weekday counted Sunday 1 to Saturday 7; weeks begin on Monday.
  const int weekday = t.wDayOfWeek + 1;
  // Sunday (1) goes back 6 days, Monday (2) none, Wednesday (4) two. The week can therefore begin
  // in the previous month.
  const int back = weekday < 2 ? 6 : weekday - 2;
  // A midnight's DATE counts whole days, before 1899-12-30 as after it.
  out->day = day;
  out->week = day - back;
  out->month = month;
  return true;
}

SqlText MakeTrafficSumsOnceSql(const CString& user, DATE now, const TrafficPeriods& periods, TrafficSumsWanted wanted) {
  // A period that is not wanted shrinks to the day, which empties its range and spares reading
  // older rows. Its sum is then not 0 but that of the longer ranges it still spans, at least the
  // day's.
  const DATE month = wanted.month ? periods.month : periods.day;
  const DATE week = wanted.week ? periods.week : periods.day;
  // The ranges are disjoint only if :EARLY <= :LATE <= :DAY. On Wednesday the 2nd the week began
  // on Monday, before the month did: E is Monday, L Tuesday the 1st, D today. The week is then
  // E+L+D and the month L+D.
  const bool monthFirst = month <= week;
  SqlText statement{monthFirst ? CLogSumTrafficUserOnceAccessor::kMonthFirstText
                               : CLogSumTrafficUserOnceAccessor::kWeekFirstText,
                    {}};
  return statement.Bind(":EARLY", DateText(monthFirst ? month : week))
      .Bind(":LATE", DateText(monthFirst ? week : month))
      .Bind(":DAY", DateText(periods.day))
      .Bind(":NOW", DateText(now))
      .Bind(":USER", user.Left(kMaxTrafficUserChars));
}

int32_t CountProcessesOfPolicy(int32_t access, int32_t policyId, CSessionWrapper& session, CFieldCipher& cipher) {
  return GetRecordCount(session, u"USysTable34 WHERE Field4='" + EncryptedAccess(cipher, access) + u"' AND Field2=" +
                                     IntToDecimalStr(policyId));
}

CString MakeProcessesOfPolicySql(int32_t access, int32_t policyId, CFieldCipher& cipher) {
  CString sql(u"SELECT Field1,Field2,Field3,Field4 FROM USysTable34 WHERE (Field4='?ACCESS' AND Field2=?POLICY)");
  ReplacePlaceholder(sql, u"?ACCESS", EncryptedAccess(cipher, access));
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  return sql;
}

// Counts pairs of user and rule: two users under a policy with three matching rules give 6, the
// rows MakeAllProcessesSql selects.
int32_t CountAllProcesses(int32_t access, CSessionWrapper& session, CFieldCipher& cipher) {
  return GetRecordCount(session, u"USysTable34,USysView1 WHERE USysTable34.Field2=USysView1.Field1 AND"
                                 u" USysTable34.Field4='" +
                                     EncryptedAccess(cipher, access) + u"'");
}

CString MakeAllProcessesSql(int32_t access, CFieldCipher& cipher) {
  CString sql(CAllProcessesAccessor::kDefaultText);
  ReplacePlaceholder(sql, u"?ACCESS", EncryptedAccess(cipher, access));
  return sql;
}
