/*
 * Clones or removes the rows that hang on a policy id, through SQL text whose placeholders are
 * replaced by decimal ids before it runs. Copying stays inside the database: stored values go from
 * row to row as they are, without being read or decrypted here. Removal clears the child tables
 * first, then moves the groups to another policy, then drops strings, and takes the policy row
 * last, because the string step still reads it.
 */
#include "database/policy_children.h"

#include "database/file_types.h"
#include "database/groups_users.h"
#include "database/localized_strings.h"
#include "database/policy_limits.h"
#include "database/policy_rows.h"
#include "database/sql_values.h"
#include "database/system_lists.h"
#include "database/time_windows.h"
#include "database/url_lists.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// Runs a statement without rows with ?IDPOLICY and ?IDBASEPOLICY (or ?POLICY) replaced.
template <class Accessor>
void RunOnTable(CSessionWrapper& session, CFieldCipher& cipher, CString sql, int32_t policyId, int32_t otherId = 0) {
  ReplacePlaceholder(sql, u"?IDBASEPOLICY", IntToDecimalStr(otherId));
  ReplacePlaceholder(sql, u"?IDPOLICY", IntToDecimalStr(policyId));
  // ?POLICYDEF must be replaced before ?POLICY, which is its beginning. With policy 7 and default
  // 1 the group update becomes "SET Field2=1 WHERE Field2=7"; in the other order the first name
  // would turn into "7DEF".
  ReplacePlaceholder(sql, u"?POLICYDEF", IntToDecimalStr(otherId));
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  QEB::OLEDB::OLEDBRecordTable<Accessor> table(&session);
  // Compiled only for record tables that have a cipher member, so one helper serves both kinds of
  // accessor. The pointer has to be in place before Open.
  if constexpr (requires { table.cipher; }) table.cipher = &cipher;
  table.Open(sql.GetString(), false);
}

}  // namespace

void CopyPolicyChildRows(CSessionWrapper& session, CFieldCipher& cipher, int32_t newPolicyId, int32_t basePolicyId) {
  // The accessor cannot be deduced from the SQL text, so each call names it through operator().
  // For base 3 and new policy 9, the work times statement selects the constant 9 beside the other
  // columns of the rows WHERE Field2=3. A base policy without rows in a table adds none.
  const auto copy = [&]<class Accessor>(const char16_t* sql) {
    RunOnTable<Accessor>(session, cipher, sql, newPolicyId, basePolicyId);
  };
  copy.operator()<CWorkTimesAccessor>(
      u"INSERT INTO USysTable2 (Field2,Field3,Field4,Field5) SELECT ?IDPOLICY,USysTable2.Field3,USysTable2.Field4,"
      u"USysTable2.Field5 FROM USysTable2 WHERE (USysTable2.Field2=?IDBASEPOLICY)");
  // The policy id is in Field6 here, so the constant comes last: INSERT ... SELECT pairs columns
  // by position, and both lists must keep the same order.
  copy.operator()<CListUrlAccessor>(
      u"INSERT INTO USysTable17 (Field2,Field3,Field4,Field5,Field6) SELECT USysTable17.Field2,USysTable17.Field3,"
      u"USysTable17.Field4,USysTable17.Field5,?IDPOLICY FROM USysTable17 WHERE (USysTable17.Field6=?IDBASEPOLICY)");
  // In this table and the next two the policy id is Field1 and is written outright; the other
  // copies leave Field1 out of the insert.
  copy.operator()<CPolicyCategoryAccessor>(
      u"INSERT INTO USysTable6 (Field1,Field2) SELECT ?IDPOLICY,USysTable6.Field2 FROM USysTable6 WHERE "
      u"(USysTable6.Field1=?IDBASEPOLICY)");
  copy.operator()<CPolicyPortsAccessor>(
      u"INSERT INTO USysTable23 (Field1,Field2) SELECT ?IDPOLICY,USysTable23.Field2 FROM USysTable23 WHERE "
      u"(USysTable23.Field1=?IDBASEPOLICY)");
  copy.operator()<CPolicyExtensionAccessor>(
      u"INSERT INTO USysTable21 (Field1,Field2) SELECT ?IDPOLICY,USysTable21.Field2 FROM USysTable21 WHERE "
      u"(USysTable21.Field1=?IDBASEPOLICY)");
  copy.operator()<CTimeLimitAccessor>(
      u"INSERT INTO USysTable30 (Field2,Field3,Field4) SELECT ?IDPOLICY,USysTable30.Field3,USysTable30.Field4 FROM "
      u"USysTable30 WHERE (USysTable30.Field2=?IDBASEPOLICY)");
  copy.operator()<CTrafficLimitAccessor>(
      u"INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) SELECT ?IDPOLICY,USysTable28.Field3,USysTable28.Field4,"
      u"USysTable28.Field5 FROM USysTable28 WHERE (USysTable28.Field2=?IDBASEPOLICY)");
  copy.operator()<CProcessesAccessor>(
      u"INSERT INTO USysTable34 (Field2,Field3,Field4) SELECT ?IDPOLICY,USysTable34.Field3,USysTable34.Field4 FROM "
      u"USysTable34 WHERE (USysTable34.Field2=?IDBASEPOLICY)");
  copy.operator()<CDevicesAccessor>(
      u"INSERT INTO USysTable35 (Field2,Field3,Field4) SELECT ?IDPOLICY,USysTable35.Field3,USysTable35.Field4 FROM "
      u"USysTable35 WHERE (USysTable35.Field2=?IDBASEPOLICY)");
  // A column missing from these lists would get its default in the new row, not the base policy's
  // value, so a new column belongs in both.
  copy.operator()<CSystemPolicyAccessor>(
      u"INSERT INTO USysTable33 (Field2,Field3,Field4,Field5,Field6,Field7,Field8) SELECT ?IDPOLICY,"
      u"USysTable33.Field3,USysTable33.Field4,USysTable33.Field5,USysTable33.Field6,USysTable33.Field7,"
      u"USysTable33.Field8 FROM USysTable33 WHERE (USysTable33.Field2=?IDBASEPOLICY)");
}

void DeletePolicyRows(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId, int32_t defaultPolicyId) {
  {
    // The braces end the lifetime of these record tables before the next statement runs on the
    // session.
    QEB::OLEDB::OLEDBRecordTable<CPolicyCategoryAccessor> categories(&session);
    DeletePolicyCategories(categories, policyId);
    QEB::OLEDB::OLEDBRecordTable<CPolicyPortsAccessor> ports(&session);
    DeletePolicyPorts(ports, policyId);
    QEB::OLEDB::OLEDBRecordTable<CPolicyExtensionAccessor> extensions(&session);
    DeletePolicyExtensions(extensions, policyId);
    OLEDBCryptoRecordTable<CWorkTimesAccessor> workTimes(&session, &cipher);
    DeletePolicyWorkTimes(workTimes, policyId);
    OLEDBCryptoRecordTable<CTrafficLimitAccessor> trafficLimits(&session, &cipher);
    DeletePolicyTrafficLimits(trafficLimits, policyId);
    OLEDBCryptoRecordTable<CTimeLimitAccessor> timeLimits(&session, &cipher);
    DeletePolicyTimeLimits(timeLimits, policyId);
    OLEDBCryptoRecordTable<CListUrlAccessor> urls(&session, &cipher);
    DeleteAllPolicyUrls(urls, policyId);
  }
  // Rows that would otherwise outlive the policy and speak for nobody.
  RunOnTable<CFileTypesInPolicyAccessor>(session, cipher, u"DELETE FROM USysTable31 WHERE Field1=?POLICY", policyId);
  {
    OLEDBCryptoRecordTable<CSystemPolicyAccessor> restrictions(&session, &cipher);
    DeleteSystemPolicy(restrictions, policyId);
    OLEDBCryptoRecordTable<CProcessesAccessor> processes(&session, &cipher);
    DeletePolicyProcesses(processes, policyId);
    OLEDBCryptoRecordTable<CDevicesAccessor> devices(&session, &cipher);
    DeletePolicyDevices(devices, policyId);
  }
  // Done before the policy row goes, so that no group still names policyId once it is removed.
  RunOnTable<CGroupAccessor>(session, cipher, u"UPDATE USysTable3 SET Field2=?POLICYDEF WHERE Field2=?POLICY", policyId,
                             defaultPolicyId);
  // Strings are found through the policy's own row, so this must precede the last DELETE. If
  // policy 7 names strings 20 and 21 and policy 8 also names 21, only 20 is deleted.
  RunOnTable<CStringsAccessor>(session, cipher,
                               u"DELETE FROM USysTable32 WHERE Field2 IN (SELECT Field4 FROM USysTable4 WHERE "
                               u"Field1=?POLICY UNION SELECT Field5 FROM USysTable4 WHERE Field1=?POLICY) AND Field2 "
                               u"NOT IN (SELECT Field4 FROM USysTable4 WHERE Field1<>?POLICY UNION SELECT Field5 FROM "
                               u"USysTable4 WHERE Field1<>?POLICY)",
                               policyId);
  RunOnTable<CPolicyAccessor>(session, cipher, u"DELETE FROM USysTable4 WHERE Field1 = ?POLICY", policyId);
}
