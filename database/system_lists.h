// What a policy does to its users' computers: six Windows restrictions (USysTable33, one row
// per policy), process rules (USysTable34) and device rules (USysTable35), each rule a name or
// path with an encrypted 2-byte access value. LoadAllDevices pairs every device rule with the
// SID of every user its policy reaches, for the access lists of the device paths.
//
// The running helpers execute their statement through the record's Open on the caller's
// session (and transaction). The INSERT helpers write every listed column whatever its
// status, so callers fill all of them. Failures throw ExceptionDB or ExceptionCrypto.
#pragma once

#include <cstdint>
#include <list>

#include "database/field_setters.h"
#include "database/windows_restrictions.h"
#include "platform/guid.h"
#include "support/record_set.h"
#include "support/security.h"

class CSystemPolicyAccessor : public CCryptoViewAccessor<CSystemPolicyAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8 FROM USysTable33";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8 FROM USysTable33 WHERE Field1=?";

  QEB::OLEDB::I4Column Field1;       // row id
  QEB::OLEDB::I4Column Field2;       // policy id
  QEB::OLEDB::StrColumn<45> Field3;  // block the task manager ("blocktskman")
  QEB::OLEDB::StrColumn<45> Field4;  // block the registry editor ("blockregedt")
  QEB::OLEDB::StrColumn<45> Field5;  // block the control panel ("blockctrlpan")
  QEB::OLEDB::StrColumn<45> Field6;  // block running programs ("blockrunprog")
  QEB::OLEDB::StrColumn<45> Field7;  // block search ("blocksearch")
  QEB::OLEDB::StrColumn<45> Field8;  // block network places and connections ("blocknet")
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8)
};

// A rule: a process name or a device path, and its access (ProcessesAccess, DevicesAccess).
#define POLICY_RULE_ACCESSOR(Name, Table)                                                                   \
  class Name : public CCryptoViewAccessor<Name> {                                                          \
   public:                                                                                                  \
    static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM " Table;     \
    static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3,Field4 FROM " Table      \
        u" WHERE Field1=?";                                                                                 \
    QEB::OLEDB::I4Column Field1;         /* row id */                                                        \
    QEB::OLEDB::I4Column Field2;         /* policy id */                                                     \
    QEB::OLEDB::StrColumn<6593> Field3;  /* name or path, encrypted text */                                  \
    QEB::OLEDB::StrColumn<42> Field4;    /* access, encrypted 2-byte value */                                \
    COLUMN_MAP(Field1, Field2, Field3, Field4)                                                              \
  };
POLICY_RULE_ACCESSOR(CProcessesAccessor, u"USysTable34")
POLICY_RULE_ACCESSOR(CDevicesAccessor, u"USysTable35")
#undef POLICY_RULE_ACCESSOR

// Every device rule with each user of its policy (read only; never requeried).
class CAllDevicesAccessor : public CCryptoViewAccessor<CAllDevicesAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT USysView1.Field2,USysTable35.Field3,USysTable35.Field4 FROM USysTable35,USysView1 WHERE"
      u" USysTable35.Field2=USysView1.Field1";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<6593> userSid;  // USysView1.Field2
  QEB::OLEDB::StrColumn<6593> path;     // USysTable35.Field3
  QEB::OLEDB::StrColumn<42> access;     // USysTable35.Field4
  COLUMN_MAP(userSid, path, access)
};

void SelectSystemPolicy(CString& out, int32_t policyId);
// The rows of the policy with the GUID (Field18 compared with its cipher text).
CString MakeSystemPolicyForPolicySql(const GUID& policy, CFieldCipher& cipher);
// The rows of a user's policy: the policy of the user's group, else the default policy;
// none without a default-policy row.
CString MakeSystemPolicyForUserSql(const CString& sid, CFieldCipher& cipher);
// One UPDATE of the record's set columns (Field2 to Field8) in every row of the policy.
void UpdateSystemPolicyRow(CSystemPolicyAccessor& record, int32_t policyId);
void DeleteSystemPolicy(CSystemPolicyAccessor& record, int32_t policyId);
// Inserts Field2 and the six flags.
void InsertSystemPolicy(CSystemPolicyAccessor& record);
// Every restriction off: Field3 to Field8 := the encrypted 0, status OK.
void ResetSystemPolicyFlags(CSystemPolicyAccessor& record);
// The flags one by one: SetEncryptedIntField3 to SetEncryptedIntField8 (field_setters.h), or
// by switch through its column.
QEB::OLEDB::StrColumn<45>& SwitchColumn(CSystemPolicyAccessor& record, RestrictionSwitch which);
// The six flags of a fetched row: any value but 0 is on. Throws ExceptionCrypto for a flag
// that does not decrypt.
RestrictionSwitches ReadRestrictionSwitches(CSystemPolicyAccessor& row, CFieldCipher& cipher);

// The process (USysTable34) or device (USysTable35) rules of the policy with the GUID, in
// row order, and their number.
enum class PolicyRules { kProcesses, kDevices };
CString SelectPolicyRulesByGuid(PolicyRules rules, const GUID& policy, CFieldCipher& cipher);
int32_t CountPolicyRulesByGuid(PolicyRules rules, const GUID& policy, CSessionWrapper& session, CFieldCipher& cipher);

void SelectPolicyProcesses(CString& out, int32_t policyId);
void DeletePolicyProcesses(CProcessesAccessor& record, int32_t policyId);
// Inserts Field2, Field3 and Field4.
void InsertPolicyProcess(CProcessesAccessor& record);

void SelectPolicyDevices(CString& out, int32_t policyId);
void DeletePolicyDevices(CDevicesAccessor& record, int32_t policyId);
void InsertPolicyDevice(CDevicesAccessor& record);

// The longest process name or device path a rule keeps; every writer cuts longer ones to it.
inline constexpr int kMaxRuleNameChars = 2047;
static_assert(kMaxRuleNameChars <= MaxEncryptedTextChars(6593));

// Field3 := the encrypted name or path, status OK. Callers cut it to their own limit first; a
// text longer than the column holds (MaxEncryptedTextChars(6593)) is refused with
// ExceptionDB(E_INVALIDARG) rather than stored empty.
void SetProcessName(CProcessesAccessor& record, const CString& name);
void SetDevicePath(CDevicesAccessor& record, const CString& path);

// The two rule tables alike, for the writers that replace either kind of rule: the policy's
// rows deleted (DeletePolicyProcesses, DeletePolicyDevices), and one row inserted with every
// column but Field2 (the policy id), Field3 (the name, as SetProcessName or SetDevicePath
// take it) and Field4 (the encrypted 2-byte access) ignored.
void DeletePolicyRules(CProcessesAccessor& record, int32_t policyId);
void DeletePolicyRules(CDevicesAccessor& record, int32_t policyId);
void InsertPolicyRule(OLEDBCryptoRecordTable<CProcessesAccessor>& record, int32_t policyId, const CString& name,
                      int16_t access);
void InsertPolicyRule(OLEDBCryptoRecordTable<CDevicesAccessor>& record, int32_t policyId, const CString& path,
                      int16_t access);

// Empties `out`, then appends one record per device rule and user of its policy, in the order
// of the rows: the user's SID, the path, and the access zero-extended from its 2 bytes. A
// failure throws; the records appended before it stay.
void LoadAllDevices(std::list<DeviceAccessRecord>& out, CSessionWrapper& session, CFieldCipher& cipher);
