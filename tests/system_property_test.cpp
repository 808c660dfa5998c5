// The SystemProperty coclass through the loaded library and through the host tool: its
// registration, its faces, and the host's restriction, hive and rule commands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "interfaces/system_interfaces.h"
#include "platform/account.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "testing/access_lists.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"

namespace {

using testing_support::AclText;
using testing_support::CreateFromModule;
using testing_support::Host;
using testing_support::HostRun;
using testing_support::Module;
using testing_support::TempFolder;
using testing_support::TestDatabase;

// The same SID in two encodings; it also begins kTaskManagerKey, so the three must change
// together.
constexpr const char16_t* kMember = u"S-1-5-21-10-20-30-1001";
constexpr const char* kMemberText = "S-1-5-21-10-20-30-1001";
constexpr const char16_t* kTaskManagerKey =
    u"S-1-5-21-10-20-30-1001\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

std::u16string ReadString(HKEY root, const std::u16string& path, const char16_t* name) {
  CRegKey key;
  if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return u"<none>";
  char16_t buffer[512] = {};
  DWORD size = sizeof buffer - 2;
  return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS
             ? std::u16string(buffer)
             : u"<none>";
}

// Asks only whether the value exists, not what it holds. An unloaded hive makes the open fail, so
// false can mean no value or no hive; the unload steps below rely on this.
bool HasTaskManagerValue() {
  CRegKey key;
  return key.Open(HKEY_USERS, kTaskManagerKey, KEY_READ) == ERROR_SUCCESS &&
         RegQueryValueExW(key, u"DisableTaskMgr", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A default policy, and a policy of a group with one member whose hive the host loads.
class LoadedSystemProperty : public ::testing::Test {
 protected:
  // The default policy and policy_ share one action but are separate rows, and the member's group
  // has policy_, so switching policy_ reaches this user and no other in the database.
  void SetUp() override {
    db_.AddSettingsRow(2);
    db_.Exec("UPDATE USysTable1 SET Field13=" + db_.EncInt(1));
    const int64_t action = db_.AddAction(true, false);
    db_.SetDefaultPolicy(db_.AddPolicy(action, action, action));
    policy_ = db_.AddPolicy(action, action, action);
    db_.AddUser(kMember, db_.AddGroup(policy_));
    policyText_ = text::ToUtf8Lossy(GuidToRegistryString(db_.PolicyGuid(policy_)));
  }

  TestDatabase db_;
  int64_t policy_ = 0;
  std::string policyText_;
};

TEST(SystemPropertyModule, IsRegisteredFreeThreadedUnderItsProgIds) {
  ASSERT_EQ(Module().RegisterServer(), S_OK);
  const std::u16string clsid = GuidToRegistryString(CLSID_SystemProperty);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid, u""), u"SystemProperty Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"trvservice.system.1\\CLSID", u""), clsid);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"trvservice.system\\CurVer", u""), u"trvservice.system.1");
  ASSERT_EQ(Module().UnregisterServer(), S_OK);
}

// Each face is asked for through the one before it, so the interfaces must lead on from one
// another and not only from the pointer first created.
TEST_F(LoadedSystemProperty, ServesItsThreeFacesFromOneObject) {
  ISystemProperty* object = nullptr;
  ASSERT_EQ(CreateFromModule(CLSID_SystemProperty, IID_ISystemProperty, reinterpret_cast<void**>(&object)), S_OK);
  IProccesses* processes = nullptr;
  IDevices* devices = nullptr;
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IProccesses, reinterpret_cast<void**>(&processes)), S_OK);
  ASSERT_EQ(processes->QueryInterface(IID_IDevices, reinterpret_cast<void**>(&devices)), S_OK);
  ASSERT_EQ(devices->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // The object must answer with the IDispatch that belongs to ISystemProperty, even when it is
  // asked through IDevices.
  EXPECT_EQ(static_cast<IUnknown*>(dispatch), static_cast<IUnknown*>(object));
  void* none = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);

  // The restriction is a value in the user's own hive, so the hive has to be loaded under
  // HKEY_USERS before BlockTaskManager can write it.
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kMember, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(object->BlockTaskManager(db_.PolicyGuid(policy_), VARIANT_TRUE), S_OK);
  EXPECT_TRUE(HasTaskManagerValue());
  INT count = -1;
  ASSERT_EQ(devices->GetCountDevices(db_.PolicyGuid(policy_), &count), S_OK);
  EXPECT_EQ(count, 0);
  // The creation and the three queries gave one reference each, so each pointer is released once.
  for (IUnknown* face : {static_cast<IUnknown*>(object), static_cast<IUnknown*>(processes),
                         static_cast<IUnknown*>(devices), static_cast<IUnknown*>(dispatch)}) {
    face->Release();
  }
}

TEST_F(LoadedSystemProperty, TheHostSwitchesAndSynchronisesTheHivesOfThePolicysUsers) {
  ASSERT_EQ(Host(std::string("hive load ") + kMemberText).status, 0);
  HostRun run = Host("restrict " + policyText_ + " task-manager on");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\"on\":true"), std::string::npos) << run.out;
  EXPECT_TRUE(HasTaskManagerValue());
  run = Host("restrict " + policyText_ + " task-manager");
  EXPECT_NE(run.out.find("\"switch\":\"task-manager\",\"on\":true"), std::string::npos) << run.out;

  // The user's hive gets the policy's row back after a hand edit.
  ASSERT_EQ(Host(std::string("reg delete HKU\\\\") + kMemberText +
                 "\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Policies\\\\System /v DisableTaskMgr /f")
                .status,
            0);
  // Without this check the sync below could pass on a value that was never removed.
  ASSERT_FALSE(HasTaskManagerValue());
  run = Host(std::string("sync ") + kMemberText);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(HasTaskManagerValue());
  // Names that can stand under HKEY_USERS without being a person's main hive: the default profile,
  // the system account and a user's classes hive. The sync command turns each down as an invalid
  // argument.
  for (const char* hostile : {".DEFAULT", "S-1-5-18", "S-1-5-21-10-20-30-1001_Classes"}) {
    run = Host(std::string("sync ") + hostile);
    EXPECT_NE(run.status, 0) << hostile;
    EXPECT_NE(run.out.find("\"hr\":\"0x80070057\""), std::string::npos) << run.out;
  }
  EXPECT_EQ(Host("sync").status, 0);
  // The GUID text has 38 characters and substr takes the 36 between the braces, so this passes a
  // policy's GUID where the calls above pass a SID or nothing.
  EXPECT_EQ(Host("sync {" + policyText_.substr(1, 36) + "}").status, 0);
  EXPECT_EQ(Host("unblock-all").status, 0);
  EXPECT_FALSE(HasTaskManagerValue());
  run = Host("restrict {00000000-0000-0000-0000-000000000001} network on");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("no policy has the GUID"), std::string::npos) << run.out;
  EXPECT_EQ(db_.Count("USysTable33 WHERE Field2=0"), 0);

  // An unloaded hive keeps its values and is out of reach until it is loaded again.
  ASSERT_EQ(Host("restrict " + policyText_ + " task-manager on").status, 0);
  ASSERT_EQ(Host(std::string("hive unload ") + kMemberText).status, 0);
  EXPECT_FALSE(HasTaskManagerValue());
  // Clears the switch while the hive is away. The value written before the unload therefore
  // survives in the hive and shows again after the load, and the sync in between has nothing to
  // write to.
  ASSERT_EQ(Host("unblock-all").status, 0);
  run = Host(std::string("sync ") + kMemberText);
  EXPECT_EQ(run.status, 0) << "a user whose hive is not loaded has nothing to bring in line: " << run.out;
  ASSERT_EQ(Host(std::string("hive load ") + kMemberText).status, 0);
  EXPECT_TRUE(HasTaskManagerValue()) << "nothing reached the hive while it was not loaded";
}

// A client's own description of a rule record, as a client built against the type library
// writes one: the record's GUID, name and size, and a count of the references taken.
class CallersRecordInfo final : public IRecordInfo {
 public:
  // Keeps the name as a pointer without copying it, so the text must outlive the object; the tests
  // pass literals.
  CallersRecordInfo(const GUID& guid, const char16_t* name, ULONG size) : guid_(guid), name_(name), size_(size) {}

  ULONG references() const { return references_; }

  // Answers for IUnknown and IRecordInfo and clears the caller's pointer for other ids, as COM
  // asks. A reference is counted only on success, which keeps references() exact.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = riid == IID_IUnknown || riid == IID_IRecordInfo ? static_cast<IRecordInfo*>(this) : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // Does not delete at zero: the object lives on the test's stack, and the count is there to be
  // read afterwards.
  ULONG Release() override { return --references_; }
  // The record operations are refused, so the module has to manage with the GUID, the name, the
  // size and the match; going through RecordCopy or GetField would get it E_NOTIMPL.
  HRESULT RecordInit(void*) override { return E_NOTIMPL; }
  HRESULT RecordClear(void*) override { return E_NOTIMPL; }
  HRESULT RecordCopy(void*, void*) override { return E_NOTIMPL; }
  HRESULT GetGuid(GUID* guid) override {
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetName(BSTR* name) override {
    *name = SysAllocString(name_);
    return S_OK;
  }
  HRESULT GetSize(ULONG* size) override {
    *size = size_;
    return S_OK;
  }
  HRESULT GetTypeInfo(ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetField(void*, const char16_t*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetFieldNoCopy(void*, const char16_t*, VARIANT*, void**) override { return E_NOTIMPL; }
  HRESULT PutField(ULONG, void*, const char16_t*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT PutFieldNoCopy(ULONG, void*, const char16_t*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetFieldNames(ULONG*, BSTR*) override { return E_NOTIMPL; }
  BOOL IsMatchingType(IRecordInfo* other) override {
    GUID guid{};
    return other != nullptr && other->GetGuid(&guid) == S_OK && guid == guid_ ? TRUE : FALSE;
  }
  void* RecordCreate() override { return nullptr; }
  HRESULT RecordCreateCopy(void*, void**) override { return E_NOTIMPL; }
  HRESULT RecordDestroy(void*) override { return E_NOTIMPL; }

 private:
  GUID guid_;
  const char16_t* name_;
  ULONG size_;
  // One for the creator, so a call that gives back what it took leaves the count at 1.
  ULONG references_ = 1;
};

// A vector of records that the client laid out itself, as OLE Automation lays one out on
// 64-bit systems: the record description's pointer in the 8 bytes before the descriptor.
struct HandLaidVector {
  // Neither the items nor the record description is copied, and no reference is taken, so both
  // must outlive this object.
  template <class Item>
  HandLaidVector(IRecordInfo* info, Item* items, ULONG count) {
    // The descriptor starts at byte 16, so the pointer goes in bytes 8 to 15, right in front of
    // it.
    std::memcpy(hidden + 8, &info, sizeof info);
    descriptor.cDims = 1;
    // FADF_RECORD announces the description in front of the descriptor; FADF_STATIC marks the
    // array as not allocated on the heap, since the test keeps it on its stack.
    descriptor.fFeatures = FADF_RECORD | FADF_STATIC;
    descriptor.cbElements = sizeof(Item);
    descriptor.pvData = items;
    descriptor.rgsabound[0] = {count, 0};
  }

  alignas(16) unsigned char hidden[16] = {};
  SAFEARRAY descriptor{};
};
// Padding between hidden and descriptor would leave the pointer at the wrong distance, so the
// build stops if the layout shifts.
static_assert(offsetof(HandLaidVector, descriptor) == 16);

// Arrays laid out so were refused: the record description and the element type were looked
// for at other offsets, and a client's description was called through the wrong slots.
TEST_F(LoadedSystemProperty, TakesRuleArraysTheClientLaidOutWithItsOwnRecordDescription) {
  IProccesses* processFace = nullptr;
  ASSERT_EQ(CreateFromModule(CLSID_SystemProperty, IID_IProccesses, reinterpret_cast<void**>(&processFace)), S_OK);
  const ComPtr<IProccesses> processes = ComPtr<IProccesses>::Adopt(processFace);
  IDevices* deviceFace = nullptr;
  ASSERT_EQ(processes->QueryInterface(IID_IDevices, reinterpret_cast<void**>(&deviceFace)), S_OK);
  const ComPtr<IDevices> devices = ComPtr<IDevices>::Adopt(deviceFace);
  // Rules of a policy that reaches nobody: stored, and no access list is touched.
  const int64_t action = db_.AddAction(true, false);
  const GUID policy = db_.PolicyGuid(db_.AddPolicy(action, action, action));

  CallersRecordInfo processRecord(GUID_LIST_PROCESSES, u"LIST_PROCESSES", sizeof(LIST_PROCESSES));
  CComBSTR game(u"game.exe"), chat(u"chat.exe");
  // The strings stay owned by the CComBSTR objects; the items only borrow their pointers for the
  // call.
  LIST_PROCESSES processItems[] = {{5, AllBlock, game}, {6, NetworkBlock, chat}};
  HandLaidVector processArray(&processRecord, processItems, 2);
  ASSERT_EQ(processes->PutProcesses(2, &processArray.descriptor, policy), S_OK);
  // No lock may remain, because OLE Automation refuses to destroy or resize a locked array.
  EXPECT_EQ(processArray.descriptor.cLocks, 0u);
  EXPECT_EQ(processRecord.references(), 1u) << "every reference taken is given back";
  LIST_PROCESSES readProcesses[3] = {};
  // Goes in as the room in readProcesses, 3, and comes back as the number of rules written there,
  // 2.
  INT n = 3;
  ASSERT_EQ(processes->GetProcesses(policy, &n, readProcesses), S_OK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(BstrText(readProcesses[0].m_name), u"game.exe");
  EXPECT_EQ(readProcesses[0].m_access, AllBlock);
  EXPECT_EQ(BstrText(readProcesses[1].m_name), u"chat.exe");
  for (INT i = 0; i < n; ++i) SysFreeString(readProcesses[i].m_name);

  CallersRecordInfo deviceRecord(GUID_LIST_DEVICES, u"LIST_DEVICES", sizeof(LIST_DEVICES));
  CComBSTR node(u"/dev/null");
  LIST_DEVICES deviceItems[] = {{0, DeviceAllBlock, node}};
  HandLaidVector deviceArray(&deviceRecord, deviceItems, 1);
  ASSERT_EQ(devices->PutDevices(1, &deviceArray.descriptor, policy), S_OK);
  EXPECT_EQ(deviceArray.descriptor.cLocks, 0u);
  EXPECT_EQ(deviceRecord.references(), 1u);
  LIST_DEVICES readDevices[2] = {};
  n = 2;
  ASSERT_EQ(devices->GetDevices(policy, &n, readDevices), S_OK);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(BstrText(readDevices[0].m_name), u"/dev/null");
  EXPECT_EQ(readDevices[0].m_access, DeviceAllBlock);
  SysFreeString(readDevices[0].m_name);

  // A description of another record is still told apart.
  EXPECT_EQ(processes->PutProcesses(1, &deviceArray.descriptor, policy), E_INVALIDARG);
  EXPECT_EQ(deviceRecord.references(), 1u);
}

TEST_F(LoadedSystemProperty, TheHostReplacesAndListsARulesFile) {
  TempFolder folder;
  const std::string rules = folder.File("processes.txt");
  // Five lines give three rules, as the comment and the empty line do not count. The first word is
  // the access, as a word or a number (allow is 0, block is 1, 2 stays 2), and the rest of the
  // line is the name, so game launcher.exe keeps its space.
  std::ofstream(rules) << "# rules of the week\nallow browser.exe\n\nblock game launcher.exe\n2 chat.exe\n";
  HostRun run = Host("processes " + policyText_ + " put " + rules);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\"count\":3"), std::string::npos) << run.out;
  run = Host("processes " + policyText_);
  EXPECT_NE(run.out.find("\"processes\":[{\"name\":\"browser.exe\",\"access\":0},{\"name\":\"game launcher.exe\","
                         "\"access\":1},{\"name\":\"chat.exe\",\"access\":2}]"),
            std::string::npos)
      << run.out;
  // With - in place of a file name the rules come from the input given as Host's second argument.
  run = Host("processes " + policyText_ + " put -", "often game.exe\\n");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("unknown access often"), std::string::npos) << run.out;

  run = Host("devices " + policyText_ + " put -", "block dev/sdb\\n");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("\"hr\":\"0x80070057\""), std::string::npos) << "a relative name: " << run.out;
  run = Host("devices " + policyText_);
  EXPECT_NE(run.out.find("\"devices\":[]"), std::string::npos) << run.out;
  const std::string file = folder.File("notes.txt");
  std::ofstream(file) << "no device\n";
  run = Host("devices " + policyText_ + " put -", "block " + file + "\\n");
  ASSERT_EQ(run.status, 0) << "stored, never applied to a file: " << run.out;
  run = Host("devices " + policyText_);
  EXPECT_NE(run.out.find("\"devices\":[{\"name\":\"" + file + "\",\"access\":1}]"), std::string::npos) << run.out;
  EXPECT_EQ(Host("devices remove-all").status, 0);
}

TEST_F(LoadedSystemProperty, ADeviceRuleStoredBeforeItsNodeExistsIsAppliedByTheNextDevicePass) {
  if (testing_support::RootOnlyParent().empty()) GTEST_SKIP() << "device nodes are made by root only";
  TempFolder folder(testing_support::RootOnlyParent());
  const std::string node = folder.File("stick");
  const int64_t action = db_.AddAction(true, false);
  const int64_t nobodys = db_.AddPolicy(action, action, action);
  // User id 65534 gives the policy a member that an access list can name; the entry expected below
  // carries the same number.
  db_.AddUser(CString(account::SidForUid(65534)), db_.AddGroup(nobodys));
  const std::string nobodysText = text::ToUtf8Lossy(GuidToRegistryString(db_.PolicyGuid(nobodys)));
  HostRun run = Host("devices " + nobodysText + " put -", "block " + node + "\\n");
  ASSERT_EQ(run.status, 0) << run.out;

  // A character device with the numbers Linux gives the null device, readable and writable by its
  // owner alone, which is the starting list u::rw-,g::---,o::---.
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  if (AclText(node) == "<unreadable>") GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
  ASSERT_EQ(AclText(node), "u::rw-,g::---,o::---");
  run = Host("update-devices");
  ASSERT_EQ(run.status, 0) << run.out;
  // The rule adds an entry without rights for 65534. A POSIX list with a named user must also
  // carry a mask; here it joins the empty rights of that user and of the group, hence m::---.
  EXPECT_EQ(AclText(node), "u::rw-,u:65534:---,g::---,m::---,o::---");
  ASSERT_EQ(Host("devices remove-all").status, 0);
  // Removing the rules takes out the mask as well as the named entry, back to the list the node
  // was made with.
  EXPECT_EQ(AclText(node), "u::rw-,g::---,o::---");
}

}  // namespace
