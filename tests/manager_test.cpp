// The Manager coclass through the loaded library: the login, IDispatch, the
// release event as another process of the user sees it, and the host tool's login.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "platform/event_log.h"
#include "platform/named_event.h"
#include "testing/child_process.h"
#include "testing/database_fixture.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"
#include "testing/loaded_module.h"
#include "testing/required.h"

namespace {

using testing_support::ChildProcess;
using testing_support::CreateFromModule;
using testing_support::Handshake;
using testing_support::Module;
using testing_support::TestDatabase;

constexpr const char16_t* kUserSid = u"S-1-5-21-10-20-30-1001";
constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";

class LoadedManager : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
  }
  IAuthorize* NewManager() {
    IAuthorize* manager = nullptr;
    EXPECT_EQ(CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&manager)), S_OK);
    return testing_support::Required(manager, "the Manager object");
  }
  static BOOL LogIn(IAuthorize* manager, const char16_t* id) {
    CComBSTR user(kUserSid);
    CComBSTR module(id);
    BOOL accepted = 0x7FFF0000;
    EXPECT_EQ(manager->Authorize(user, module, &accepted), S_OK);
    return accepted;
  }

  TestDatabase db_;
};

TEST_F(LoadedManager, LogsInThroughTheVtableAndThroughIDispatch) {
  IAuthorize* manager = NewManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(LogIn(manager, u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C1A"), 0);
  EXPECT_EQ(LogIn(manager, kGui), 0x0000FFFF);

  char16_t name[] = u"Authorize";
  char16_t* names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(manager->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  CComBSTR user(kUserSid);
  CComBSTR other(u"11111111-2222-3333-4444-555555555555");
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = other;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = user;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(manager->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);

  IManager2* faces = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&faces)), S_OK);
  EXPECT_EQ(faces->get_CountPorts(nullptr), E_ACCESSDENIED) << "the rejected login ended the session";
  faces->Release();
  manager->Release();
  EXPECT_EQ(Module().CanUnloadNow(), S_OK);
}

TEST_F(LoadedManager, ReleaseWakesAWaiterOfTheUserOnce) {
  IAuthorize* manager = NewManager();
  ASSERT_EQ(LogIn(manager, kGui), 0x0000FFFF);
  Handshake ready, woken, returned;
  ChildProcess waiter([&] {
    HANDLE released = OpenEventW(SYNCHRONIZE, FALSE, u"TRVFinalRelease");
    if (released == nullptr) return 2;
    if (WaitForSingleObject(released, 0) == WAIT_OBJECT_0) return 4;  // set by the login
    ready.Send();
    if (WaitForSingleObject(released, 10000) != WAIT_OBJECT_0) return 1;
    woken.Send();
    // Set once: a second set during the release would stand until now, nobody waiting.
    if (!returned.Receive()) return 5;
    return WaitForSingleObject(released, 0) == WAIT_TIMEOUT ? 0 : 3;
  });
  ASSERT_TRUE(ready.Receive());
  EXPECT_FALSE(woken.Receive(0));
  manager->Release();
  EXPECT_TRUE(woken.Receive());
  returned.Send();
  EXPECT_EQ(waiter.Wait(), 0);
  bool named = false;
  for (const EventLogRecord& r : ReadEventLog()) named = named || r.message == u"Отключение модуля GUI";
  EXPECT_TRUE(named);
}

// Every call with a capacity of 0 was refused, so a caller that reuses the count of an
// answer without codes stalled for good; only the blocked mark needs a place.
TEST_F(LoadedManager, NoRoomForCodesStillAnswersRequestsThatHaveNone) {
  const int64_t policy = db_.AddPolicy(0, 0, 0);
  db_.SetDefaultPolicy(policy);
  db_.AddUser(kUserSid, db_.AddGroup(policy));
  db_.AddListRow(u"blocked.example", -1, policy);
  for (const char16_t* address : {u"blocked.example/x", u"first.example/a", u"second.example/b"}) {
    db_.Exec("INSERT INTO USysTable24(Field2,Field3) VALUES(" + db_.Enc(address) + "," + db_.Enc(kUserSid) + ")");
  }
  IAuthorize* manager = NewManager();
  ASSERT_EQ(LogIn(manager, kGui), 0x0000FFFF);
  IManager2* faces = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&faces)), S_OK);
  INT count = 0;
  INT categories[1] = {-99};
  for (const char16_t* host : {u"second.example", u"first.example"}) {
    BSTR url = nullptr, usid = nullptr;
    ASSERT_EQ(faces->GetLastBlockedURL(&url, &usid, &count, categories), S_OK) << CString(host).ToUtf8();
    EXPECT_EQ(BstrText(url), host);
    EXPECT_EQ(count, 0);
    SysFreeString(url);
    SysFreeString(usid);
  }
  BSTR url = nullptr, usid = nullptr;
  EXPECT_EQ(faces->GetLastBlockedURL(&url, &usid, &count, categories), E_INVALIDARG) << "the mark needs a place";
  EXPECT_EQ(categories[0], -99);
  EXPECT_EQ(db_.Count("USysTable24"), 1) << "and the blocked request stays";
  count = 1;
  ASSERT_EQ(faces->GetLastBlockedURL(&url, &usid, &count, categories), S_OK);
  EXPECT_EQ(BstrText(url), u"blocked.example");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(categories[0], -1);
  SysFreeString(url);
  SysFreeString(usid);
  faces->Release();
  manager->Release();
}

TEST_F(LoadedManager, HostToolLogsInWithTheIdFromStandardInput) {
  testing_support::TempFolder folder;
  struct Case {
    std::u16string id;
    const char* answer;
  };
  const Case cases[] = {
      {kGui, "{\"hr\":\"0x00000000\",\"accepted\":true}\n"},
      {u"11111111-2222-3333-4444-555555555555", "{\"hr\":\"0x00000000\",\"accepted\":false}\n"},
  };
  for (const Case& c : cases) {
    const std::string input = folder.File("module-id");
    std::ofstream(input) << CString(c.id).ToUtf8() << "\n";
    const testing_support::HostRun run =
        testing_support::RunShell(std::string(BRENVIK_HOST) + " login S-1-5-21-10-20-30-1001 < " + input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.answer);
  }
  for (const EventLogRecord& r : ReadEventLog()) {
    EXPECT_EQ(r.message.find(u"11111111"), std::u16string::npos);
  }
}

}  // namespace
