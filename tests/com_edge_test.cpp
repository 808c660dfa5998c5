// Every export and every method of the loaded library answers an HRESULT whichever of its
// allocations fails: nothing thrown inside passes the extern "C" exports, the object model
// or a COM method's edge, and nothing runs before the edge that could throw. Each case runs
// one call again and again, its 1st, 2nd, ... allocation failing in turn, until a run meets
// no failure; that run must succeed.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/filter_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/logs_interfaces.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/settings_interfaces.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "testing/database_fixture.h"
#include "testing/failing_allocations.h"
#include "testing/loaded_module.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::CreateFromModule;
using testing_support::FailAllocation;
using testing_support::Module;
using testing_support::StopFailingAllocations;
using testing_support::TestDatabase;

// The SID of the one user that FilterEdges stores; its checks ask about this user, and the manager
// tests pass it to Authorize.
constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";
constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";
// The bound on n. Without it, a call that reaches its failing allocation at whatever n is tried
// would keep the loop going for good; with it, such a call ends at the FAIL below.
constexpr size_t kMostAllocations = 100000;

// `stride` > 1 fails only every stride-th allocation, for calls whose runs are long.
template <class Call>
void AnswersWhicheverAllocationFails(Call&& call, size_t stride = 1) {
  Module();  // the test's own loading of the library stands outside
  // With a stride of 3, n is 1, 4, 7 and so on: a call of 5 allocations has its 1st and 4th fail,
  // and the run with n = 7 meets no failure and ends the loop. The unbroken last run comes at any
  // stride; a larger one just tries fewer failures.
  for (size_t n = 1; n <= kMostAllocations; n += stride) {
    HRESULT hr = E_UNEXPECTED;
    bool threw = false;
    // Armed directly before the call, so that no allocation of the test itself shifts the count.
    FailAllocation(n);
    try {
      // The same callable runs once for each n, so it has to release what it got and leave a state
      // in which it can run again: the last run has to succeed after all the broken ones.
      hr = call();
    } catch (...) {
      // The exception is just noted here, because the failure may still be armed and a test
      // message allocates memory of its own.
      threw = true;
    }
    // Disarms the failure and tells whether the n-th allocation was reached. It has to come before
    // the assertions, whose messages allocate.
    const bool failed = StopFailingAllocations();
    // A fatal assertion leaves this helper alone, not the test that called it, so a test with
    // several calls goes on to its next one.
    ASSERT_FALSE(threw) << "an exception passed the edge when allocation " << n << " failed";
    // The HRESULT of a run with a failed allocation is not judged, since a call may report the
    // failure or get by without that memory. S_OK is required of the unbroken run.
    if (!failed) {
      EXPECT_EQ(hr, S_OK) << "with every allocation granted";
      return;
    }
  }
  FAIL() << "a call of more than " << kMostAllocations << " allocations";
}

// Makes an object of the class through the library and lets it go again.
template <class Face>
HRESULT MakeAndRelease(REFCLSID clsid, REFIID iid) {
  Face* face = nullptr;
  const HRESULT hr = CreateFromModule(clsid, iid, reinterpret_cast<void**>(&face));
  // The pointer starts as null and is tested instead of hr, so an object handed out is released
  // whatever the answer was.
  if (face != nullptr) face->Release();
  return hr;
}

TEST(ComEdges, GettingAClassObjectAnswersWhicheverAllocationFails) {
  AnswersWhicheverAllocationFails([] {
    IClassFactory* factory = nullptr;
    const HRESULT hr = Module().GetClassObject(CLSID_Filter, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory != nullptr) factory->Release();
    return hr;
  });
}

// Registration for the machine and for one user differ in their root key only: one of each
// way, and every seventh allocation of a registration, to keep the runs few.
TEST(ComEdges, RegisteringAnswersWhenItsAllocationsFail) {
  AnswersWhicheverAllocationFails([] { return Module().RegisterServer(); }, 7);
}

TEST(ComEdges, UnregisteringAnswersWhicheverAllocationFails) {
  // Registers for the user first, so that the runs below have something to remove. Broken runs may
  // leave it partly removed, and the last run must still answer S_OK from there.
  ASSERT_EQ(Module().Install(TRUE, u"user"), S_OK);
  AnswersWhicheverAllocationFails([] { return Module().Install(FALSE, u"user"); });
}

// A database with a user, whose group has a policy, a cached address with a category and a list
// row, and a Filter object made once those rows exist. The rows give the checks something to find
// in the cache and in the list.
class FilterEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.AddSettingsRow(2);
    const int64_t allow = db_.AddAction(true, true);
    const int64_t policy = db_.AddPolicy(allow, allow, allow);
    db_.SetDefaultPolicy(policy);
    db_.AddUser(kUser, db_.AddGroup(policy));
    db_.AddCacheRow(u"cached.example", 6, {db_.AddCategory(10)});
    db_.AddListRow(u"cached.example/blocked*", -1, policy);
    // If this fails, the test body does not run but TearDown does, which is why TearDown tests the
    // pointer.
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter_)), S_OK);
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
  }

  HRESULT Check(const char16_t* url, bool listOnly = false) {
    INT codes[4] = {};
    _CHECK_PARAMS p{};
    // Has to agree with the length of codes, because the library gets a bare pointer to the array.
    p.maxCategories = 4;
    p.categories = codes;
    CComBSTR usid(kUser), address(url);
    return listOnly ? filter_->CheckLocalList(usid, address, &p) : filter_->CheckURL(usid, address, &p);
  }

  // Outlives filter_: TearDown releases the object before the members of the fixture are
  // destroyed.
  TestDatabase db_;
  IFilter2* filter_ = nullptr;
};

TEST_F(FilterEdges, MakingAFilterAnswersWhicheverAllocationFails) {
  AnswersWhicheverAllocationFails([] { return MakeAndRelease<IFilter2>(CLSID_Filter, IID_IFilter2); });
}

// Three ways through a check: an address on the cached host, one that no row of the fixture names,
// and one asked of the local list alone.
TEST_F(FilterEdges, TheChecksAnswerWhicheverAllocationFails) {
  AnswersWhicheverAllocationFails([&] { return Check(u"www.cached.example/blocked/page"); });
  AnswersWhicheverAllocationFails([&] { return Check(u"unknown.example/"); });
  AnswersWhicheverAllocationFails([&] { return Check(u"cached.example/blocked/page", true); });
}

TEST_F(FilterEdges, TheOtherFacesAnswerWhicheverAllocationFails) {
  // SetUp keeps no id of its policy, so the rows below take it from this subquery, which runs
  // inside each INSERT ... SELECT.
  const std::string policy = "(SELECT Field1 FROM USysTable9)";
  db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES(" + db_.Enc(u"poker") + ",0)");
  db_.Exec("INSERT INTO USysTable34 (Field2,Field3,Field4) SELECT " + policy + "," + db_.Enc(u"game.exe") + "," +
           db_.EncShort(1));
  db_.Exec("INSERT INTO USysTable35 (Field2,Field3,Field4) SELECT " + policy + "," + db_.Enc(u"/dev/usb-stick") + "," +
           db_.EncShort(1));
  db_.Exec("INSERT INTO USysTable2 (Field2,Field4,Field5,Field3) SELECT " + policy + "," + db_.EncInt(0) + "," +
           db_.EncInt(86400) + "," + db_.EncInt(0));
  db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) SELECT " + policy + "," + db_.EncInt(1) + "," +
           db_.EncInt(100) + "," + db_.EncInt(0));
  CComBSTR usid(kUser);
  AnswersWhicheverAllocationFails([&] {
    IPolicyInfo* info = nullptr;
    HRESULT hr = filter_->get_PolicyInfo(usid, &info);
    if (FAILED(hr)) return hr;
    // Zeroed, so that all four can be freed however many the call filled: SysFreeString does
    // nothing on null.
    BSTR texts[4] = {};
    INT n = 4;
    hr = info->GetTerms(&n, texts);
    for (BSTR t : texts) SysFreeString(t);
    BSTR text = nullptr;
    // Asked only if GetTerms succeeded, yet text and info are let go on both ways out.
    if (SUCCEEDED(hr)) hr = info->get_TextOnBlockPage(&text);
    SysFreeString(text);
    info->Release();
    return hr;
  });
  AnswersWhicheverAllocationFails([&] {
    VARIANT_BOOL inside = VARIANT_FALSE;
    _CHECK_TRAFFIC traffic{};
    const HRESULT hr = filter_->CheckWorkTimes(usid, &inside);
    // Both calls share one count of allocations. If the first makes 10, then n = 11 fails the
    // first allocation of the second.
    return FAILED(hr) ? hr : filter_->CheckTrafficLimit(usid, &traffic);
  });
  AnswersWhicheverAllocationFails([&] {
    PROCESS processes[2] = {};
    BSTR users[2] = {};
    // Room in the arrays on the way in, so these numbers have to match the array lengths above.
    INT pairs = 2, sids = 2;
    const HRESULT hr = filter_->GetAllProcesses(AllBlock, &pairs, processes, &sids, users);
    for (PROCESS& p : processes) {
      SysFreeString(p.m_userSid);
      SysFreeString(p.m_processName);
    }
    for (BSTR u : users) SysFreeString(u);
    return hr;
  });
  AnswersWhicheverAllocationFails([&] {
    DEVICE devices[2] = {};
    INT count = 2;
    const HRESULT hr = filter_->GetAllDevices(&count, devices);
    for (DEVICE& d : devices) {
      SysFreeString(d.m_userSid);
      SysFreeString(d.m_deviceName);
    }
    EnumStandbyMode mode{};
    DATE time = 0;
    return FAILED(hr) ? hr : filter_->GetNearStandbyPC(&mode, &time);
  });
  db_.Exec("DELETE FROM USysTable35");  // a rule on no device node fails the update, by design
  AnswersWhicheverAllocationFails([&] { return filter_->UpdateAllDevices(); });
}

TEST_F(FilterEdges, MakingALogsObjectAndAskingItAnswerWhicheverAllocationFails) {
  AnswersWhicheverAllocationFails([] { return MakeAndRelease<ILogs2>(CLSID_Logs, IID_ILogs2); });
  IFilter* answers = nullptr;
  // Made once with no failure armed, so the runs below break get_DebugLog alone and not the making
  // of the object.
  ASSERT_EQ(CreateFromModule(CLSID_Logs, IID_IFilter, reinterpret_cast<void**>(&answers)), S_OK);
  AnswersWhicheverAllocationFails([&] {
    VARIANT_BOOL on = VARIANT_FALSE;
    return answers->get_DebugLog(&on);
  });
  answers->Release();
}

TEST(ManagerEdges, MakingAManagerAndLoggingInAnswerWhicheverAllocationFails) {
  TestDatabase db;
  const int64_t server = db.AddServerRow();
  // The settings row takes the id of the server row, so the server has to be added first.
  db.AddSettingsRow(2, static_cast<int32_t>(server));
  AnswersWhicheverAllocationFails([] { return MakeAndRelease<IAuthorize>(CLSID_Manager, IID_IAuthorize); });
  IAuthorize* manager = nullptr;
  ASSERT_EQ(CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&manager)), S_OK);
  AnswersWhicheverAllocationFails([&] {
    CComBSTR usid(kUser), id(kGui);
    BOOL success = 0;
    // The runs log in on the same object again and again, and judge the HRESULT; success is not
    // looked at.
    return manager->Authorize(usid, id, &success);
  });
  manager->Release();
}

TEST(ManagerEdges, TheSettingsFaceAnswersWhicheverAllocationFails) {
  TestDatabase db;
  const int64_t server = db.AddServerRow();
  db.AddSettingsRow(2, static_cast<int32_t>(server));
  const int64_t action = db.AddAction(true, true);
  db.SetDefaultPolicy(db.AddPolicy(action, action, action));
  IAuthorize* login = nullptr;
  ASSERT_EQ(CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login)), S_OK);
  CComBSTR usid(kUser), id(kGui);
  BOOL accepted = 0;
  ASSERT_EQ(login->Authorize(usid, id, &accepted), S_OK);
  ISettings* settings = nullptr;
  // Asks the object that has just logged in, not a new one. Both pointers hold a reference and are
  // released separately at the end.
  ASSERT_EQ(login->QueryInterface(IID_ISettings, reinterpret_cast<void**>(&settings)), S_OK);
  const std::u16string guid = u"{11111111-2222-3333-4444-555555555555}";
  GUID policy{};
  // The GUID is parsed from the same text that goes into the document, so the exports below ask
  // for the policy that the import stores.
  ASSERT_EQ(IIDFromString(guid.c_str(), &policy), S_OK);
  // Holds a standby time, a work time, a blocked address and a process rule, so that an import
  // goes through several kinds of content. The &amp; is XML for a plain ampersand in the address.
  const std::u16string document =
      u"<policy id=\"" + guid + u"\" known=\"" + text::FromAscii(std::to_string(action)) + u"\" unknown=\"" +
      text::FromAscii(std::to_string(action)) + u"\" indefinites=\"" +
      text::FromAscii(std::to_string(action)) + u"\" name_ru=\"n\"><standby mode=\"standby\" time=\"08:00:00\"/>"
      u"<worktimes><time day=\"1\" from=\"0\" to=\"60\"/></worktimes><lists><blackurls><url>http://a.example/p?b"
      u"=1&amp;a=2</url></blackurls></lists><processes><process access=\"allow\">a.exe</process></processes></policy>";
  // The last run, with nothing failing, leaves the policy stored, and the export and list calls
  // below need it.
  AnswersWhicheverAllocationFails(
      [&] {
        CComBSTR text(document);
        return settings->ImportPolicyFromString(text, VARIANT_TRUE);
      },
      3);
  AnswersWhicheverAllocationFails([&] {
    BSTR text = nullptr;
    const HRESULT hr = settings->ExportPolicyToString(policy, &text);
    SysFreeString(text);
    return hr;
  });
  testing_support::TempFolder folder;
  const CString file = CString::FromUtf8(folder.File("lists.txt"));
  // The export has to come before the import, which reads the file that the last run here wrote.
  AnswersWhicheverAllocationFails([&] {
    CComBSTR name(file.str());
    return settings->ExportListsToFile(policy, name);
  });
  AnswersWhicheverAllocationFails([&] {
    CComBSTR name(file.str());
    return settings->ImportListsFromFile(policy, name);
  });
  settings->Release();
  login->Release();
}

}  // namespace
