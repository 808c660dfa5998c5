/*
 * Builds and runs the SQL for the limit tables and the error domain table, taking the values to
 * insert from the fields of the caller's record set. The limit functions leave transactions to the
 * caller, while the error domain insert runs its own.
 */
#include "database/policy_limits.h"

#include "database/sql_values.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

CString SelectTrafficLimit(int32_t policyId, int32_t limitType, CFieldCipher& cipher) {
  // The type is compared in encrypted form, so a match needs the cipher to give the same text for
  // the same number.
  CString sql(u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable28 WHERE Field2=?POLICY_ID AND Field3='?TYPE'");
  ReplacePlaceholder(sql, u"?POLICY_ID", IntToDecimalStr(policyId));
  ReplacePlaceholder(sql, u"?TYPE", EncryptedIntText(cipher, limitType));
  return sql;
}

// Filters on the policy alone, so its rows of every limit type go.
void DeletePolicyTrafficLimits(QEB::OLEDB::IOLEDBRecordSet<CTrafficLimitAccessor>& set, int32_t policyId) {
  RunWithId(set, u"DELETE FROM USysTable28 WHERE Field2=?POLICY", u"?POLICY", policyId);
}

// Field3 is written as it stands, so it must already hold the encrypted text that
// SelectTrafficLimit looks for.
void InsertTrafficLimit(QEB::OLEDB::IOLEDBRecordSet<CTrafficLimitAccessor>& set) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(%d,'%s','%s','%s')", set.Field2.value,
             set.Field3.value, set.Field4.value, set.Field5.value);
  set.Open(sql.GetString(), false);
}

void DeletePolicyTimeLimits(QEB::OLEDB::IOLEDBRecordSet<CTimeLimitAccessor>& set, int32_t policyId) {
  RunWithId(set, u"DELETE FROM USysTable30 WHERE Field2=?POLICY", u"?POLICY", policyId);
}

void InsertTimeLimit(QEB::OLEDB::IOLEDBRecordSet<CTimeLimitAccessor>& set) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable30 (Field2,Field3,Field4) VALUES(%d,'%s','%s')", set.Field2.value,
             set.Field3.value, set.Field4.value);
  set.Open(sql.GetString(), false);
}

void InsertErrorDomainIfAbsent(QEB::OLEDB::IOLEDBRecordSet<CErrorDomainAccessor>& set) {
  // Taken out first, because the same set then runs the SELECT.
  const CString domain(set.Field2.value);
  CSessionWrapper& session = *set.session;
  // Outside the try: if it throws, there is no transaction to roll back.
  session.BeginTrans();
  try {
    set.Open(SqlText{u"SELECT Field1,Field2,Field3 FROM USysTable36 WHERE Field2=:DOMAIN", {}}.Bind(":DOMAIN", domain),
             false);
    // A domain already present keeps its Field3; only a new one starts at 0.
    if (!set.MoveFirst()) {
      set.Open(SqlText{u"INSERT INTO USysTable36 (Field2,Field3) VALUES(:DOMAIN,0)", {}}.Bind(":DOMAIN", domain),
               false);
    }
    set.Close();
    session.CommitTrans();
  } catch (...) {
    session.RollbackTrans();
    throw;
  }
}
