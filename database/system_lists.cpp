/*
 * Builds and runs the SQL for a policy's restriction row and for its process and device rules. The
 * Select and Make helpers return text only, while the Insert, Update and Delete helpers run their
 * statement at once through the record they are given. To store a row, the setters first put
 * cipher text into the record's columns, and an insert helper then formats those columns into the
 * statement. Process and device rules share one column layout, so the same templates and clause
 * serve both, with the table name as the difference.
 */
#include "database/system_lists.h"

#include "database/policy_of_user.h"
#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// The select passed in must have no WHERE of its own, because the condition is appended to it.
// Policy 7 on the process table gives "SELECT ... FROM USysTable34 WHERE Field2=7".
void SelectOfPolicy(CString& out, const char16_t* select, int32_t policyId) {
  out = CString(select) + u" WHERE Field2=?IDPOLICY";
  ReplacePlaceholder(out, u"?IDPOLICY", IntToDecimalStr(policyId));
}

template <class A>
void InsertRule(A& record, const char16_t* table) {
  CString sql;
  // Field1, the row id, is not in the list, so a value set there has no effect on the insert.
  sql.Format(u"INSERT INTO %s (Field2,Field3,Field4) VALUES(%d,'%s','%s')", table, record.Field2.value,
             record.Field3.value, record.Field4.value);
  record.Open(sql.GetString(), false);
}

// Every column ignored but the policy id and the encrypted access.
template <class A>
void FillRule(OLEDBCryptoRecordTable<A>& record, int32_t policyId, int16_t access) {
  // The ignore status covers the whole record, so it has to come first: set later, it would undo
  // the status the setters give their own columns.
  record.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(record.Field2, policyId);
  record.SetEncryptedShort(access, record.Field4);
}

}  // namespace

void SelectSystemPolicy(CString& out, int32_t policyId) {
  SelectOfPolicy(out, CSystemPolicyAccessor::kDefaultText, policyId);
}

// The GUID is stored encrypted, so the match is made by encrypting the argument and comparing
// cipher texts, which needs a cipher that gives equal text for equal input. The join with
// USysTable4 turns the GUID into the policy id that Field2 holds.
CString MakeSystemPolicyForPolicySql(const GUID& policy, CFieldCipher& cipher) {
  CString sql(
      u"SELECT USysTable33.Field1,USysTable33.Field2,USysTable33.Field3,USysTable33.Field4,USysTable33.Field5,"
      u"USysTable33.Field6,USysTable33.Field7,USysTable33.Field8 FROM USysTable33,USysTable4 WHERE"
      u" (USysTable33.Field2=USysTable4.Field1) AND (USysTable4.Field18='?GUIDPOLICY')");
  ReplacePlaceholder(sql, u"?GUIDPOLICY", EncryptedGuidText(cipher, policy));
  return sql;
}

CString MakeSystemPolicyForUserSql(const CString& sid, CFieldCipher& cipher) {
  // The select stops after "IN " so that WithPolicyOfUser can complete the condition with the
  // policy found for the encrypted SID.
  return WithPolicyOfUser(
      u"SELECT USysTable33.Field1,USysTable33.Field2,USysTable33.Field3,USysTable33.Field4,USysTable33.Field5,"
      u"USysTable33.Field6,USysTable33.Field7,USysTable33.Field8 FROM USysTable33 WHERE USysTable33.Field2 IN ",
      EncryptedStrText(cipher, sid));
}

void UpdateSystemPolicyRow(CSystemPolicyAccessor& record, int32_t policyId) {
  CString sql(u"UPDATE USysTable33 SET ");
  bool written = false;
  // The names stand in the order of the record's eight columns. The null in first place belongs to
  // Field1, which keeps the row id out of the update.
  AppendSetClauses(sql, record, {nullptr, u"Field2", u"Field3", u"Field4", u"Field5", u"Field6", u"Field7", u"Field8"},
                   written);
  // The argument picks the rows by their stored policy id, while a Field2 set in the record is the
  // new value, so the two may differ.
  sql += u" WHERE Field2=" + IntToDecimalStr(policyId);
  record.Open(sql.GetString(), false);
}

namespace {

const char16_t* RulesTable(PolicyRules rules) { return rules == PolicyRules::kProcesses ? u"USysTable34" : u"USysTable35"; }

// "T,USysTable4 WHERE (T.Field2=USysTable4.Field1) AND (USysTable4.Field18='cipher text')".
CString RulesOfPolicyClause(PolicyRules rules, const GUID& policy, CFieldCipher& cipher) {
  // Begins with the table name and not with FROM, so it fits both behind the select's own FROM and
  // as the source given to GetRecordCount. List and count therefore pick the same rows.
  CString clause(u"?T,USysTable4 WHERE (?T.Field2=USysTable4.Field1) AND (USysTable4.Field18='?GUIDPOLICY')");
  FillPlaceholders(clause, {{u"?T", RulesTable(rules)}, {u"?GUIDPOLICY", EncryptedGuidText(cipher, policy)}});
  return clause;
}

}  // namespace

CString SelectPolicyRulesByGuid(PolicyRules rules, const GUID& policy, CFieldCipher& cipher) {
  // The columns carry the table name because USysTable4 is joined in and has columns of the same
  // names; a bare Field2 would be ambiguous.
  CString sql(u"SELECT ?T.Field1,?T.Field2,?T.Field3,?T.Field4 FROM ");
  ReplacePlaceholder(sql, u"?T", RulesTable(rules));
  // Row order, so that a list reads back as it was written.
  return sql + RulesOfPolicyClause(rules, policy, cipher) + u" ORDER BY " + RulesTable(rules) + u".Field1";
}

int32_t CountPolicyRulesByGuid(PolicyRules rules, const GUID& policy, CSessionWrapper& session, CFieldCipher& cipher) {
  return GetRecordCount(session, RulesOfPolicyClause(rules, policy, cipher));
}

void DeleteSystemPolicy(CSystemPolicyAccessor& record, int32_t policyId) {
  // With a null placeholder the id goes to the end of the text, so the statement has to stop right
  // after the equals sign. A policy without rows deletes nothing and is no error.
  RunWithId(record, u"DELETE FROM USysTable33 WHERE Field2=", nullptr, policyId);
}

void InsertSystemPolicy(CSystemPolicyAccessor& record) {
  CString sql;
  // Format takes the values by position: the plain id first, then the six flags as quoted cipher
  // text. The column list and the arguments have to change together.
  sql.Format(
      u"INSERT INTO USysTable33 (Field2,Field3,Field4,Field5,Field6,Field7,Field8) VALUES(%d,'%s','%s','%s','%s','%s',"
      u"'%s')",
      record.Field2.value, record.Field3.value, record.Field4.value, record.Field5.value, record.Field6.value,
      record.Field7.value, record.Field8.value);
  record.Open(sql.GetString(), false);
}

// The policy id is left alone and must be set separately before an insert.
void ResetSystemPolicyFlags(CSystemPolicyAccessor& record) {
  SetEncryptedIntField3(record, 0);
  SetEncryptedIntField4(record, 0);
  SetEncryptedIntField5(record, 0);
  SetEncryptedIntField6(record, 0);
  SetEncryptedIntField7(record, 0);
  SetEncryptedIntField8(record, 0);
}

QEB::OLEDB::StrColumn<45>& SwitchColumn(CSystemPolicyAccessor& record, RestrictionSwitch which) {
  // The order of the pointers is the numeric order of RestrictionSwitch: value 4 gives Field7. The
  // value indexes the array directly, so it must be below kRestrictionSwitchCount. The reference
  // returned points into the record and lives no longer than it.
  QEB::OLEDB::StrColumn<45>* const columns[kRestrictionSwitchCount] = {&record.Field3, &record.Field4, &record.Field5,
                                                                       &record.Field6, &record.Field7, &record.Field8};
  return *columns[static_cast<int>(which)];
}

RestrictionSwitches ReadRestrictionSwitches(CSystemPolicyAccessor& row, CFieldCipher& cipher) {
  RestrictionSwitches on{};
  for (int i = 0; i < kRestrictionSwitchCount; ++i) {
    // A flag that fails to decrypt leaves the loop by its exception, so no half-read set of
    // switches is returned.
    on[i] = cipher.DecryptValue<int32_t>(SwitchColumn(row, static_cast<RestrictionSwitch>(i)).value) != 0;
  }
  return on;
}

void SelectPolicyProcesses(CString& out, int32_t policyId) {
  SelectOfPolicy(out, CProcessesAccessor::kDefaultText, policyId);
}

void DeletePolicyProcesses(CProcessesAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable34 WHERE Field2=", nullptr, policyId);
}

void InsertPolicyProcess(CProcessesAccessor& record) { InsertRule(record, u"USysTable34"); }

void SelectPolicyDevices(CString& out, int32_t policyId) {
  SelectOfPolicy(out, CDevicesAccessor::kDefaultText, policyId);
}

void DeletePolicyDevices(CDevicesAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable35 WHERE Field2=", nullptr, policyId);
}

void InsertPolicyDevice(CDevicesAccessor& record) { InsertRule(record, u"USysTable35"); }

void SetProcessName(CProcessesAccessor& record, const CString& name) {
  // The table and column name goes along for the error text, which tells the caller where a too
  // long value was refused.
  SetCheckedEncryptedText(record, name, record.Field3, u"USysTable34.Field3");
}

void SetDevicePath(CDevicesAccessor& record, const CString& path) {
  SetCheckedEncryptedText(record, path, record.Field3, u"USysTable35.Field3");
}

// The overloads let a template choose the table by the type of its record.
void DeletePolicyRules(CProcessesAccessor& record, int32_t policyId) { DeletePolicyProcesses(record, policyId); }
void DeletePolicyRules(CDevicesAccessor& record, int32_t policyId) { DeletePolicyDevices(record, policyId); }

void InsertPolicyRule(OLEDBCryptoRecordTable<CProcessesAccessor>& record, int32_t policyId, const CString& name,
                      int16_t access) {
  // Has to run before the name is set, since it marks Field3 as ignored too. A name that is too
  // long throws in SetProcessName, before the insert has written anything.
  FillRule(record, policyId, access);
  SetProcessName(record, name);
  InsertPolicyProcess(record);
}

void InsertPolicyRule(OLEDBCryptoRecordTable<CDevicesAccessor>& record, int32_t policyId, const CString& path,
                      int16_t access) {
  FillRule(record, policyId, access);
  SetDevicePath(record, path);
  InsertPolicyDevice(record);
}

void LoadAllDevices(std::list<DeviceAccessRecord>& out, CSessionWrapper& session, CFieldCipher& cipher) {
  // Emptied before the query opens, so records of an earlier load are gone even when opening
  // throws.
  out.clear();
  OLEDBCryptoRecordSet<CAllDevicesAccessor> devices(&session, &cipher);
  if (!devices.MoveFirst()) return;
  do {
    DeviceAccessRecord record;
    record.path = cipher.DecryptStr(devices.path.value);
    record.account = cipher.DecryptStr(devices.userSid.value);
    // Decrypted as unsigned, so a stored -1 arrives as 65535 and does not widen to a negative
    // number.
    record.access = cipher.DecryptValue<uint16_t>(devices.access.value);
    out.push_back(std::move(record));
  } while (devices.MoveNext() == S_OK);
}
