/*
 * Checks on a test database how restriction flags, rule lists and the join of device rules with
 * users are stored, read and deleted. Each test has a TestDatabase and session of its own. Rules
 * go in through the setters and insert helpers under test and come back decrypted, while Count and
 * Exec look at the tables, or disturb them, without those helpers. Process and device rules share
 * two templates that take the setter, insert and select as function pointers.
 */
#include "database/system_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

#include "database/sql_values.h"
#include "support/exceptions.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using QEB::OLEDB::DBSTATUS_S_IGNORE;

class SystemLists : public ::testing::Test {
 protected:
  template <class A>
  void AddRule(void (*setText)(A&, const CString&), void (*insert)(A&), int32_t policy, const CString& name,
               int16_t access) {
    OLEDBCryptoRecordTable<A> rule(&session_, &db_.cipher());
    rule.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(rule.Field2, policy);
    // Throws for a name the column cannot hold, so the insert below is then not reached.
    setText(rule, name);
    rule.SetEncryptedShort(access, rule.Field4);
    insert(rule);
  }
  template <class A>
  std::vector<std::pair<CString, int16_t>> Rules(void (*select)(CString&, int32_t), int32_t policy) {
    CString sql;
    select(sql, policy);
    OLEDBCryptoRecordSet<A> rules(&session_, sql.GetString(), &db_.cipher());
    std::vector<std::pair<CString, int16_t>> out;
    for (bool row = rules.MoveFirst(); row; row = rules.MoveNext() == S_OK) {
      out.emplace_back(db_.DecStr(rules.Field3.value), db_.DecShort(rules.Field4.value));
    }
    return out;
  }
  void AddProcess(int32_t policy, const CString& name, int16_t access) {
    AddRule<CProcessesAccessor>(SetProcessName, InsertPolicyProcess, policy, name, access);
  }
  void AddDevice(int32_t policy, const CString& path, int16_t access) {
    AddRule<CDevicesAccessor>(SetDevicePath, InsertPolicyDevice, policy, path, access);
  }

  // Declared before session_, which is opened from it in its initializer and is destroyed first.
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(SystemLists, RestrictionFlagsAreStoredPerColumnAndDeletedPerPolicy) {
  for (const int32_t policy : {1, 2}) {
    OLEDBCryptoRecordTable<CSystemPolicyAccessor> row(&session_, &db_.cipher());
    row.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(row.Field2, policy);
    ResetSystemPolicyFlags(row);
    // One flag that differs from the rest reveals a mix-up of columns; with six equal flags a swap
    // would pass unnoticed.
    if (policy == 1) SetEncryptedIntField7(row, 1);  // "blocksearch" alone
    InsertSystemPolicy(row);
  }
  CString sql;
  SelectSystemPolicy(sql, 1);
  OLEDBCryptoRecordSet<CSystemPolicyAccessor> row(&session_, sql.GetString(), &db_.cipher());
  ASSERT_TRUE(row.MoveFirst());
  EXPECT_EQ(row.Field2.value, 1);
  const CString zero = EncryptedIntText(db_.cipher(), 0), one = EncryptedIntText(db_.cipher(), 1);
  const QEB::OLEDB::StrColumn<45>* flags[] = {&row.Field3, &row.Field4, &row.Field5,
                                              &row.Field6, &row.Field7, &row.Field8};
  // Position i holds Field(i + 3), so i == 4 is Field7, the single flag set for policy 1. Cipher
  // texts can be compared directly because equal values encrypt to equal text here.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ColumnText(*flags[i]), i == 4 ? one : zero) << "Field" << i + 3;

  OLEDBCryptoRecordTable<CSystemPolicyAccessor> table(&session_, &db_.cipher());
  DeleteSystemPolicy(table, 1);
  // No row has policy 99: the call must neither throw nor touch the row of policy 2.
  DeleteSystemPolicy(table, 99);
  EXPECT_EQ(db_.Count("USysTable33"), 1);
  // Together with the total of one above, this shows that the surviving row is the right one.
  EXPECT_EQ(db_.Count("USysTable33 WHERE Field2=2"), 1);
}

TEST_F(SystemLists, RulesAreReadAndDeletedByTheirPolicy) {
  AddProcess(1, u"winword.exe", 1);
  // Cyrillic letters check that a name outside ASCII survives encryption and storage.
  AddProcess(1, u"Процесс.exe", 2);
  AddProcess(2, u"other.exe", 0);
  AddDevice(1, u"/dev/sdb", 2);
  AddDevice(-7, u"/dev/sdc", 1);
  using Rule = std::pair<CString, int16_t>;
  EXPECT_EQ(Rules<CProcessesAccessor>(SelectPolicyProcesses, 1),
            (std::vector<Rule>{{u"winword.exe", 1}, {u"Процесс.exe", 2}}));
  EXPECT_EQ(Rules<CDevicesAccessor>(SelectPolicyDevices, -7), (std::vector<Rule>{{u"/dev/sdc", 1}}))
      << "a negative id keeps its sign";

  OLEDBCryptoRecordTable<CProcessesAccessor> processes(&session_, &db_.cipher());
  DeletePolicyProcesses(processes, 1);
  // A policy without rules, so the count below must still find the one row of policy 2.
  DeletePolicyProcesses(processes, 42);
  EXPECT_EQ(db_.Count("USysTable34"), 1);
  OLEDBCryptoRecordTable<CDevicesAccessor> devices(&session_, &db_.cipher());
  DeletePolicyDevices(devices, -7);
  EXPECT_EQ(Rules<CDevicesAccessor>(SelectPolicyDevices, 1), (std::vector<Rule>{{u"/dev/sdb", 2}}));
  EXPECT_EQ(db_.Count("USysTable35"), 1);
}

TEST_F(SystemLists, ANameTheColumnCannotHoldIsRefusedNotStoredEmpty) {
  // 2462 characters is the longest text whose cipher text fits the column of 6593. The limit for
  // rule names, kMaxRuleNameChars, is lower at 2047, so this tests the column and not that limit.
  const CString longest(u'n', 2462);
  AddProcess(1, longest, 0);
  AddDevice(1, longest, 0);
  using Rule = std::pair<CString, int16_t>;
  EXPECT_EQ(Rules<CProcessesAccessor>(SelectPolicyProcesses, 1), (std::vector<Rule>{{longest, 0}}));
  EXPECT_EQ(Rules<CDevicesAccessor>(SelectPolicyDevices, 1), (std::vector<Rule>{{longest, 0}}));

  // Each case is one character over the limit and names the column that the error text has to
  // mention.
  const struct {
    std::function<void()> add;
    const char16_t* column;
  } cases[] = {{[this] { AddProcess(2, CString(u'n', 2463), 0); }, u"USysTable34.Field3"},
               {[this] { AddDevice(2, CString(u'n', 2463), 0); }, u"USysTable35.Field3"}};
  for (const auto& c : cases) {
    try {
      c.add();
      // Reached only when nothing was thrown. ADD_FAILURE lets the loop go on to the other case,
      // where FAIL would end the test.
      ADD_FAILURE() << CString(c.column);
    } catch (const QEB::OLEDB::ExceptionDB& e) {
      EXPECT_EQ(e.hr, E_INVALIDARG);
      EXPECT_NE(e.text.Find(c.column), -1) << e.text;
      EXPECT_NE(e.text.Find(u"at most 2462 characters"), -1) << e.text;
    }
  }
  // Policy 2 was used for the refused names alone, so a row here would mean that one was stored
  // after all, perhaps with an empty name.
  EXPECT_EQ(db_.Count("USysTable34 WHERE Field2=2") + db_.Count("USysTable35 WHERE Field2=2"), 0);
}

TEST_F(SystemLists, AListReplacedInOneTransactionIsKeptWholeWhenAnInsertFails) {
  AddProcess(1, u"old.exe", 1);
  // Field3 holds cipher text, so the trigger has to compare with the encrypted name. It refuses
  // bad.exe and lets new.exe through.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable34 WHEN NEW.Field3=" + db_.Enc(u"bad.exe") +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  session_.BeginTrans();
  try {
    OLEDBCryptoRecordTable<CProcessesAccessor> rules(&session_, &db_.cipher());
    // By the time the second insert fails, old.exe is deleted and new.exe is written, so the
    // rollback has to undo both.
    DeletePolicyProcesses(rules, 1);
    AddProcess(1, u"new.exe", 1);
    AddProcess(1, u"bad.exe", 1);
    session_.CommitTrans();
    FAIL();
  } catch (const QEB::OLEDB::ExceptionDB&) {
    session_.RollbackTrans();
  }
  using Rule = std::pair<CString, int16_t>;
  EXPECT_EQ(Rules<CProcessesAccessor>(SelectPolicyProcesses, 1), (std::vector<Rule>{{u"old.exe", 1}}));
}

TEST_F(SystemLists, EveryDeviceRuleReachesEachUserOfItsPolicy) {
  const int64_t reached = db_.AddGroup(1);
  const CString sids[] = {u"S-1-5-21-9-9-9-1001", u"S-1-5-21-9-9-9-1002", u"S-1-5-21-9-9-9-1003"};
  for (const CString& sid : sids) db_.AddUser(sid, reached);
  // Two rules of policy 1 and three users make six expected records; the rule of policy 2 finds no
  // user and adds none.
  AddDevice(1, u"/dev/sdb", 2);
  AddDevice(2, u"/dev/sdc", 1);  // a policy that no user has
  AddDevice(1, u"/dev/sdd", -1);
  // The stale entry proves that loading replaces the list and does not append to it.
  std::list<DeviceAccessRecord> records = {{u"stale", u"/stale", 0}};
  LoadAllDevices(records, session_, db_.cipher());
  std::vector<std::tuple<CString, CString, int32_t>> got;
  for (const DeviceAccessRecord& r : records) got.emplace_back(r.account, r.path, r.access);
  // The query has no ORDER BY, so the records are sorted before the comparison. The expected list
  // is built in that same order, by SID and then by path.
  std::sort(got.begin(), got.end());
  std::vector<std::tuple<CString, CString, int32_t>> expected;
  for (const CString& sid : sids) {
    expected.emplace_back(sid, u"/dev/sdb", 2);
    expected.emplace_back(sid, u"/dev/sdd", 0xFFFF);  // the 2-byte value zero-extended
  }
  EXPECT_EQ(got, expected);

  db_.Exec("UPDATE USysTable35 SET Field4='not cipher text' WHERE Field3=" + db_.Enc(u"/dev/sdd"));
  EXPECT_THROW(LoadAllDevices(records, session_, db_.cipher()), QEB::ExceptionCrypto);
  // The list is emptied on entry, so what is left was read by the failed call itself, before it
  // met the first broken access value.
  EXPECT_FALSE(records.empty()) << "the records read before the failure stay";
  db_.Exec("DELETE FROM USysTable35");
  // Without device rules the join gives no rows, and the list stays as empty as the load made it.
  LoadAllDevices(records, session_, db_.cipher());
  EXPECT_TRUE(records.empty());
}

}  // namespace
