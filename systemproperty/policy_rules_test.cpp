/*
 * Drives the process and device rule methods through their COM interfaces and checks what they
 * leave in the database, on device nodes, in named events and in the event log. A fixture's Put
 * turns a list of name and access pairs into a SAFEARRAY with RuleArray, hands it to the interface
 * and destroys it afterwards. Process rules come back through Read, which plants sentinels in the
 * caller's buffer; device rules are judged mainly by the ACL text of two nodes in a temporary
 * folder. The device tests need root and a folder with POSIX ACLs, and are skipped without them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/account.h"
#include "platform/event_log.h"
#include "platform/named_event.h"
#include "systemproperty/system_property_fixture.h"
#include "testing/access_lists.h"
#include "testing/child_process.h"
#include "testing/required.h"
#include "testing/temp_folder.h"

namespace {

using namespace system_property_testing;
using testing_support::AclText;
using testing_support::ChildProcess;
using testing_support::Handshake;
using testing_support::SetAclText;
using testing_support::TempFolder;

// Bounds the child's wait for an event, so a signal that never comes ends in a failed test and not
// in a hang.
constexpr DWORD kPatienceMs = 10000;

// A SAFEARRAY of rule records as a client makes it: the record description from the type
// library, the names copied in (null for a null name).
template <class Item>
SAFEARRAY* RuleArray(const GUID& record, const std::vector<std::pair<const char16_t*, int32_t>>& rules,
                     ULONG extra = 0) {
  IRecordInfo* info = nullptr;
  EXPECT_EQ(GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, record, &info), S_OK);
  testing_support::Required(info, "the record description");
  SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(rules.size()) + extra, info);
  // The array holds its own reference to the record description, so the one obtained here can go
  // at once.
  info->Release();
  auto* items = static_cast<Item*>(array->pvData);
  for (size_t i = 0; i < rules.size(); ++i) {
    // A Put must not store this field: Read presets 55 and expects 55 back, so a 77 there would
    // show that it had travelled.
    items[i].fake_param = 77;
    items[i].m_access = static_cast<decltype(items[i].m_access)>(rules[i].second);
    // The array owns these copies: SafeArrayDestroy clears each record and frees its BSTR.
    items[i].m_name = rules[i].first != nullptr ? SysAllocString(rules[i].first) : nullptr;
  }
  return array;
}

// Owns a SAFEARRAY for a test.
struct Array {
  explicit Array(SAFEARRAY* a) : array(a) {}
  // SafeArrayDestroy refuses an array that is still locked, so the call under test has to have
  // released its lock by now. Keep one owner for each array, since a copy of this struct would
  // destroy it twice.
  ~Array() { SafeArrayDestroy(array); }
  SAFEARRAY* array;
};

// The rules a Get method fills into a buffer of `capacity`, checking it writes nothing else.
template <class Item, class Get>
std::vector<std::pair<std::u16string, int32_t>> Read(INT capacity, Get get, const GUID& policy,
                                                     INT* filled = nullptr) {
  // One element more than the capacity, value-initialised, so that a write past the end shows up
  // in a null name. It also gives a capacity of 0 or less a buffer that is not null.
  std::vector<Item> items(static_cast<size_t>(std::max(capacity, 0)) + 1);
  for (Item& item : items) item.fake_param = 55;
  // Goes in as the capacity and comes back as the number of elements written.
  INT n = capacity;
  EXPECT_EQ(get(policy, &n, items.data()), S_OK);
  if (filled != nullptr) *filled = n;
  std::vector<std::pair<std::u16string, int32_t>> out;
  for (INT i = 0; i < n; ++i) {
    EXPECT_NE(items[i].m_name, nullptr) << "an empty name is an empty BSTR";
    EXPECT_EQ(items[i].fake_param, 55);
    // The access value is widened to 32 bits with its sign, so a stored 0xFFFF reads as -1.
    out.emplace_back(std::u16string(BstrText(items[i].m_name).str()), static_cast<int32_t>(items[i].m_access));
    // The Get method allocates each name and the caller frees it.
    SysFreeString(items[i].m_name);
  }
  // With three rules stored and a capacity of 2, this looks at items[2], which must be untouched.
  EXPECT_EQ(items[std::max(capacity, 0)].m_name, nullptr) << "nothing past the capacity";
  return out;
}

class ProcessRules : public SystemPropertyTest {
 protected:
  void SetUp() override {
    SystemPropertyTest::SetUp();
    rules_ = As<IProccesses>(IID_IProccesses);
  }
  // All the rules, or the count given.
  HRESULT Put(const std::vector<std::pair<const char16_t*, int32_t>>& rules, const GUID& policy,
              std::optional<INT> count = std::nullopt) {
    Array array(RuleArray<LIST_PROCESSES>(GUID_LIST_PROCESSES, rules));
    // The count can differ from the array's size, which lets a test name more records than there
    // are, or none.
    return rules_->PutProcesses(count.value_or(static_cast<INT>(rules.size())), array.array, policy);
  }
  std::vector<std::pair<std::u16string, int32_t>> Get(INT capacity, const GUID& policy, INT* filled = nullptr) {
    return Read<LIST_PROCESSES>(
        capacity, [&](const GUID& p, INT* n, LIST_PROCESSES* items) { return rules_->GetProcesses(p, n, items); },
        policy, filled);
  }
  INT Count(const GUID& policy) {
    // Starts at a value no count can have, so a method that succeeds without writing its result is
    // noticed.
    INT n = -1;
    EXPECT_EQ(rules_->GetCountProcesses(policy, &n), S_OK);
    return n;
  }

  ComPtr<IProccesses> rules_;
};

TEST_F(ProcessRules, AListReadsBackInOrderUpToTheCallersCapacity) {
  const GUID policy = Guid(grouped_);
  ASSERT_EQ(Put({{u"browser.exe", allow}, {u"game.exe", AllBlock}, {u"chat.exe", NetworkBlock}}, policy), S_OK);
  EXPECT_EQ(Count(policy), 3);
  using Rules = std::vector<std::pair<std::u16string, int32_t>>;
  // The enumerators come back as their numbers: allow is 0, AllBlock 1 and NetworkBlock 2.
  EXPECT_EQ(Get(8, policy), (Rules{{u"browser.exe", 0}, {u"game.exe", 1}, {u"chat.exe", 2}}));
  INT filled = -1;
  // The rows run to three but reading stops once two elements are filled, and the count returned
  // is that of the elements, not of the stored rules.
  EXPECT_EQ(Get(2, policy, &filled), (Rules{{u"browser.exe", 0}, {u"game.exe", 1}}));
  EXPECT_EQ(filled, 2);
  // A capacity of 0 or -3 reads no row, and the count comes back as 0 rather than as the negative
  // number passed in.
  for (INT none : {0, -3}) {
    EXPECT_TRUE(Get(none, policy, &filled).empty());
    EXPECT_EQ(filled, 0);
  }
  EXPECT_EQ(Count(Guid(byDefault_)), 0) << "another policy's list";
  // A replacement is whole; an empty one empties the list.
  ASSERT_EQ(Put({{u"only.exe", RunBlock}}, policy), S_OK);
  EXPECT_EQ(Get(8, policy), (Rules{{u"only.exe", 1}}));
  // PutRules raises a negative count to 0, so the old rules are deleted and nothing is inserted,
  // although the array does hold a record.
  for (INT none : {0, -2}) {
    ASSERT_EQ(Put({{u"only.exe", allow}}, policy), S_OK);
    ASSERT_EQ(Put({{u"ignored.exe", allow}}, policy, none), S_OK);
    EXPECT_EQ(Count(policy), 0);
  }
  EXPECT_EQ(rules_->GetCountProcesses(policy, nullptr), E_POINTER);
  INT n = 1;
  // A positive capacity with no buffer is refused before the database is read.
  EXPECT_EQ(rules_->GetProcesses(policy, &n, nullptr), E_POINTER);
}

TEST_F(ProcessRules, NamesAndAccessValuesAreKeptInTheirStoredForms) {
  const std::u16string longest(2047, u'x'), tooLong(3000, u'y');
  const std::u16string withNul = std::u16string(u"svc.exe") + u'\0' + u"hidden";
  // Only the low 16 bits are kept, as a signed value: 0x10001 becomes 1 and 0xFFFF becomes -1. The
  // 3000-character name is cut to 2047, the 2047-character one stays whole, and a null name is
  // stored as an empty one.
  ASSERT_EQ(Put({{longest.c_str(), 0x10001}, {tooLong.c_str(), 0xFFFF}, {nullptr, allow}}, Guid(grouped_)), S_OK);
  {
    // The NUL inside a BSTR ends the name.
    IRecordInfo* info = nullptr;
    ASSERT_EQ(GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, GUID_LIST_PROCESSES, &info), S_OK);
    Array array(SafeArrayCreateVectorEx(VT_RECORD, 0, 1, info));
    info->Release();
    auto* item = static_cast<LIST_PROCESSES*>(array.array->pvData);
    // Built by hand because SysAllocString, which RuleArray uses, would itself stop at the NUL;
    // the explicit length keeps "hidden" inside the BSTR. The access value stays at the zero the
    // new array starts with.
    item->m_name = SysAllocStringLen(withNul.data(), static_cast<UINT>(withNul.size()));
    ASSERT_EQ(rules_->PutProcesses(1, array.array, Guid(byDefault_)), S_OK);
  }
  using Rules = std::vector<std::pair<std::u16string, int32_t>>;
  EXPECT_EQ(Get(8, Guid(grouped_)), (Rules{{longest, 1}, {std::u16string(2047, u'y'), -1}, {u"", 0}}));
  EXPECT_EQ(Get(8, Guid(byDefault_)), (Rules{{u"svc.exe", 0}}));
}

TEST_F(ProcessRules, ArraysThatCannotHoldTheCountAreRefusedAndChangeNothing) {
  const GUID policy = Guid(grouped_);
  // The rule that every refused call below has to leave in place.
  ASSERT_EQ(Put({{u"kept.exe", allow}}, policy), S_OK);
  // Two records with a count of 3: Elements throws before the transaction begins, so the old list
  // is not deleted.
  EXPECT_EQ(Put({{u"a.exe", allow}, {u"b.exe", allow}}, policy, 3), E_INVALIDARG) << "shorter than the count";
  {
    // Also a vector of records, so only the comparison of record types can be relied on to tell it
    // from a process list.
    Array devices(RuleArray<LIST_DEVICES>(GUID_LIST_DEVICES, {{u"a.exe", 0}}));
    EXPECT_EQ(rules_->PutProcesses(1, devices.array, policy), E_INVALIDARG) << "records of another type";
  }
  {
    Array numbers(SafeArrayCreateVector(VT_I4, 0, 16));
    EXPECT_EQ(rules_->PutProcesses(1, numbers.array, policy), E_INVALIDARG);
    // Each bound is one element from index 0, so the number of dimensions is what is wrong here,
    // not the size or the record type.
    const SAFEARRAYBOUND bounds[] = {{1, 0}, {1, 0}};
    IRecordInfo* info = nullptr;
    ASSERT_EQ(GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, GUID_LIST_PROCESSES, &info), S_OK);
    Array square(SafeArrayCreateEx(VT_RECORD, 2, bounds, info));
    info->Release();
    EXPECT_EQ(rules_->PutProcesses(1, square.array, policy), E_INVALIDARG) << "two dimensions";
    // The refusal is thrown while the array is locked, and the destructor of LockedRecordArray has
    // to undo that lock on this path too.
    EXPECT_EQ(square.array->cLocks, 0u) << "unlocked again";
  }
  EXPECT_EQ(rules_->PutProcesses(0, nullptr, policy), E_FAIL);
  GUID unknown{};
  CoCreateGuid(&unknown);
  // The array is good, so the call gets as far as looking up the policy, which a fresh GUID does
  // not match.
  EXPECT_EQ(Put({{u"a.exe", allow}}, unknown), DB_E_NOTFOUND);
  EXPECT_EQ(Count(unknown), 0);
  EXPECT_EQ(db_.Count("USysTable34"), 1);
  EXPECT_EQ(Count(policy), 1);
}

TEST_F(ProcessRules, AReplacementWakesAWaiterInAnotherProcessAndAFailureDoesNot) {
  Handshake ready, done;
  ChildProcess waiter([&] {
    // Manual-reset and not yet signalled. Once set it stays set, so a signal that arrives between
    // Send and the wait is not lost.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, kProcessRulesChangedEventName);
    if (e == nullptr) return 3;
    // Sent only once the event exists, because the parent opens it by name and does not create it.
    ready.Send();
    const DWORD woke = WaitForSingleObject(e, kPatienceMs);
    CloseHandle(e);
    // The exit code tells the failures apart: 3 when the event could not be made, 4 when the wait
    // ran out.
    return woke == WAIT_OBJECT_0 ? 0 : 4;
  });
  ASSERT_TRUE(ready.Receive());
  HANDLE mine = OpenEventW(SYNCHRONIZE, FALSE, kProcessRulesChangedEventName);
  ASSERT_NE(mine, nullptr);
  GUID unknown{};
  CoCreateGuid(&unknown);
  ASSERT_EQ(Put({{u"a.exe", allow}}, unknown), DB_E_NOTFOUND);
  // A zero timeout only polls. The failed Put has already returned, so a signal from it would be
  // visible here.
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT) << "a failed replacement signals nothing";
  // An empty list is a replacement as well, so it has to signal.
  ASSERT_EQ(Put({}, Guid(grouped_)), S_OK);
  EXPECT_EQ(waiter.Wait(), 0);
  CloseHandle(mine);
}

// Device rules on device nodes of a temporary folder, for the account nobody, the one user
// of a policy of its own.
class DeviceRules : public SystemPropertyTest {
 protected:
  void SetUp() override {
    // Both skips come before the base fixture is set up, so a skipped test does no database work.
    if (testing_support::RootOnlyParent().empty()) GTEST_SKIP() << "device nodes are made by root only";
    for (const char* name : {"disk", "camera"}) {
      // Mode 0600 gives the starting ACL the tests compare with: u::rw-,g::---,o::---.
      ASSERT_EQ(mknod(folder_.File(name).c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    if (AclText(Node("disk")) == "<unreadable>") GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
    SystemPropertyTest::SetUp();
    const int64_t action = db_.AddAction(true, false);
    nobodysOwn_ = db_.AddPolicy(action, action, action);
    // This account is the u:65534 entry in the expected ACL texts.
    db_.AddUser(CString(account::SidForUid(65534)), db_.AddGroup(nobodysOwn_));
    devices_ = As<IDevices>(IID_IDevices);
  }

  std::string Node(const char* name) const { return folder_.File(name); }
  HRESULT Put(const std::vector<std::pair<std::string, int32_t>>& rules, int64_t policy = 0) {
    std::vector<std::u16string> names;
    // All names are converted before any pointer is taken: a growing vector moves its strings, and
    // a short string's characters move with it.
    for (const auto& r : rules) names.push_back(CString::FromUtf8(r.first).str());
    std::vector<std::pair<const char16_t*, int32_t>> items;
    for (size_t i = 0; i < rules.size(); ++i) items.emplace_back(names[i].c_str(), rules[i].second);
    Array array(RuleArray<LIST_DEVICES>(GUID_LIST_DEVICES, items));
    return devices_->PutDevices(static_cast<INT>(items.size()), array.array, Guid(policy != 0 ? policy : nobodysOwn_));
  }

  TempFolder folder_{testing_support::RootOnlyParent()};
  int64_t nobodysOwn_ = 0;
  ComPtr<IDevices> devices_;
};

TEST_F(DeviceRules, EachAccessValueBecomesTheAccountsEntryOnTheNode) {
  struct Case {
    int32_t access;
    const char* acl;
  };
  const Case cases[] = {
      {DeviceAllow, "u::rw-,u:65534:rwx,g::---,m::rwx,o::---"},
      {DeviceAllBlock, "u::rw-,u:65534:---,g::---,m::---,o::---"},
      {OnlyOneBlock, "u::rw-,u:65534:---,g::---,m::---,o::---"},
      {9, "u::rw-,g::---,o::---"},  // an unknown value only takes the account's entries away
  };
  // The cases share one node, so each Put must also take back the entry of the case before it. The
  // last one, 9, therefore ends at the starting ACL, without a mask.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ASSERT_EQ(Put({{Node("disk"), c.access}}), S_OK);
    EXPECT_EQ(AclText(Node("disk")), c.acl);
    EXPECT_EQ(AclText(Node("camera")), "u::rw-,g::---,o::---");
  }
  LIST_DEVICES read[2] = {};
  // Room for two with one rule stored, so n has to drop from 2 to 1.
  INT n = 2;
  ASSERT_EQ(devices_->GetDevices(Guid(nobodysOwn_), &n, read), S_OK);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(BstrText(read[0].m_name).ToUtf8(), Node("disk"));
  // The value 9 is stored and returned as given, even though it puts no entry on the node.
  EXPECT_EQ(read[0].m_access, 9);
  SysFreeString(read[0].m_name);
  INT count = 0;
  ASSERT_EQ(devices_->GetCountDevices(Guid(nobodysOwn_), &count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(DeviceRules, AnEntryThatWasThereBeforeSurvivesTheLiftOfARuleRemoved) {
  ASSERT_TRUE(SetAclText(Node("disk"), "u::rw-,u:65534:r--,u:1:rw-,g::---,m::rw-,o::---"));
  // Read back instead of reusing the text above, since AclText lists the entries in its own order:
  // u:1 before u:65534.
  const std::string original = AclText(Node("disk"));
  ASSERT_EQ(Put({{Node("disk"), DeviceAllBlock}, {Node("camera"), DeviceAllow}}), S_OK);
  // The mask stays rw- because user 1 still has rw-, while the rule turns only the account's own
  // r-- into ---.
  EXPECT_EQ(AclText(Node("disk")), "u::rw-,u:1:rw-,u:65534:---,g::---,m::rw-,o::---");
  // A rule removed is lifted; the other stays.
  ASSERT_EQ(Put({{Node("camera"), DeviceAllow}}), S_OK);
  // The account gets its earlier r-- back, which simply deleting the rule's entry would not
  // achieve.
  EXPECT_EQ(AclText(Node("disk")), original);
  EXPECT_EQ(AclText(Node("camera")), "u::rw-,u:65534:rwx,g::---,m::rwx,o::---");
  ASSERT_EQ(devices_->RemoveAllDevices(), S_OK);
  // This node had no entry for the account before its rule, so both the entry and the mask go.
  EXPECT_EQ(AclText(Node("camera")), "u::rw-,g::---,o::---");
  EXPECT_EQ(db_.Count("USysTable35"), 0);
  EXPECT_EQ(devices_->RemoveAllDevices(), S_OK) << "nothing to remove";
}

TEST_F(DeviceRules, AnEmptyOrRelativeNameIsRefusedBeforeAnythingIsLifted) {
  ASSERT_EQ(Put({{Node("disk"), DeviceAllBlock}}), S_OK);
  const std::string applied = AclText(Node("disk"));
  for (const std::string& path : {std::string("disk"), std::string("./disk"), std::string()}) {
    SCOPED_TRACE(path);
    // The good rule comes first, so handling the rules one by one would already have changed the
    // camera before reaching the bad path.
    EXPECT_EQ(Put({{Node("camera"), DeviceAllow}, {path, DeviceAllow}}), E_INVALIDARG);
    EXPECT_EQ(AclText(Node("disk")), applied) << "nothing lifted";
    EXPECT_EQ(AclText(Node("camera")), "u::rw-,g::---,o::---") << "nothing applied";
  }
  EXPECT_EQ(db_.Count("USysTable35"), 1);
  GUID unknown{};
  CoCreateGuid(&unknown);
  Array array(RuleArray<LIST_DEVICES>(GUID_LIST_DEVICES, {{u"/dev/null", 0}}));
  // The path passes the check and the policy look-up fails, still before any access list is
  // touched.
  EXPECT_EQ(devices_->PutDevices(1, array.array, unknown), DB_E_NOTFOUND);
  EXPECT_EQ(AclText(Node("disk")), applied);
}

TEST_F(DeviceRules, AnyAbsoluteNameIsStoredAsGivenAndOnlyDeviceNodesChange) {
  const std::string file = folder_.File("notes.txt");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string fileAcl = AclText(file), folderAcl = AclText(folder_.path());
  // The by-id folder is never created, so this path names nothing that exists.
  const std::string unplugged = folder_.File("by-id") + "/usb-Stick-0:0";
  const std::string link = folder_.File("camera-link");
  ASSERT_EQ(symlink(Node("camera").c_str(), link.c_str()), 0);
  const std::vector<std::pair<std::string, int32_t>> rules = {
      {file, DeviceAllBlock}, {folder_.path(), DeviceAllBlock}, {unplugged, DeviceAllBlock},
      {link, DeviceAllBlock}, {folder_.path() + "/./disk", OnlyOneBlock}};
  // Only entries newer than this mark are read later, which keeps earlier warnings out.
  const int64_t mark = NewestEventLogId();
  ASSERT_EQ(Put(rules), S_OK);
  EXPECT_EQ(AclText(file), fileAcl) << "a file is never changed";
  EXPECT_EQ(AclText(folder_.path()), folderAcl) << "nor a folder";
  EXPECT_EQ(AclText(Node("camera")), "u::rw-,u:65534:---,g::---,m::---,o::---") << "through the link";
  // The rule spells the path with "/./" and still reaches the node.
  EXPECT_EQ(AclText(Node("disk")), "u::rw-,u:65534:---,g::---,m::---,o::---");

  LIST_DEVICES read[5] = {};
  INT n = 5;
  ASSERT_EQ(devices_->GetDevices(Guid(nobodysOwn_), &n, read), S_OK);
  ASSERT_EQ(n, 5);
  for (INT i = 0; i < n; ++i) {
    EXPECT_EQ(BstrText(read[i].m_name).ToUtf8(), rules[i].first) << "stored as given";
    SysFreeString(read[i].m_name);
  }
  std::u16string warning;
  for (const EventLogRecord& e : ReadEventLog(mark)) {
    if (e.type == EVENTLOG_WARNING_TYPE && e.source == u"Divivoze") warning = e.message;
  }
  for (const std::string& skipped : {file, folder_.path(), unplugged}) {
    // The " (" after the path matters: the folder's path is also the beginning of the file's, and
    // only its own entry has the bracket right behind it.
    EXPECT_NE(warning.find(CString::FromUtf8(skipped).str() + u" ("), std::u16string::npos) << skipped;
  }
  // The rule given through the link did take effect, so the warning must not name it.
  EXPECT_EQ(warning.find(CString::FromUtf8(link).str()), std::u16string::npos) << CString(warning).ToUtf8();
}

TEST_F(DeviceRules, AChangeTellsTheFilterServiceAndNamesWhatDidNotTakeEffect) {
  // Created before the change so that there is an event to observe; being manual-reset, it keeps
  // the signal until ResetEvent.
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, kDeviceRulesChangedEventName);
  ASSERT_NE(changed, nullptr);
  // The group's members are no accounts of this machine: their entries cannot be written.
  ASSERT_EQ(Put({{Node("camera"), DeviceAllow}}, grouped_), S_OK);
  // The rules were stored, so the signal comes even though the member's entry could not be
  // written.
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0);
  bool reported = false;
  for (const EventLogRecord& e : ReadEventLog()) {
    if (e.type == EVENTLOG_WARNING_TYPE && e.source == u"Divivoze" &&
        e.message.find(CString::FromUtf8(Node("camera")).str() + u" (S-1-5-21-10-20-30-1001)") != std::u16string::npos) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported) << "a rule not in force is reported even while logging is off";
  // Without this the next wait would succeed on the signal left by the Put.
  ResetEvent(changed);
  ASSERT_EQ(devices_->RemoveAllDevices(), S_OK);
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0);
  CloseHandle(changed);
}

}  // namespace
