/*
 * Tests the switches, the synchronisation with the registry, construction and concurrent use of
 * SystemProperty through its COM faces. The table kSwitches drives most of them: it ties a setter
 * and getter to a column of USysTable33 and to the registry values expected in a user's hive.
 * Tests change the database behind the object's back, call it, and then compare the stored rows,
 * the hives under HKEY_USERS and the new event-log entries. The event-log switch counts for
 * objects made after it is set, so tests that read entries make a new object first.
 */
#include "systemproperty/system_property.h"

#include <gtest/gtest.h>

#include <thread>

#include "database/system_lists.h"
#include "platform/event_log.h"
#include "platform/record_info.h"
#include "support/database_settings.h"
#include "support/product_key.h"
#include "systemproperty/system_property_fixture.h"
#include "systemproperty/user_hives.h"

namespace {

using namespace system_property_testing;

// The key paths are relative to a hive's root; Value and KeyExists put the hive's name in front.
constexpr const char16_t* kSystem = u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char16_t* kExplorer = u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char16_t* kWindowsSystem = u"Software\\Policies\\Microsoft\\Windows\\System";

// A registry value that a switch leaves in a user's hive while it is on; off means that the value
// is missing, not that it is 0.
struct ExpectedValue {
  const char16_t* key;
  const char16_t* name;
  DWORD data;
};

// The accessors are member pointers, so one loop can put all six switches through the same steps.
struct SwitchCase {
  const char* name;
  HRESULT (ISystemProperty::*set)(GUID, VARIANT_BOOL);
  HRESULT (ISystemProperty::*get)(GUID, VARIANT_BOOL*);
  int column;  // of USysTable33
  std::vector<ExpectedValue> values;
};

// The order is that of the columns, and other code here relies on it: entry i belongs to column i
// + 3, Held answers in this order, and the default-policy test takes entry 2 as the control panel.
// The data is not 1 throughout: two values are 2. The entries hold 1+1+1+2+4+2 = 11 values.
const SwitchCase kSwitches[] = {
    {"task manager", &ISystemProperty::BlockTaskManager, &ISystemProperty::GetBlockTaskManager, 3,
     {{kSystem, u"DisableTaskMgr", 1}}},
    {"registry editor", &ISystemProperty::BlockRegistryEditor, &ISystemProperty::GetBlockRegistryEditor, 4,
     {{kSystem, u"DisableRegistryTools", 2}}},
    {"control panel", &ISystemProperty::BlockControlPanel, &ISystemProperty::GetBlockControlPanel, 5,
     {{kExplorer, u"NoControlPanel", 1}}},
    {"run program", &ISystemProperty::BlockRunProgram, &ISystemProperty::GetBlockRunProgram, 6,
     {{kWindowsSystem, u"DisableCMD", 2}, {kExplorer, u"NoRun", 1}}},
    {"search", &ISystemProperty::BlockStartSearch, &ISystemProperty::GetBlockStartSearch, 7,
     {{kExplorer, u"NoFind", 1},
      {kExplorer, u"NoSearchFilesInStartMenu", 1},
      {kExplorer, u"NoSearchProgramsInStartMenu", 1},
      {kExplorer, u"NoSearchInternetInStartMenu", 1}}},
    {"network", &ISystemProperty::BlockNetwork, &ISystemProperty::GetBlockNetwork, 8,
     {{kExplorer, u"NoStartMenuNetworkPlaces", 1}, {kExplorer, u"NoNetworkConnections", 1}}},
};

class Switches : public SystemPropertyTest {
 protected:
  // The six stored switches of the policy's row, decrypted.
  std::vector<int32_t> StoredSwitches(int64_t policy) {
    const std::vector<std::string> row = db_.StoredRow("USysTable33 WHERE Field2=" + std::to_string(policy));
    std::vector<int32_t> on;
    // Index 2 is Field3, the first switch, so column n of the table lands at index n - 3 of the
    // result: the network switch, column 8, at index 5.
    for (size_t c = 2; c < row.size(); ++c) on.push_back(db_.DecInt(row[c].c_str()));
    return on;
  }
  void ExpectValues(const CString& hive, const SwitchCase& c, bool present) {
    // An absent value must be gone: one left behind with data 0 fails the second branch.
    for (const ExpectedValue& v : c.values) {
      SCOPED_TRACE(hive.ToUtf8() + " " + CString(v.name).ToUtf8());
      if (present) {
        EXPECT_EQ(Value(hive, v.key, v.name), v.data);
      } else {
        EXPECT_EQ(Value(hive, v.key, v.name), std::nullopt);
      }
    }
  }
};

TEST_F(Switches, EachSwitchKeepsItsColumnAndTheValuesOfThePolicysUsersOnly) {
  const GUID policy = Guid(grouped_);
  for (const SwitchCase& c : kSwitches) {
    SCOPED_TRACE(c.name);
    // Without this the row made for the previous switch would still be there, and neither the
    // refusal below nor the making of the row would be tested.
    db_.Exec("DELETE FROM USysTable33");
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that writes its result
    // before failing is noticed.
    VARIANT_BOOL got = 7;
    EXPECT_EQ(((*object_).*c.get)(policy, &got), E_INVALIDARG) << "no row yet";
    EXPECT_EQ(got, 7);

    ASSERT_EQ(((*object_).*c.set)(policy, VARIANT_TRUE), S_OK);
    std::vector<int32_t> expected(6, 0);
    expected[c.column - 3] = 1;
    EXPECT_EQ(StoredSwitches(grouped_), expected) << "the first call makes the row, the others off";
    for (const SwitchCase& other : kSwitches) {
      ASSERT_EQ(((*object_).*other.get)(policy, &got), S_OK);
      // Both loops walk the same array by reference, so equal addresses mean the same switch.
      EXPECT_EQ(got, &other == &c ? VARIANT_TRUE : VARIANT_FALSE) << other.name;
    }
    // Both members of the group get the values, while the user in no group and the hives that are
    // no user's stay as they were.
    for (const char16_t* member : {kFirstMember, kSecondMember}) ExpectValues(member, c, true);
    ExpectValues(kLoner, c, false);
    for (const char16_t* hive : kOtherHives) ExpectValues(hive, c, false);

    // A C-style TRUE is off; on and off again change the one column of the one row.
    const std::vector<std::string> on = db_.StoredRow("USysTable33");
    ASSERT_EQ(((*object_).*c.set)(policy, 1), S_OK);
    // The rows are compared as stored, so the five other switches must keep their very ciphertext,
    // not just their meaning.
    EXPECT_EQ(testing_support::ChangedColumns(on, db_.StoredRow("USysTable33")), std::vector<int>{c.column});
    for (const char16_t* member : {kFirstMember, kSecondMember}) ExpectValues(member, c, false);
    // On once more, so that the VARIANT_FALSE that follows has values to remove.
    ASSERT_EQ(((*object_).*c.set)(policy, VARIANT_TRUE), S_OK);
    ExpectValues(kFirstMember, c, true);
    ASSERT_EQ(((*object_).*c.set)(policy, VARIANT_FALSE), S_OK);
    ExpectValues(kFirstMember, c, false);
    EXPECT_EQ(db_.Count("USysTable33"), 1);
    ASSERT_EQ(((*object_).*c.get)(policy, &got), S_OK);
    EXPECT_EQ(got, VARIANT_FALSE);
  }
}

// Setters and getters refuse an unknown policy differently: DB_E_NOTFOUND from the setter, which
// must find a policy to store under, and E_INVALIDARG from the getter, with its result untouched.
TEST_F(Switches, AGuidThatNoPolicyHasStoresNothing) {
  GUID unknown{};
  CoCreateGuid(&unknown);
  // GUID_NULL is tried beside a random GUID because it could pass for a default or empty id.
  for (const GUID& policy : {unknown, GUID_NULL}) {
    for (const SwitchCase& c : kSwitches) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(((*object_).*c.set)(policy, VARIANT_TRUE), DB_E_NOTFOUND);
      VARIANT_BOOL got = 7;
      EXPECT_EQ(((*object_).*c.get)(policy, &got), E_INVALIDARG);
      EXPECT_EQ(got, 7);
    }
  }
  EXPECT_EQ(db_.Count("USysTable33"), 0) << "never a row of policy 0";
  // This policy exists but has no row, which alone would give E_INVALIDARG; E_POINTER shows that
  // the null pointer is looked at first.
  EXPECT_EQ(object_->GetBlockNetwork(Guid(grouped_), nullptr), E_POINTER);
}

TEST_F(Switches, TheDefaultPolicyOfNoGroupReachesEveryLoadedUserHive) {
  // A user SID of 47 characters is a user's hive; one of 48 is taken for a classes hive.
  const CString longest(u"S-1-5-21-1111111111-2222222222-3333333333-12345");
  const CString tooLong(u"S-1-5-21-1111111111-2222222222-3333333333-123456");
  ASSERT_EQ(longest.GetLength(), 47);
  LoadHive(longest);
  LoadHive(tooLong);
  // The prefix of a user hive's name is matched by case, so this lower-case one must be passed
  // over.
  LoadHive(u"s-1-5-21-10-20-30-1004");
  ASSERT_EQ(object_->BlockControlPanel(Guid(byDefault_), VARIANT_TRUE), S_OK);
  const SwitchCase& panel = kSwitches[2];
  // The two group members are reached as well: the default policy's switch goes by loaded hives
  // and does not ask which policy a user has.
  for (const CString& hive : {CString(kFirstMember), CString(kSecondMember), CString(kLoner), longest}) {
    ExpectValues(hive, panel, true);
  }
  for (const CString& hive : {tooLong, CString(u"s-1-5-21-10-20-30-1004")}) ExpectValues(hive, panel, false);
  // Checking for the key itself is stricter than checking the value: nothing may even have been
  // created there.
  for (const char16_t* hive : kOtherHives) EXPECT_FALSE(KeyExists(hive, kExplorer)) << CString(hive).ToUtf8();
}

TEST_F(Switches, APolicyOfNoGroupThatIsNotTheDefaultChangesOnlyTheDatabase) {
  // The run switch writes under two keys, so both can be checked for absence below.
  ASSERT_EQ(object_->BlockRunProgram(Guid(nobodys_), VARIANT_TRUE), S_OK);
  EXPECT_EQ(db_.Count("USysTable33 WHERE Field2=" + std::to_string(nobodys_)), 1);
  for (const char16_t* hive : {kFirstMember, kSecondMember, kLoner}) {
    EXPECT_FALSE(KeyExists(hive, kWindowsSystem));
    EXPECT_FALSE(KeyExists(hive, kExplorer));
  }
}

TEST_F(Switches, SwitchingOffNeverCreatesAKey) {
  ASSERT_EQ(object_->BlockNetwork(Guid(grouped_), VARIANT_FALSE), S_OK);
  // The setter has stored a row with six zeros, so this call takes the other route to the hives,
  // from the row, and must not create keys either.
  ASSERT_EQ(object_->SynchronizeToRegistry(Guid(grouped_)), S_OK);
  for (const char16_t* hive : {kFirstMember, kSecondMember}) {
    for (const char16_t* key : {kSystem, kExplorer, kWindowsSystem}) EXPECT_FALSE(KeyExists(hive, key));
  }
}

// Calls by late binding: the policy travels as a GUID record in a VARIANT, and a getter's out
// parameter comes back as the call's result.
TEST_F(Switches, TheDispatchHalfServesTheSwitchesByTheirDispids) {
  const GUID policy = Guid(grouped_);
  GUID data = policy;
  IRecordInfo* info = nullptr;
  ASSERT_EQ(GetRecordInfoFromDescription(kGuidRecord, &info), S_OK);
  const ComPtr<IRecordInfo> guidInfo = ComPtr<IRecordInfo>::Adopt(info);
  // DISPPARAMS holds arguments last to first, so the policy, the first parameter, is args[1] and
  // the flag is args[0]. Both point to or hold data of this function, so nothing is cleared
  // afterwards.
  VARIANT args[2];
  VariantInit(&args[1]);
  args[1].vt = VT_RECORD;
  args[1].brecVal.pvRecord = &data;
  args[1].brecVal.pRecInfo = guidInfo.get();
  VariantInit(&args[0]);
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_TRUE;
  DISPPARAMS set{args, nullptr, 2, 0};
  // Dispids count the interface's methods from 0x60020000: offset 1 is BlockRegistryEditor. The
  // six setters take offsets 0 to 5.
  ASSERT_EQ(object_->Invoke(0x60020001, IID_NULL, 0, DISPATCH_METHOD, &set, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Value(kFirstMember, kSystem, u"DisableRegistryTools"), 2u);
  // The getter takes the policy alone, so the one-element list starts at args[1].
  DISPPARAMS get{&args[1], nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  // Offset 7 is the second of the getters, which start at 6.
  ASSERT_EQ(object_->Invoke(0x60020007, IID_NULL, 0, DISPATCH_METHOD, &get, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  char16_t name[] = u"UnblockAll";
  char16_t* names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  // Twelve switch methods and three synchronising ones come before UnblockAll, which gives offset
  // 15, 0xF.
  EXPECT_EQ(id, 0x6002000F);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(object_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Value(kFirstMember, kSystem, u"DisableRegistryTools"), std::nullopt);
}

class Synchronisation : public SystemPropertyTest {
 protected:
  // A stored row with the switches in column order, as any writer may have left them.
  void StoreRow(int64_t policy, std::initializer_list<int32_t> switches) {
    // Builds ",a,b,..." with a leading comma because it is appended straight after the policy's
    // id. Six switches are needed to match the column list below.
    std::string values;
    for (int32_t s : switches) values += "," + db_.EncInt(s);
    db_.Exec("DELETE FROM USysTable33 WHERE Field2=" + std::to_string(policy));
    db_.Exec("INSERT INTO USysTable33 (Field2,Field3,Field4,Field5,Field6,Field7,Field8) VALUES(" +
             std::to_string(policy) + values + ")");
  }
  // Which of the first value of each switch the hive holds, in column order.
  std::vector<bool> Held(const CString& hive) {
    std::vector<bool> held;
    for (const SwitchCase& c : kSwitches) {
      bool all = true, none = true;
      for (const ExpectedValue& v : c.values) {
        // A missing value and one with other data both count as not held.
        const bool here = Value(hive, v.key, v.name) == v.data;
        all = all && here;
        none = none && !here;
      }
      // A switch with some of its values present and others missing fails here, so the answer
      // below stands for the whole switch.
      EXPECT_TRUE(all || none) << c.name << ": the values of a switch go together";
      held.push_back(all);
    }
    return held;
  }
  static std::vector<bool> None() { return std::vector<bool>(6, false); }
};

TEST_F(Synchronisation, AUserGetsItsPolicysRowOnlyWhileTheFilterIsActive) {
  // Any value but 0 is on.
  StoreRow(grouped_, {1, 0, -1, 2, 0, 0xFFFF});
  const std::vector<bool> rowOn = {true, false, true, true, false, true};
  CComBSTR member(kFirstMember);
  ASSERT_EQ(object_->SynchronizeUserToRegistry(member), S_OK);
  EXPECT_EQ(Held(kFirstMember), rowOn);
  EXPECT_EQ(Held(kSecondMember), None()) << "only the user named";

  // A round first applies the row under Active, so that there is something to lift, then changes
  // the status and synchronises the same object again. The object is not remade: a status kept
  // from an earlier call would fail this.
  for (int32_t status : {Disable, Stop, Pause}) {
    ASSERT_EQ(object_->SynchronizeUserToRegistry(member), S_OK);
    SetFilterStatus(status);
    ASSERT_EQ(object_->SynchronizeUserToRegistry(member), S_OK);
    EXPECT_EQ(Held(kFirstMember), None()) << status;
    SetFilterStatus(Active);
  }
  // ReadSystemSwitch answers 0 without a row, and that must not count as Active.
  db_.Exec("DELETE FROM USysTable1");
  ASSERT_EQ(object_->BlockTaskManager(Guid(grouped_), VARIANT_TRUE), S_OK);
  ASSERT_EQ(object_->SynchronizeUserToRegistry(member), S_OK);
  EXPECT_EQ(Held(kFirstMember), None()) << "no settings row: the filter is not active";
}

TEST_F(Synchronisation, AUserInNoGroupFollowsTheDefaultPolicy) {
  // This user belongs to no group, so the row that counts is the default policy's.
  CComBSTR loner(kLoner);
  StoreRow(byDefault_, {0, 1, 0, 0, 0, 0});
  ASSERT_EQ(object_->SynchronizeUserToRegistry(loner), S_OK);
  EXPECT_EQ(Held(kLoner), (std::vector<bool>{false, true, false, false, false, false}));
  db_.Exec("DELETE FROM USysTable33");
  // With no row left, synchronising must remove what the previous call wrote instead of leaving
  // the hive alone.
  ASSERT_EQ(object_->SynchronizeUserToRegistry(loner), S_OK);
  EXPECT_EQ(Held(kLoner), None()) << "a policy without a row lifts everything";
}

TEST_F(Synchronisation, NamesOfNoLoadedUserHiveTouchNothingAndOtherHivesAreRefused) {
  StoreRow(grouped_, {1, 1, 1, 1, 1, 1});
  StoreRow(byDefault_, {1, 1, 1, 1, 1, 1});
  // Fills the members' hives first, so that a name wrongly taken for a user would visibly lose its
  // values under the status set below.
  ASSERT_EQ(object_->SynchronizeToRegistry(Guid(grouped_)), S_OK);
  const std::vector<bool> all(6, true);
  ASSERT_EQ(Held(kFirstMember), all);
  // The NUL is inside the BSTR's counted length. Read as a C string the name is ".DEFAULT", which
  // is refused although a real member's SID follows.
  const std::u16string withNul = std::u16string(u".DEFAULT") + u'\0' + kFirstMember;
  const std::vector<std::u16string> hostile = {
      u".DEFAULT", u"S-1-5-18", u"S-1-5-21-10-20-30-1001\\Software\\Classes",
      u"S-1-5-21-10-20-30-1001_Classes", withNul,
  };
  SetFilterStatus(Stop);  // which would lift everything of a user it accepted
  for (const std::u16string& usid : hostile) {
    CComBSTR text(usid);
    EXPECT_EQ(object_->SynchronizeUserToRegistry(text), E_INVALIDARG) << CString(usid).ToUtf8();
  }
  // No hive to write: a user's that is not loaded, or none at all.
  const std::u16string withoutHive[] = {u"S-1-5-21-10-20-30-1999", u"", std::u16string(1, u'\0') + kFirstMember};
  for (const std::u16string& usid : withoutHive) {
    CComBSTR text(usid);
    EXPECT_EQ(object_->SynchronizeUserToRegistry(text), S_OK) << CString(usid).ToUtf8();
  }
  // A null BSTR stands for the empty string by COM convention.
  EXPECT_EQ(object_->SynchronizeUserToRegistry(nullptr), S_OK);
  EXPECT_EQ(Held(kFirstMember), all);
  for (const char16_t* hive : kOtherHives) {
    for (const char16_t* key : {kSystem, kExplorer, kWindowsSystem}) EXPECT_FALSE(KeyExists(hive, key));
  }
  // Naming a user whose hive is not loaded must not make a hive of that name.
  EXPECT_FALSE(KeyExists(u"S-1-5-21-10-20-30-1999", kSystem));
}

// In contrast to the calls for users, synchronising a policy does not ask for the filter status.
TEST_F(Synchronisation, APolicysRowIsAppliedWhateverTheFilterStatus) {
  for (int32_t status : {Disable, Stop, Pause}) {
    SetFilterStatus(status);
    StoreRow(grouped_, {0, 0, 0, 0, 0, 1});
    ASSERT_EQ(object_->SynchronizeToRegistry(Guid(grouped_)), S_OK);
    // The second member is checked, so the call must have gone past the first user of the group.
    EXPECT_EQ(Held(kSecondMember), (std::vector<bool>{false, false, false, false, false, true}));
    db_.Exec("DELETE FROM USysTable33");
    ASSERT_EQ(object_->SynchronizeToRegistry(Guid(grouped_)), S_OK);
    EXPECT_EQ(Held(kSecondMember), None()) << "no row: all eleven values lifted";
  }
  // A policy that reaches nobody and has no row is no error.
  EXPECT_EQ(object_->SynchronizeToRegistry(Guid(nobodys_)), S_OK);
}

TEST_F(Synchronisation, EveryLoadedUserFollowsItsOwnPolicy) {
  // The two policies turn on different switches, so a user given the wrong policy's row shows at
  // once.
  StoreRow(grouped_, {1, 0, 0, 0, 0, 0});
  StoreRow(byDefault_, {0, 0, 1, 0, 0, 0});
  ASSERT_EQ(object_->SynchronizeAllUserToRegistry(), S_OK);
  for (const char16_t* member : {kFirstMember, kSecondMember}) {
    EXPECT_EQ(Held(member), (std::vector<bool>{true, false, false, false, false, false}));
  }
  EXPECT_EQ(Held(kLoner), (std::vector<bool>{false, false, true, false, false, false}));
  // The same call under another status must lift what it has just applied, from the default
  // policy's user too.
  SetFilterStatus(Pause);
  ASSERT_EQ(object_->SynchronizeAllUserToRegistry(), S_OK);
  for (const char16_t* user : {kFirstMember, kSecondMember, kLoner}) EXPECT_EQ(Held(user), None());
}

TEST_F(Synchronisation, AFailureHalfWayNamesTheUsersAlreadyChanged) {
  LogErrors();
  // SetUp's object was made before the event-log switch was set, so a new one replaces it.
  object_ = NewObject();
  StoreRow(grouped_, {1, 0, 0, 0, 0, 0});
  StoreRow(byDefault_, {0, 0, 0, 0, 0, 0});
  // Field5 is no longer ciphertext, so reading the default policy's row throws, while the members'
  // policy stays readable.
  db_.Exec("UPDATE USysTable33 SET Field5='damaged' WHERE Field2=" + std::to_string(byDefault_));
  // Takes the last entry's id, or 0 for an empty log, so that what earlier tests wrote is left out
  // of the count.
  const int64_t before = ReadEventLog().empty() ? 0 : ReadEventLog().back().id;
  // The members' hives sort before the loner's, whose policy's row does not decrypt.
  EXPECT_EQ(object_->SynchronizeAllUserToRegistry(), E_FAIL);
  // Registry writes lie outside the database transaction: the rollback does not take back what the
  // members already got, which is why the entry has to name them.
  EXPECT_EQ(Held(kFirstMember)[0], true);
  EXPECT_EQ(Held(kLoner), None());
  const std::vector<EventLogRecord> entries = ReadEventLog(before);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, u"Divivoze");
  // The prefix ends in ": ", so the list follows with no ". " between. The cipher error's own text
  // is left out, as this method reports under kComErrorOnly.
  EXPECT_EQ(entries[0].message,
            u"Ошибка синхронизации с реестром: Уже изменены пользователи: S-1-5-21-10-20-30-1001, "
            u"S-1-5-21-10-20-30-1002");
}

TEST_F(Synchronisation, UnblockAllLiftsEveryHiveAndClearsEveryPolicy) {
  StoreRow(grouped_, {1, 1, 1, 1, 1, 1});
  StoreRow(byDefault_, {1, 0, 1, 0, 1, 0});
  ASSERT_EQ(object_->SynchronizeAllUserToRegistry(), S_OK);
  // The rows are kept and set to zero, as the next loop checks.
  ASSERT_EQ(object_->UnblockAll(), S_OK);
  for (const char16_t* user : {kFirstMember, kSecondMember, kLoner}) EXPECT_EQ(Held(user), None());
  for (int64_t policy : {grouped_, byDefault_}) {
    const std::vector<std::string> row = db_.StoredRow("USysTable33 WHERE Field2=" + std::to_string(policy));
    // Eight fields are Field1, the policy's id and six switches; index c holds Field c + 1, hence
    // the start at 2.
    ASSERT_EQ(row.size(), 8u);
    for (size_t c = 2; c < 8; ++c) EXPECT_EQ(db_.DecInt(row[c].c_str()), 0) << "Field" << c + 1;
  }
  db_.Exec("DELETE FROM USysTable33");
  EXPECT_EQ(object_->UnblockAll(), S_OK) << "an empty table commits an empty change";
}

TEST_F(Synchronisation, UnblockAllFailingHalfWayChangesNothing) {
  LogErrors();
  object_ = NewObject();
  StoreRow(grouped_, {1, 1, 1, 1, 1, 1});
  StoreRow(byDefault_, {1, 1, 1, 1, 1, 1});
  // Both policies are in force before the failure, so a hive that loses a value too early can be
  // seen.
  ASSERT_EQ(object_->SynchronizeAllUserToRegistry(), S_OK);
  const std::vector<std::string> rowBefore = db_.StoredRow("USysTable33 WHERE Field2=" + std::to_string(grouped_));
  // The second policy's row refuses the update.
  db_.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON USysTable33 WHEN OLD.Field2=" + std::to_string(grouped_) +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const int64_t before = ReadEventLog().empty() ? 0 : ReadEventLog().back().id;
  // The trigger aborts the statement inside the database, a failure that the object cannot foresee
  // from its own checks.
  EXPECT_TRUE(FAILED(object_->UnblockAll()));
  EXPECT_EQ(db_.StoredRow("USysTable33 WHERE Field2=" + std::to_string(grouped_)), rowBefore);
  const std::vector<std::string> defaults = db_.StoredRow("USysTable33 WHERE Field2=" + std::to_string(byDefault_));
  EXPECT_EQ(db_.DecInt(defaults[2].c_str()), 1) << "the first policy's update was rolled back";
  const std::vector<bool> all(6, true);
  // The hives must still hold everything: registry changes cannot be rolled back, so they may not
  // come before the database change has succeeded.
  for (const char16_t* user : {kFirstMember, kSecondMember, kLoner}) EXPECT_EQ(Held(user), all);
  const std::vector<EventLogRecord> entries = ReadEventLog(before);
  ASSERT_EQ(entries.size(), 1u);
  // No user had been changed, so no list follows the prefix, and the database error's text is left
  // out.
  EXPECT_EQ(entries[0].message, u"Ошибка UnblockAll: ");
}

// A name passes with as few as two numbers after S-1-5-21. Bare S-1-5-21, a leading zero, a
// lower-case s, a suffix or a subkey path rule it out, as do the service accounts S-1-5-18 to
// S-1-5-20.
TEST(UserHives, OnlyUserAccountHivesAreUserHives) {
  for (const char16_t* name : {u"S-1-5-21-10-20-30-1001", u"S-1-5-21-1-2"}) {
    EXPECT_TRUE(IsUserHiveName(name)) << CString(name).ToUtf8();
  }
  for (const char16_t* name : {u".DEFAULT", u"S-1-5-18", u"S-1-5-19", u"S-1-5-20", u"S-1-5-21", u"s-1-5-21-1-2",
                               u"S-1-5-21-1-2_Classes", u"S-1-5-21-1-2\\Software", u"S-1-5-21-01-2", u""}) {
    EXPECT_FALSE(IsUserHiveName(name)) << CString(name).ToUtf8();
  }
}

// Has no ready object, unlike the other fixtures, because these tests must prepare the database or
// its path before construction.
class Construction : public ::testing::Test {
 protected:
  testing_support::TestDatabase db_;
};

TEST_F(Construction, ErrorsAreLoggedOnlyWhenTheSettingsRowSaysSo) {
  db_.AddSettingsRow(2);
  ComPtr<ISystemProperty> quiet = NewSystemProperty();
  const int64_t before = ReadEventLog().empty() ? 0 : ReadEventLog().back().id;
  // The six switch fields hold plain 'x', which does not decrypt, so reading this row fails for
  // certain.
  db_.Exec("INSERT INTO USysTable33 (Field2,Field3,Field4,Field5,Field6,Field7,Field8) VALUES(1,'x','x','x','x',"
           "'x','x')");
  // Gives that row its policy: id 1 with the GUID encrypted in Field18. Without it the getter
  // would stop at E_INVALIDARG and not reach the damaged row.
  db_.Exec("INSERT INTO USysTable4 (Field1,Field18) VALUES(1," + db_.Enc(u"{00000000-0000-0000-0000-000000000001}") +
           ")");
  constexpr GUID kOne = MakeGuid("00000000-0000-0000-0000-000000000001");
  VARIANT_BOOL got = 0;
  // The caller gets the failure whether or not errors are logged; the switch decides about the
  // entry alone.
  EXPECT_EQ(quiet->GetBlockTaskManager(kOne, &got), E_FAIL);
  EXPECT_TRUE(ReadEventLog(before).empty());
  db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
  // A second object is needed, since the first was opened while the switch was off.
  ComPtr<ISystemProperty> loud = NewSystemProperty();
  EXPECT_EQ(loud->GetBlockTaskManager(kOne, &got), E_FAIL);
  const std::vector<EventLogRecord> entries = ReadEventLog(before);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, u"Ошибка блокировки менеджера задач: ") << "the prefix alone for a cipher error";
  EXPECT_EQ(entries[0].userSid, GetCurrentUserSid().ToString());
}

TEST_F(Construction, ADatabaseThatDoesNotOpenFailsTheObjectWithOneForcedEntry) {
  ASSERT_TRUE(WriteProductRegString(kDbValueName, u"/nonexistent/policy.db"));
  // FinalConstruct loads settings only while there is no key material, so the new path has to be
  // loaded into the process's store by hand.
  ASSERT_TRUE(testing_support::Objects().databaseSettings.Load());
  const int64_t before = ReadEventLog().empty() ? 0 : ReadEventLog().back().id;
  ISystemProperty* object = nullptr;
  EXPECT_TRUE(FAILED(CreateComObject<CSystemProperty>(IID_ISystemProperty, reinterpret_cast<void**>(&object),
                                                      testing_support::Services())));
  EXPECT_EQ(object, nullptr);
  const std::vector<EventLogRecord> entries = ReadEventLog(before);
  // The database that holds the event-log switch never opened, yet one entry must be there.
  ASSERT_EQ(entries.size(), 1u);
  // FinalConstruct's own prefix is missing from the text, so this entry was not made by
  // ReportFailure.
  EXPECT_EQ(entries[0].message, u"Невозможно подключится к базе данных");
  EXPECT_EQ(entries[0].source, u"Divivoze");
}

class Concurrency : public SystemPropertyTest {};

// Eight threads share one object, and so its session and cipher, but each has its own policy,
// group, user and hive. The outcome is therefore known beforehand, and anything else means that
// calls got mixed up.
TEST_F(Concurrency, ManyThreadsOnOneObjectLeaveWhatOneThreadWould) {
  constexpr int kThreads = 8, kRounds = 12;
  const int64_t action = db_.AddAction(true, false);
  std::vector<GUID> policies;
  std::vector<CString> users;
  for (int t = 0; t < kThreads; ++t) {
    const int64_t policy = db_.AddPolicy(action, action, action);
    policies.push_back(Guid(policy));
    users.push_back(CString::FromUtf8("S-1-5-21-7-7-7-" + std::to_string(2000 + t)));
    db_.AddUser(users.back(), db_.AddGroup(policy));
    LoadHive(users.back());
  }
  IProccesses* rules = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IProccesses, reinterpret_cast<void**>(&rules)), S_OK);
  const ComPtr<IProccesses> processes = ComPtr<IProccesses>::Adopt(rules);
  IRecordInfo* info = nullptr;
  ASSERT_EQ(GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, GUID_LIST_PROCESSES, &info), S_OK);
  const ComPtr<IRecordInfo> recordInfo = ComPtr<IRecordInfo>::Adopt(info);

  std::vector<std::thread> threads;
  // A thread counts in its own element and nothing reads them before the joins, so the vector
  // needs no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      // With eight threads and six switches, threads 6 and 7 repeat the first two, on policies of
      // their own.
      const SwitchCase& c = kSwitches[t % 6];
      CComBSTR user(users[t].str());
      for (int round = 0; round < kRounds; ++round) {
        // Rounds run from 0 to 11, and 11 is odd.
        const bool on = round % 2 == 1;  // the last round leaves it on
        if (((*object_).*c.set)(policies[t], on ? VARIANT_TRUE : VARIANT_FALSE) != S_OK) ++failures[t];
        VARIANT_BOOL got = 7;
        if (((*object_).*c.get)(policies[t], &got) != S_OK || got != (on ? VARIANT_TRUE : VARIANT_FALSE)) ++failures[t];
        // The record info tells the array the layout of LIST_PROCESSES and lets SafeArrayDestroy
        // free the strings put into it.
        SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, 2, recordInfo.get());
        auto* items = static_cast<LIST_PROCESSES*>(array->pvData);
        for (int i = 0; i < 2; ++i) {
          items[i].m_access = static_cast<ProcessesAccess>(i);
          items[i].m_name = SysAllocString(CString::FromUtf8("p" + std::to_string(t) + "-" + std::to_string(round) +
                                                             "-" + std::to_string(i)).GetString());
        }
        if (processes->PutProcesses(2, array, policies[t]) != S_OK) ++failures[t];
        SafeArrayDestroy(array);
        // The filter is active, so this writes the stored row to the hive again and must agree
        // with what the setter left.
        if (object_->SynchronizeUserToRegistry(user) != S_OK) ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], 0);
    const SwitchCase& c = kSwitches[t % 6];
    VARIANT_BOOL got = 0;
    ASSERT_EQ(((*object_).*c.get)(policies[t], &got), S_OK);
    EXPECT_EQ(got, VARIANT_TRUE);
    for (const ExpectedValue& v : c.values) EXPECT_EQ(Value(users[t], v.key, v.name), v.data);
    LIST_PROCESSES read[3] = {};
    // Passes the room in the array in and gets the number of rules back; one slot more than needed
    // would show a surplus rule.
    INT n = 3;
    ASSERT_EQ(processes->GetProcesses(policies[t], &n, read), S_OK);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < 2; ++i) {
      // Names carry thread, round and index, such as "p3-11-0": those of round 11 must be left,
      // since PutProcesses replaces the policy's earlier rules.
      EXPECT_EQ(BstrText(read[i].m_name).ToUtf8(), "p" + std::to_string(t) + "-" + std::to_string(kRounds - 1) + "-" +
                                                       std::to_string(i));
      // The strings handed out belong to the caller.
      SysFreeString(read[i].m_name);
    }
  }
  // One switch row per policy and two rules per policy, 8 and 16 in all: twelve rounds left no
  // duplicates and no remains.
  EXPECT_EQ(db_.Count("USysTable33"), kThreads);
  EXPECT_EQ(db_.Count("USysTable34"), 2 * kThreads);
}

}  // namespace
