/*
 * Checks the Filter calls that concern all users together: the joint process and device lists, the
 * nearest standby time and the device rules applied to access lists. The first fixture fills the
 * tables with users who share or lack a policy and compares lists without regard to order. The
 * second sets the local clock before each question. The third makes real device nodes, so it skips
 * without root or POSIX ACLs; there a rule goes from a table row through UpdateAllDevices to an
 * ACL entry, and a changed table shows on a node only after the next pass.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "filter/filter_fixture.h"
#include "platform/account.h"
#include "support/security.h"
#include "testing/access_lists.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::AclText;
using testing_support::LocalDate;
using testing_support::Text;

// The SIDs differ only in the last number. The fourth user, ending in 1004, has no constant
// because no policy is ever attached to it.
constexpr const char16_t* kAnna = u"S-1-5-21-1-2-3-1001";
constexpr const char16_t* kBoris = u"S-1-5-21-1-2-3-1002";
constexpr const char16_t* kVera = u"S-1-5-21-1-2-3-1003";

using Pair = std::pair<std::u16string, std::u16string>;

// A rule counts once for each user of its policy. With two users on the shared policy and one on
// the other, the device rules give 2 + 1 = 3 rows, and so do the rules game.exe and poker.exe.
class AllUsersRules : public testing_support::FilterFixture {
 protected:
  // Anna and Boris share a policy with two process rules and a device rule; Vera's policy
  // has one of each; a user in no group has none.
  void SetUp() override {
    // db_ and the Add helpers come from the base class, so its SetUp runs before they are used.
    FilterFixture::SetUp();
    shared_ = AddPolicyWithUser(kAnna);
    AddUserToPolicy(kBoris, shared_);
    own_ = AddPolicyWithUser(kVera);
    // Group 0 leads to no policy: this user appears in the SID list but in no rule list.
    db_.AddUser(u"S-1-5-21-1-2-3-1004", 0);
    AddRule("USysTable34", shared_, u"game.exe", AllBlock);
    AddRule("USysTable34", shared_, u"chat.exe", NetworkBlock);
    AddRule("USysTable34", own_, u"poker.exe", RunBlock);
    AddRule("USysTable35", shared_, u"/dev/usb0", DeviceAllBlock);
    AddRule("USysTable35", own_, u"/dev/cdrom", OnlyOneBlock);
  }

  // What one GetAllProcesses call left behind. Multisets ignore the order of the rows but still
  // notice a row that comes twice.
  struct Processes {
    HRESULT hr;
    INT pairCount, userCount;
    std::multiset<Pair> pairs;
    std::multiset<std::u16string> users;
  };
  // Both arrays have eight slots whatever capacity is announced, so a capacity passed here must
  // not exceed 8.
  Processes All(ProcessesAccess access, INT pairCapacity, INT userCapacity) {
    // Zeroed, so a pointer that is not null afterwards was written by the call.
    std::vector<PROCESS> pairs(8, PROCESS{});
    std::vector<BSTR> users(8, nullptr);
    Processes out{};
    out.pairCount = pairCapacity;
    out.userCount = userCapacity;
    out.hr = filter()->GetAllProcesses(access, &out.pairCount, pairs.data(), &out.userCount, users.data());
    // Walks all eight slots and not just the counted ones: an element written beyond the reported
    // count ends up in the set and fails the comparison.
    for (const PROCESS& p : pairs) {
      if (p.m_userSid != nullptr) out.pairs.insert({Text(p.m_userSid), Text(p.m_processName)});
      SysFreeString(p.m_userSid);
      SysFreeString(p.m_processName);
    }
    for (BSTR s : users) {
      if (s != nullptr) out.users.insert(Text(s));
      SysFreeString(s);
    }
    return out;
  }

  int64_t shared_ = 0, own_ = 0;
};

TEST_F(AllUsersRules, ProcessesOfEveryUserAndEveryUsersSid) {
  INT pairs = -1, users = -1;
  ASSERT_EQ(filter()->GetCountAllProcesses(AllBlock, &pairs, &users), S_OK);
  EXPECT_EQ(pairs, 3) << "two users of the shared policy, one of Vera's";
  EXPECT_EQ(users, 4) << "every user row";

  // game.exe is stored as AllBlock and poker.exe as RunBlock, yet either question returns both.
  for (const ProcessesAccess access : {AllBlock, RunBlock}) {
    const Processes all = All(access, 8, 8);
    ASSERT_EQ(all.hr, S_OK);
    EXPECT_EQ(all.pairCount, 3);
    EXPECT_EQ(all.pairs, (std::multiset<Pair>{{kAnna, u"game.exe"}, {kBoris, u"game.exe"}, {kVera, u"poker.exe"}}));
    EXPECT_EQ(all.userCount, 4);
    EXPECT_EQ(all.users, (std::multiset<std::u16string>{kAnna, kBoris, kVera, u"S-1-5-21-1-2-3-1004"}))
        << "users without rules too";
  }
  // chat.exe applies to both users of the shared policy, so two pairs exist and the capacity of 1
  // keeps one. The SID list is cut separately, to 2 of 4.
  const Processes network = All(NetworkBlock, 1, 2);
  EXPECT_EQ(network.pairs.size(), 1u);
  EXPECT_EQ(network.pairCount, 1);
  EXPECT_EQ(network.userCount, 2) << "cut to the capacity";
}

TEST_F(AllUsersRules, ProcessesWithoutCapacityWriteNoCount) {
  // A process capacity of 0 ends the call before anything is read, so even the SID count, with
  // room for 5, keeps its value.
  Processes none = All(AllBlock, 0, 5);
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.pairCount, 0);
  EXPECT_EQ(none.userCount, 5) << "left as it was";
  EXPECT_TRUE(none.users.empty());
  // The other way round the pairs are still read, 2 of the 3, and only the SID list is left out.
  none = All(AllBlock, 2, 0);
  EXPECT_EQ(none.pairCount, 2);
  EXPECT_EQ(none.userCount, 0);
  EXPECT_TRUE(none.users.empty());

  INT pairs = 1, users = 1;
  BSTR user = nullptr;
  EXPECT_EQ(filter()->GetAllProcesses(AllBlock, &pairs, nullptr, &users, &user), E_POINTER);
  PROCESS process{};
  EXPECT_EQ(filter()->GetAllProcesses(AllBlock, &pairs, &process, &users, nullptr), E_POINTER);
  EXPECT_EQ(filter()->GetAllProcesses(AllBlock, &pairs, &process, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(filter()->GetCountAllProcesses(AllBlock, &pairs, nullptr), E_POINTER);
  // Its array was valid, but both arrays are checked before any element is written.
  EXPECT_EQ(process.m_userSid, nullptr);
}

TEST_F(AllUsersRules, AFailureInTheSidListFreesEveryTextAndCountsZero) {
  // A user row whose SID does not decrypt. Its group is 0, so it yields no process pair: the pairs
  // are read without error, and the failure comes in the second list, when their strings already
  // exist.
  db_.Exec("INSERT INTO USysTable10 (Field2,Field3,Field4) VALUES('bm90IGEgY2lwaGVy',0,'')");
  const Processes failed = All(AllBlock, 8, 8);
  EXPECT_EQ(failed.hr, E_FAIL);
  // Neither list may be handed over alone: the finished pairs are dropped together with the SIDs.
  EXPECT_EQ(failed.pairCount, 0);
  EXPECT_EQ(failed.userCount, 0);
  EXPECT_TRUE(failed.pairs.empty());
  EXPECT_TRUE(failed.users.empty());
  const auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.rfind(u"Криптографическая ошибка при обращении к БД GetAllProcesses: ", 0), 0u);
}

TEST_F(AllUsersRules, DevicesOfEveryUserWithTheirAccess) {
  INT count = -1;
  ASSERT_EQ(filter()->GetCountAllDevices(&count), S_OK);
  EXPECT_EQ(count, 3);
  std::vector<DEVICE> devices(5, DEVICE{});
  INT n = 5;
  ASSERT_EQ(filter()->GetAllDevices(&n, devices.data()), S_OK);
  ASSERT_EQ(n, count) << "the count is what the list gives";
  std::multiset<std::u16string> got;
  for (INT i = 0; i < n; ++i) {
    // The access is appended as a digit, so DeviceAllBlock reads as 1 and OnlyOneBlock as 2 in the
    // texts below.
    got.insert(Text(devices[i].m_userSid) + u" " + Text(devices[i].m_deviceName) + u" " +
               static_cast<char16_t>(u'0' + devices[i].m_access));
  }
  EXPECT_EQ(got, (std::multiset<std::u16string>{std::u16string(kAnna) + u" /dev/usb0 1",
                                                std::u16string(kBoris) + u" /dev/usb0 1",
                                                std::u16string(kVera) + u" /dev/cdrom 2"}));
  for (DEVICE& d : devices) {
    SysFreeString(d.m_userSid);
    SysFreeString(d.m_deviceName);
  }
  n = 0;
  EXPECT_EQ(filter()->GetAllDevices(&n, nullptr), S_OK);
  EXPECT_EQ(n, 0);
  // A negative capacity counts as 0, and the count is written back as 0. GetAllProcesses differs:
  // with no process capacity it leaves its counts alone.
  n = -1;
  EXPECT_EQ(filter()->GetAllDevices(&n, nullptr), S_OK);
  EXPECT_EQ(n, 0);
  n = 1;
  EXPECT_EQ(filter()->GetAllDevices(&n, nullptr), E_POINTER);
  EXPECT_EQ(filter()->GetCountAllDevices(nullptr), E_POINTER);
}

// Each row is a policy with a standby mode and time plus one user. Row order matters, since the
// first row has rules of its own and wins ties.
class NearStandby : public testing_support::FilterFixture {
 protected:
  // A policy with that standby and a user in it; rows come in the order they are added.
  void AddStandby(EnumStandbyMode mode, DATE time) {
    const int64_t policy = AddPolicy();
    // Mode and time are encrypted as a 16-bit number and a double, the types GetNearStandbyPC
    // decrypts them to.
    SetPolicyColumn(policy, 20, db_.EncShort(static_cast<int16_t>(mode)));
    SetPolicyColumn(policy, 21, db_.EncDouble(time));
    // A fresh SID for each row, from 3000 upwards, so that no user ends up in two policies.
    AddUserToPolicy(CString(u"S-1-5-21-1-2-3-") + CString::FromUtf8(std::to_string(3000 + users_++)), policy);
  }
  // Stored times carry a date in 2001 on purpose: only the time of day may count, and the answer
  // must bear the date set in Near().
  static DATE Time(int hour, int minute = 0, int second = 0) { return LocalDate(2001, 2, 3, hour, minute, second); }
  static DATE Today(int hour, int minute = 0, int second = 0) {
    return LocalDate(2024, 5, 15, hour, minute, second);
  }
  std::pair<int, DATE> Near(int hour, int minute = 0, int second = 0) {
    SetLocalTime(2024, 5, 15, hour, minute, second);
    // Neither 9 nor -1 is an expected answer, so out values left unwritten are noticed.
    EnumStandbyMode mode = static_cast<EnumStandbyMode>(9);
    DATE time = -1;
    EXPECT_EQ(filter()->GetNearStandbyPC(&mode, &time), S_OK);
    return {mode, time};
  }
  int users_ = 0;
};

TEST_F(NearStandby, TheEarliestTimeOfTodayStillToCome) {
  AddStandby(Standby, Time(8));
  AddStandby(Shutdown, Time(18));
  AddStandby(Online, Time(15));
  AddStandby(Shutdown, Time(15));  // the same time later: the first one met stays
  // At 12:00 the 8:00 row is past, 18:00 becomes the best, then the Online row's 15:00 replaces
  // it. The second 15:00 is not earlier than the best and changes nothing.
  EXPECT_EQ(Near(12), std::make_pair(static_cast<int>(Online), Today(15))) << "an Online row counts too";
  EXPECT_EQ(Near(16), std::make_pair(static_cast<int>(Shutdown), Today(18)));
  EXPECT_EQ(Near(19), std::make_pair(static_cast<int>(Standby), 0.0)) << "none to come: the first row's mode";
  EXPECT_EQ(Near(7, 59, 59), std::make_pair(static_cast<int>(Standby), Today(8)));
  // The first row is compared with <=, so 8:00 at 8:00 still counts.
  EXPECT_EQ(Near(8), std::make_pair(static_cast<int>(Standby), Today(8))) << "the first row's time is now";
  // Later rows are compared with <, so both 15:00 rows are out at 15:00 and 18:00 is left.
  EXPECT_EQ(Near(15), std::make_pair(static_cast<int>(Shutdown), Today(18))) << "a later row's time is now";
}

TEST_F(NearStandby, ATimeThatIsNoDateIsPassedOverWithoutHidingTheRest) {
  // A billion days lies outside the range of a DATE, so the row offers no time. Being first, it
  // still supplies the mode returned when nothing is to come, which is the second expectation
  // below.
  AddStandby(Shutdown, 1e9);
  AddStandby(Standby, Time(18));
  AddStandby(Online, -1e9);
  EXPECT_EQ(Near(12), std::make_pair(static_cast<int>(Standby), Today(18)));
  EXPECT_EQ(Near(19), std::make_pair(static_cast<int>(Shutdown), 0.0));
}

TEST_F(NearStandby, NoUserInAnyPolicy) {
  // With no rows the loop never runs, and the starting values 0 and 0.0 are returned; Online is
  // the mode with value 0.
  EXPECT_EQ(Near(12), std::make_pair(static_cast<int>(Online), 0.0));
  EnumStandbyMode mode{};
  EXPECT_EQ(filter()->GetNearStandbyPC(&mode, nullptr), E_POINTER);
  DATE time = 0;
  EXPECT_EQ(filter()->GetNearStandbyPC(nullptr, &time), E_POINTER);
}

}  // namespace

namespace {

// The access lists below name the account by this number, as u:65534.
constexpr uid_t kNobody = 65534;

// Device nodes in a temporary folder, with rules for the account nobody (in a group of its own
// policy); made by root only.
class DeviceUpdate : public testing_support::FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    // GTEST_SKIP leaves SetUp at once, so the nodes are not attempted and the test body does not
    // run.
    if (testing_support::RootOnlyParent().empty()) GTEST_SKIP() << "device nodes are made by root only";
    for (const char* name : {"allow", "deny", "deny-one"}) {
      // Mode 0600 gives the owner rw and everyone else nothing, which is why the ACL texts below
      // start with u::rw- and end with o::---.
      ASSERT_EQ(mknod(Node(name).c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << name;
    }
    if (AclText(Node("allow")) == "<unreadable>") GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
    // The SID is derived from the uid, so the pass can map it back to an account that exists on
    // this machine.
    policy_ = AddPolicyWithUser(CString(account::SidForUid(kNobody)));
  }
  std::string Node(const char* name) const { return folder_.File(name); }
  int64_t AddDeviceRule(const std::string& path, int16_t access) {
    return AddRule("USysTable35", policy_, CString::FromUtf8(path), access);
  }

  testing_support::TempFolder folder_{testing_support::RootOnlyParent()};
  int64_t policy_ = 0;
};

TEST_F(DeviceUpdate, EachAccessTakesItsEntryAndADeletedRuleIsLiftedByTheNext) {
  // The three nodes are created alike, so this one text serves as the starting state of each.
  const std::string untouched = AclText(Node("allow"));
  AddDeviceRule(Node("allow"), kAccessAllow);
  AddDeviceRule(Node("deny"), kAccessDenyInherited);
  const int64_t denyOne = AddDeviceRule(Node("deny-one"), kAccessDeny);
  ASSERT_EQ(filter()->UpdateAllDevices(), S_OK);
  // The mask has to be rwx as well, because in a POSIX ACL it limits what a named user's entry
  // grants.
  EXPECT_EQ(AclText(Node("allow")), "u::rw-,u:65534:rwx,g::---,m::rwx,o::---");
  // Both deny values end in the same entry: the named user with no rights, under an empty mask.
  EXPECT_EQ(AclText(Node("deny")), "u::rw-,u:65534:---,g::---,m::---,o::---");
  EXPECT_EQ(AclText(Node("deny-one")), "u::rw-,u:65534:---,g::---,m::---,o::---");
  EXPECT_TRUE(NewErrorEntries().empty());

  // Deleting the row does not touch the node; the entry goes when the next pass finds no rule
  // behind it.
  db_.Exec("DELETE FROM USysTable35 WHERE Field1=" + std::to_string(denyOne));
  ASSERT_EQ(filter()->UpdateAllDevices(), S_OK);
  EXPECT_EQ(AclText(Node("deny-one")), untouched) << "the deleted rule's entry is gone";
  EXPECT_EQ(AclText(Node("deny")), "u::rw-,u:65534:---,g::---,m::---,o::---") << "the others stay";
  db_.Exec("DELETE FROM USysTable35");
  // With the user rows gone too, the pass cannot find its old entries by going through the users
  // and must lift them all the same.
  db_.Exec("DELETE FROM USysTable10");  // no user is reached either
  ASSERT_EQ(filter()->UpdateAllDevices(), S_OK);
  for (const char* name : {"allow", "deny", "deny-one"}) EXPECT_EQ(AclText(Node(name)), untouched) << name;
}

TEST_F(DeviceUpdate, ANameThatReachesNoDeviceNodeWaitsForOneAndIsNamedInAWarning) {
  const std::string file = folder_.File("plain");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string fileAcl = AclText(file);
  const std::string unplugged = folder_.File("unplugged");
  // Three names that reach no device node: a plain file, a relative path and a path with nothing
  // there. The fourth rule is a working one and must not be held up by them.
  AddDeviceRule(file, kAccessDeny);
  AddDeviceRule("relative/node", kAccessDeny);
  AddDeviceRule(unplugged, kAccessDeny);
  AddDeviceRule(Node("deny"), kAccessDeny);
  // Taken after the setup, so that only entries written from here on are read back.
  const int64_t mark = LastEntry();
  EXPECT_EQ(filter()->UpdateAllDevices(), S_OK);
  EXPECT_EQ(AclText(file), fileAcl) << "a plain file is never touched";
  EXPECT_EQ(AclText(Node("deny")), "u::rw-,u:65534:---,g::---,m::---,o::---") << "the rest is applied";
  EXPECT_TRUE(NewErrorEntries().empty());
  std::vector<std::u16string> warnings;
  for (const EventLogRecord& r : ReadEventLog(mark)) {
    if (r.type == EVENTLOG_WARNING_TYPE) warnings.push_back(r.message);
  }
  // One warning names all the waiting rules together, and the rule that was applied is not among
  // them.
  ASSERT_EQ(warnings.size(), 1u);
  for (const std::string& named : {file, std::string("relative/node"), unplugged}) {
    EXPECT_NE(warnings[0].find(CString::FromUtf8(named).str()), std::u16string::npos) << named;
  }
  EXPECT_EQ(warnings[0].find(CString::FromUtf8(Node("deny")).str()), std::u16string::npos);

  // The rule has not changed since the first pass; only the node is new, and a further pass is
  // what applies it.
  ASSERT_EQ(mknod(unplugged.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  EXPECT_EQ(filter()->UpdateAllDevices(), S_OK);
  EXPECT_EQ(AclText(unplugged), "u::rw-,u:65534:---,g::---,m::---,o::---") << "applied once it is there";
}

TEST_F(DeviceUpdate, AnEntryThatCannotBeWrittenFailsTheCallAfterTheRestIsApplied) {
  // This SID belongs to no account on the machine, so no ACL entry can be made for it and the rule
  // ends up in notApplied.
  AddRule("USysTable35", AddPolicyWithUser(u"S-1-5-21-1-2-3-1000"), CString::FromUtf8(Node("allow")), kAccessAllow);
  AddDeviceRule(Node("deny"), kAccessDeny);
  // The HRESULT carries the error of the first entry that failed. The failure is reported only
  // after the whole pass, so the deny rule is in force all the same.
  EXPECT_EQ(filter()->UpdateAllDevices(), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
  EXPECT_EQ(AclText(Node("deny")), "u::rw-,u:65534:---,g::---,m::---,o::---");
  const auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.rfind(u"Ошибка сохранения списка устройств: не применены: ", 0), 0u);
  EXPECT_NE(entries[0].message.find(u"S-1-5-21-1-2-3-1000"), std::u16string::npos);
}

// Four Filter objects run ten passes each over the same nodes. No pass may fail, and the entries
// must be neither lost nor doubled.
TEST_F(DeviceUpdate, PassesOfManyObjectsAtOnceEndAsOneWould) {
  AddDeviceRule(Node("allow"), kAccessAllow);
  AddDeviceRule(Node("deny"), kAccessDeny);
  std::vector<IFilter2*> objects;
  for (int i = 0; i < 4; ++i) {
    void* p = nullptr;
    ASSERT_EQ(CreateComObject<CFilter>(IID_IFilter2, &p, testing_support::Services()), S_OK);
    // The object was asked for IID_IFilter2, so the void pointer is exactly an IFilter2 and the
    // cast is valid.
    objects.push_back(static_cast<IFilter2*>(p));
  }
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (IFilter2* object : objects) {
    threads.emplace_back([&, object] {
      for (int round = 0; round < 10; ++round) {
        if (object->UpdateAllDevices() != S_OK) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Only after the join: the threads use these pointers without holding references of their own.
  for (IFilter2* object : objects) object->Release();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(AclText(Node("allow")), "u::rw-,u:65534:rwx,g::---,m::rwx,o::---");
  EXPECT_EQ(AclText(Node("deny")), "u::rw-,u:65534:---,g::---,m::---,o::---");
}

}  // namespace
