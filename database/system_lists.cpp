#include "database/system_lists.h"

#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

void SelectOfPolicy(CString& out, const char16_t* select, int32_t policyId) {
  out = CString(select) + u" WHERE Field2=?IDPOLICY";
  ReplacePlaceholder(out, u"?IDPOLICY", IntToDecimalStr(policyId));
}

template <class A>
void InsertRule(A& record, const char16_t* table) {
  CString sql;
  sql.Format(u"INSERT INTO %s (Field2,Field3,Field4) VALUES(%d,'%s','%s')", table, record.Field2.value,
             record.Field3.value, record.Field4.value);
  record.Open(sql.GetString(), false);
}

}  // namespace

void SelectSystemPolicy(CString& out, int32_t policyId) {
  SelectOfPolicy(out, CSystemPolicyAccessor::kDefaultText, policyId);
}

void DeleteSystemPolicy(CSystemPolicyAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable33 WHERE Field2=", nullptr, policyId);
}

void InsertSystemPolicy(CSystemPolicyAccessor& record) {
  CString sql;
  sql.Format(
      u"INSERT INTO USysTable33 (Field2,Field3,Field4,Field5,Field6,Field7,Field8) VALUES(%d,'%s','%s','%s','%s','%s',"
      u"'%s')",
      record.Field2.value, record.Field3.value, record.Field4.value, record.Field5.value, record.Field6.value,
      record.Field7.value, record.Field8.value);
  record.Open(sql.GetString(), false);
}

void ResetSystemPolicyFlags(CSystemPolicyAccessor& record) {
  SetEncryptedIntField3(record, 0);
  SetEncryptedIntField4(record, 0);
  SetEncryptedIntField5(record, 0);
  SetEncryptedIntField6(record, 0);
  SetEncryptedIntField7(record, 0);
  SetEncryptedIntField8(record, 0);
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
  SetCheckedEncryptedText(record, name, record.Field3, u"USysTable34.Field3");
}

void SetDevicePath(CDevicesAccessor& record, const CString& path) {
  SetCheckedEncryptedText(record, path, record.Field3, u"USysTable35.Field3");
}

void LoadAllDevices(std::list<DeviceAccessRecord>& out, CSessionWrapper& session, CFieldCipher& cipher) {
  out.clear();
  OLEDBCryptoRecordSet<CAllDevicesAccessor> devices(&session, &cipher);
  if (!devices.MoveFirst()) return;
  do {
    DeviceAccessRecord record;
    record.path = cipher.DecryptStr(devices.path.value);
    record.account = cipher.DecryptStr(devices.userSid.value);
    record.access = cipher.DecryptValue<uint16_t>(devices.access.value);
    out.push_back(std::move(record));
  } while (devices.MoveNext() == S_OK);
}
