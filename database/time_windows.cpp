/*
 * Fills, inserts and deletes the weekly windows of policies, and inserts the filter times. A work
 * time goes through SetWorkTimeValues and then InsertWorkTime, which writes what the record holds.
 */
#include "database/time_windows.h"

#include "database/sql_values.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

void DeletePolicyWorkTimes(CWorkTimesAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable2 WHERE Field2=?POLICY", u"?POLICY", policyId);
}

void InsertWorkTime(CWorkTimesAccessor& record) {
  CString sql;
  // The day, Field3, comes last in both the column list and the arguments; the two orders must
  // stay the same.
  sql.Format(u"INSERT INTO USysTable2 (Field2,Field4,Field5,Field3) VALUES(%d,'%s','%s','%s')", record.Field2.value,
             record.Field4.value, record.Field5.value, record.Field3.value);
  record.Open(sql.GetString(), false);
}

CWorkTimesAccessor& SetWorkTimeValues(CWorkTimesAccessor& record, int32_t policyId, int32_t start, int32_t end,
                                      int32_t day) {
  SetIntColumn(record.Field2, policyId);
  record.SetEncryptedInt(start, record.Field4);
  record.SetEncryptedInt(end, record.Field5);
  record.SetEncryptedInt(day, record.Field3);
  // Returned so that the call can stand directly as the argument of InsertWorkTime.
  return record;
}

void InsertFilterTime(CFilterTimesAccessor& record) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable25 (Field2,Field3,Field4) VALUES('%s','%s','%s')", record.Field2.value,
             record.Field3.value, record.Field4.value);
  record.Open(sql.GetString(), false);
}
