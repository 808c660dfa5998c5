/*
 * Runs whole passes of UpdateDeviceAccess on character device nodes made in a temporary folder and
 * checks the outcome from three sides: the nodes' access lists, the lists in DeviceAccessPass, and
 * the number of rows in device_rules.db. The fixture links one policy to the account nobody
 * through a group, so a rule of that policy concerns this one account. A typical test stores
 * rules, runs a pass, deletes the rule rows or changes the folder, and runs another pass. The
 * second pass then has only the record to tell it what to give back.
 */
#include "database/device_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "database/sql_values.h"
#include "database/system_lists.h"
#include "platform/account.h"
#include "platform/state_folder.h"
#include "support/exceptions.h"
#include "testing/access_lists.h"
#include "testing/database_fixture.h"
#include "testing/temp_folder.h"

namespace {

using QEB::OLEDB::DBSTATUS_S_IGNORE;
using testing_support::AclText;
using testing_support::SetAclText;
using testing_support::TempFolder;
using testing_support::TestDatabase;

// The uid that the access list texts below show as u:65534.
constexpr uid_t kNobody = 65534;

// A policy whose group holds the account nobody, and device nodes made in a temporary folder.
class DeviceAccess : public ::testing::Test {
 protected:
  // The nodes must exist before the access list check, which reads one of them. A skip here leaves
  // the test body unrun, so the tests may take root rights and POSIX access lists for granted.
  void SetUp() override {
    if (testing_support::RootOnlyParent().empty()) {
      GTEST_SKIP() << "device nodes are made by root only, in folders root alone may change";
    }
    for (const char* name : {"first", "second"}) {
      const std::string path = folder_.File(name);
      ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << path;
    }
    if (AclText(Node("first")) == "<unreadable>") GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
    const int64_t action = db_.AddAction(true, false);
    policy_ = static_cast<int32_t>(db_.AddPolicy(action, action, action));
    db_.AddUser(Nobody(), db_.AddGroup(policy_));
  }

  std::string Node(const char* name) const { return folder_.File(name); }
  static CString Nobody() { return CString(account::SidForUid(kNobody)); }

  // Stores the rule straight through InsertPolicyDevice without calling RequireDeviceRulePath, so
  // a test can also store a relative name and see what a pass makes of it. A policy of 0 means the
  // fixture's own policy.
  void AddRule(const std::string& path, int16_t access, int32_t policy = 0) {
    OLEDBCryptoRecordTable<CDevicesAccessor> rule(&session_, &db_.cipher());
    rule.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(rule.Field2, policy != 0 ? policy : policy_);
    SetDevicePath(rule, CString::FromUtf8(path));
    rule.SetEncryptedShort(access, rule.Field4);
    InsertPolicyDevice(rule);
  }

  DeviceAccessPass Pass() {
    DeviceAccessPass pass;
    UpdateDeviceAccess(session_, db_.cipher(), pass);
    return pass;
  }

  // Reads the record through a connection of its own. The count stays -1 when the table cannot be
  // read, so a missing table is not mistaken for an empty record.
  int64_t RecordRows() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(state::StateFilePath("device_rules.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM applied", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }

  // A folder of the given mode and owner, made through no umask.
  std::string Folder(const char* name, mode_t mode, uid_t owner = 0) {
    const std::string path = folder_.File(name);
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0) << path;
    // mkdir's mode is cut by the umask (0777 under 022 would give 0755), while chmod sets it
    // exactly. The tests of open folders depend on the write bits being there.
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
  }
  static void MakeNode(const std::string& path) {
    // A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << path;
  }

  TempFolder folder_{testing_support::RootOnlyParent()};
  TestDatabase db_;
  // Declared after db_, because it is opened from db_ and must be destroyed before it.
  CSessionWrapper session_ = db_.OpenSession();
  int32_t policy_ = 0;
};

TEST_F(DeviceAccess, ALiftGivesBackWhatTheAccountHadBefore) {
  // The entry of uid 1 belongs to no rule. It shows that a pass edits one account's entry and
  // keeps the others, and it holds the mask at rw- while nobody's rights go from r-- to ---.
  ASSERT_TRUE(SetAclText(Node("first"), "u::rw-,u:65534:r--,u:1:rw-,g::---,m::rw-,o::---"));
  const std::string before = AclText(Node("first"));
  AddRule(Node("first"), kAccessDeny);
  DeviceAccessPass applied = Pass();
  ASSERT_EQ(applied.changed.size(), 1u);
  EXPECT_TRUE(applied.notApplied.empty());
  EXPECT_EQ(AclText(Node("first")), "u::rw-,u:1:rw-,u:65534:---,g::---,m::rw-,o::---");
  EXPECT_EQ(RecordRows(), 1);

  // Applying again keeps what was there first on record.
  Pass();
  // Deletes the rule rows behind the pass's back, so the lift can work only from the record.
  db_.Exec("DELETE FROM USysTable35");
  DeviceAccessPass lifted = Pass();
  ASSERT_EQ(lifted.changed.size(), 1u);
  EXPECT_EQ(lifted.changed[0].path.ToUtf8(), Node("first"));
  // Had the second pass recorded the rights it found, the lift would give back --- instead of r--.
  EXPECT_EQ(AclText(Node("first")), before);
  EXPECT_EQ(RecordRows(), 0);
}

TEST_F(DeviceAccess, AccessListsNoRuleOfTheSystemChangedAreNeverTouched) {
  // The entry is for the very account the rules reach, but no rule names this node, so the account
  // alone must not draw a pass to it.
  ASSERT_TRUE(SetAclText(Node("second"), "u::rw-,u:65534:r--,g::---,m::r--,o::---"));
  const std::string untouched = AclText(Node("second"));
  AddRule(Node("first"), kAccessAllow);
  Pass();
  db_.Exec("DELETE FROM USysTable35");
  Pass();
  EXPECT_EQ(AclText(Node("second")), untouched);
  // The account had no entry here before the rule, so the lift removes the entry and the mask with
  // it instead of leaving an empty one.
  EXPECT_EQ(AclText(Node("first")), "u::rw-,g::---,o::---");
}

TEST_F(DeviceAccess, RulesThatCannotTakeEffectAreReportedAndLeaveNothingOnRecord) {
  const std::string file = folder_.File("plain");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string fileAcl = AclText(file), folderAcl = AclText(folder_.path());
  // Rules are stored in the order in which the skipped list is checked below: a file, a folder, a
  // missing name and a relative one.
  AddRule(file, kAccessDeny);
  AddRule(folder_.path(), kAccessDeny);
  AddRule(folder_.File("unplugged"), kAccessDeny);
  AddRule("relative/node", kAccessDeny);
  const int64_t action = db_.AddAction(true, false);
  const int32_t foreign = static_cast<int32_t>(db_.AddPolicy(action, action, action));
  db_.AddUser(u"S-1-5-21-1-2-3-1000", db_.AddGroup(foreign));  // an account of another machine
  // The node is fine here but the account is not: the SID maps to no local account, so the rule
  // ends in notApplied with ERROR_NONE_MAPPED and not in skipped.
  AddRule(Node("first"), kAccessDeny, foreign);
  // Stored last, so its success shows that four skips and one failure before it do not stop the
  // pass.
  AddRule(Node("second"), kAccessAllow);

  DeviceAccessPass pass = Pass();
  ASSERT_EQ(pass.skipped.size(), 4u);
  EXPECT_EQ(pass.skipped[0].rule.path.ToUtf8(), file);
  EXPECT_EQ(pass.skipped[0].found, DeviceNodeLookup::kNotDeviceNode);
  EXPECT_EQ(pass.skipped[1].found, DeviceNodeLookup::kNotDeviceNode) << "a folder";
  EXPECT_EQ(pass.skipped[2].found, DeviceNodeLookup::kNotFound);
  EXPECT_EQ(pass.skipped[3].found, DeviceNodeLookup::kNotAbsolute);
  ASSERT_EQ(pass.notApplied.size(), 1u);
  EXPECT_EQ(pass.notApplied[0].error, static_cast<DWORD>(ERROR_NONE_MAPPED));
  ASSERT_EQ(pass.changed.size(), 1u);
  EXPECT_EQ(pass.changed[0].path.ToUtf8(), Node("second"));
  EXPECT_EQ(AclText(file), fileAcl);
  EXPECT_EQ(AclText(folder_.path()), folderAcl);
  EXPECT_EQ(AclText(Node("first")), "u::rw-,g::---,o::---");
  // The single row is that of the second node. The failed rule for the first node leaves none,
  // although its node was found.
  EXPECT_EQ(RecordRows(), 1);
  EXPECT_NE(DescribeDeviceEntries(pass.notApplied).Find(u"S-1-5-21-1-2-3-1000"), -1);
  const std::u16string entry = DescribeRulesNotInForce(pass).str();
  for (const std::string& named : {file, folder_.File("unplugged"), std::string("relative/node"), Node("first")}) {
    EXPECT_NE(entry.find(CString::FromUtf8(named).str()), std::u16string::npos) << named;
  }
  EXPECT_EQ(entry.find(CString::FromUtf8(Node("second")).str()), std::u16string::npos);
  const std::u16string skipped = DescribeSkippedRules(pass).str();
  EXPECT_NE(skipped.find(CString::FromUtf8(folder_.File("unplugged")).str() + u" (" + Nobody().str() + u")"),
            std::u16string::npos);
  EXPECT_EQ(skipped.find(CString::FromUtf8(Node("first")).str()), std::u16string::npos) << "a failure, not a skip";
}

TEST_F(DeviceAccess, ARuleWhoseWayOthersMayChangeIsSkippedAndItsNodeLeftAlone) {
  // The sticky bit keeps others from removing root's files, yet such a folder still counts as one
  // that others may change.
  const std::string open = Folder("open", 0777), sticky = Folder("sticky", 01777);
  const std::string nobodys = Folder("nobodys", 0755, kNobody);
  std::vector<std::string> skipped;
  for (const std::string& folder : {open, sticky, nobodys}) {
    MakeNode(folder + "/node");
    skipped.push_back(folder + "/node");
  }
  // The target lies in a folder root alone may change, but the link itself does not: whoever may
  // change the open folder could point the link elsewhere.
  ASSERT_EQ(symlink(Node("second").c_str(), (open + "/second").c_str()), 0);
  skipped.push_back(open + "/second");
  // The reverse case: the link is out of others' reach, but it leads into the open folder, so
  // every step of the way has to be checked and not just the first.
  ASSERT_EQ(symlink((open + "/node").c_str(), folder_.File("into-open").c_str()), 0);
  skipped.push_back(folder_.File("into-open"));
  // The counterexample, a link and a target both in root's folder. It shows that links as such are
  // not refused.
  ASSERT_EQ(symlink(Node("first").c_str(), folder_.File("by-id").c_str()), 0);
  std::vector<std::string> untouched;
  for (const std::string& path : {open + "/node", sticky + "/node", nobodys + "/node", Node("second")}) {
    untouched.push_back(AclText(path));
  }
  // The order matters: the pass reports skips in rule order, and the loop below compares them by
  // index.
  for (const std::string& path : skipped) AddRule(path, kAccessDeny);
  AddRule(folder_.File("by-id"), kAccessDeny);

  DeviceAccessPass pass = Pass();
  ASSERT_EQ(pass.skipped.size(), skipped.size());
  for (size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(pass.skipped[i].rule.path.ToUtf8(), skipped[i]);
    EXPECT_EQ(pass.skipped[i].found, DeviceNodeLookup::kOthersMayChange) << skipped[i];
  }
  ASSERT_EQ(pass.changed.size(), 1u);
  EXPECT_EQ(AclText(Node("first")), "u::rw-,u:65534:---,g::---,m::---,o::---") << "a way root alone may change";
  size_t i = 0;
  for (const std::string& path : {open + "/node", sticky + "/node", nobodys + "/node", Node("second")}) {
    EXPECT_EQ(AclText(path), untouched[i++]) << path;
  }
  EXPECT_EQ(RecordRows(), 1);
  const std::u16string entry = DescribeSkippedRules(pass).str();
  // Checks that the first skipped name follows directly after the reason, so the reader of the
  // entry sees which names it belongs to.
  EXPECT_NE(entry.find(u" Пропущены, путь идёт через папку или ссылку, которую может менять не только root: " +
                       CString::FromUtf8(skipped[0]).str()),
            std::u16string::npos)
      << CString(entry).ToUtf8();
  for (const std::string& named : skipped) {
    EXPECT_NE(entry.find(CString::FromUtf8(named).str()), std::u16string::npos) << named;
  }
}

TEST_F(DeviceAccess, AnEntryOnRecordIsGivenBackOnlyOnceRootAloneMayChangeItsWayAgain) {
  const std::string dev = Folder("dev", 0755);
  MakeNode(dev + "/disk");
  const std::string before = AclText(dev + "/disk");
  AddRule(dev + "/disk", kAccessDeny);
  // The rule must be in force and on record before the folder is opened; otherwise the next pass
  // would have nothing to lift.
  ASSERT_EQ(Pass().changed.size(), 1u);
  const std::string applied = AclText(dev + "/disk");
  ASSERT_NE(applied, before);

  // Whoever may change the folder could have put another node under the recorded name.
  ASSERT_EQ(chmod(dev.c_str(), 0777), 0);
  // The rule is still stored, but its name no longer counts as reaching a node. The pass therefore
  // skips it and tries to lift its recorded entry, which the open folder forbids too, so one rule
  // shows up in both lists.
  DeviceAccessPass open = Pass();
  ASSERT_EQ(open.skipped.size(), 1u);
  EXPECT_EQ(open.skipped[0].found, DeviceNodeLookup::kOthersMayChange);
  ASSERT_EQ(open.notLifted.size(), 1u);
  EXPECT_EQ(open.notLifted[0].error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(open.changed.empty());
  EXPECT_EQ(AclText(dev + "/disk"), applied);
  EXPECT_EQ(RecordRows(), 1) << "kept for a pass that may give it back";

  ASSERT_EQ(chmod(dev.c_str(), 0755), 0);
  // With the folder closed again the rule would simply be applied anew. Deleting it leaves the
  // lift as the only work of the pass.
  db_.Exec("DELETE FROM USysTable35");
  DeviceAccessPass lifted = Pass();
  EXPECT_TRUE(lifted.notLifted.empty());
  ASSERT_EQ(lifted.changed.size(), 1u);
  EXPECT_EQ(AclText(dev + "/disk"), before);
  EXPECT_EQ(RecordRows(), 0);
}

TEST_F(DeviceAccess, ARuleWaitsForItsNodeAndTheFirstPassThatFindsItAppliesIt) {
  const std::string later = folder_.File("later");
  AddRule(later, kAccessDeny);
  DeviceAccessPass before = Pass();
  ASSERT_EQ(before.skipped.size(), 1u);
  EXPECT_EQ(before.skipped[0].found, DeviceNodeLookup::kNotFound);
  EXPECT_TRUE(before.changed.empty());
  // A rule that waits puts nothing on record, since there are no earlier rights to keep yet.
  EXPECT_EQ(RecordRows(), 0);

  ASSERT_EQ(mknod(later.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  DeviceAccessPass after = Pass();
  EXPECT_TRUE(after.skipped.empty());
  ASSERT_EQ(after.changed.size(), 1u);
  // The mask is the union of the named entries and the group; both are ---, so it is --- as well.
  EXPECT_EQ(AclText(later), "u::rw-,u:65534:---,g::---,m::---,o::---");
  EXPECT_EQ(RecordRows(), 1);

  // Unplugged again: nothing is left to give back to, and the rule waits once more.
  ASSERT_EQ(unlink(later.c_str()), 0);
  // The skip comes from the rule, which is still stored. The recorded entry is dropped without
  // counting as a failed lift.
  DeviceAccessPass gone = Pass();
  EXPECT_EQ(gone.skipped.size(), 1u);
  EXPECT_TRUE(gone.notLifted.empty());
  EXPECT_EQ(RecordRows(), 0);
}

TEST_F(DeviceAccess, EveryNameOfANodeAppliesToTheNodeUnderOneRecord) {
  ASSERT_TRUE(SetAclText(Node("first"), "u::rw-,u:65534:r--,g::---,m::r--,o::---"));
  const std::string original = AclText(Node("first"));
  const std::string byId = folder_.File("by-id");
  ASSERT_EQ(symlink(Node("first").c_str(), byId.c_str()), 0);
  AddRule(byId, kAccessAllow);
  // Another spelling of the same node, with a doubled slash and a dot. Both rules must end up at
  // the node's own path, or there would be two records for one access list.
  AddRule(folder_.path() + "//./first", kAccessDeny);
  DeviceAccessPass pass = Pass();
  EXPECT_TRUE(pass.skipped.empty());
  // Counts applied rules, not nodes: allow through the link first, then deny through the path.
  ASSERT_EQ(pass.changed.size(), 2u);
  EXPECT_EQ(pass.changed[0].path.ToUtf8(), byId) << "named as the rule names it";
  EXPECT_EQ(AclText(Node("first")), "u::rw-,u:65534:---,g::---,m::---,o::---") << "the later rule wins";
  EXPECT_EQ(AclText(byId), AclText(Node("first")));
  EXPECT_EQ(RecordRows(), 1) << "one node, one account, one record of what was there before";

  db_.Exec("DELETE FROM USysTable35");
  DeviceAccessPass lifted = Pass();
  ASSERT_EQ(lifted.changed.size(), 1u);
  EXPECT_EQ(lifted.changed[0].path.ToUtf8(), Node("first")) << "lifted by the node's own path";
  // The second rule found the rights the first had just set. Getting r-- back proves that those
  // were not recorded as the earlier ones.
  EXPECT_EQ(AclText(Node("first")), original);
}

TEST_F(DeviceAccess, ANodeReplacedByAFileIsForgottenAndTheFileLeftAlone) {
  AddRule(Node("first"), kAccessDeny);
  Pass();
  ASSERT_EQ(RecordRows(), 1);
  ASSERT_EQ(unlink(Node("first").c_str()), 0);
  // A plain file now stands under the recorded name. The pass must drop the record without writing
  // to the file, and reports neither a change nor a failure.
  close(open(Node("first").c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string fileAcl = AclText(Node("first"));
  db_.Exec("DELETE FROM USysTable35");
  DeviceAccessPass pass = Pass();
  EXPECT_TRUE(pass.notLifted.empty());
  EXPECT_TRUE(pass.changed.empty());
  EXPECT_EQ(AclText(Node("first")), fileAcl);
  EXPECT_EQ(RecordRows(), 0);
}

TEST_F(DeviceAccess, TheNextPassCompletesWhatOneThatDiedLeftOnRecord) {
  // A pass that died between its record and its change, and one whose node went since.
  ASSERT_TRUE(SetAclText(Node("first"), "u::rw-,u:65534:---,g::---,m::---,o::---"));
  sqlite3* db = nullptr;
  Pass();  // makes the record
  ASSERT_EQ(sqlite3_open(state::StateFilePath("device_rules.db").c_str(), &db), SQLITE_OK);
  // The third value holds the rights to give back. For the first node 6 turns --- into rw-, which
  // also lifts the mask from --- to rw-. The second row names a node that is not there, so it can
  // only be dropped.
  const std::string insert = "INSERT INTO applied VALUES('" + Node("first") + "','" + Nobody().ToUtf8() +
                             "',6,-1),('" + folder_.File("gone") + "','" + Nobody().ToUtf8() + "',7,-1)";
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  DeviceAccessPass pass = Pass();
  EXPECT_TRUE(pass.notLifted.empty());
  EXPECT_EQ(AclText(Node("first")), "u::rw-,u:65534:rw-,g::---,m::rw-,o::---");
  EXPECT_EQ(RecordRows(), 0);
}

TEST_F(DeviceAccess, RuleNamesAreRefusedOnlyWhenTheyCanNeverReachANode) {
  // These pass by not throwing. A folder and a missing name are accepted, because a device node
  // may stand under that name by the time of a later pass.
  for (const std::string& path : {Node("first"), folder_.path(), folder_.File("missing"), folder_.path() + "//first"}) {
    RequireDeviceRulePath(CString::FromUtf8(path));
  }
  for (const std::string& path : {std::string("first"), std::string("./first"), std::string()}) {
    try {
      RequireDeviceRulePath(CString::FromUtf8(path), u"the test: ");
      // Reached only when the call did not throw, so a name that is wrongly accepted fails the
      // test.
      ADD_FAILURE() << path;
    } catch (const QEB::OLEDB::ExceptionDB& e) {
      EXPECT_EQ(e.hr, E_INVALIDARG);
      EXPECT_NE(e.text.Find(u"the test: device rules name absolute paths: \"" + CString::FromUtf8(path) + u"\""), -1)
          << e.text.ToUtf8();
    }
  }
}

}  // namespace
