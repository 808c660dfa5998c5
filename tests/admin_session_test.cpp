// An administrator's session through the loaded library, the vtables only: a policy made,
// set, linked and copied, a group pointed at it with a user in it, the user's URL verdict
// through a Filter object, and everything removed again; and the same session while a second
// process checks URLs on the same database.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "interfaces/group_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/child_process.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"

namespace {

using testing_support::CategoryService;
using testing_support::ChildProcess;
using testing_support::CreateFromModule;
using testing_support::Handshake;
using testing_support::SetSetting;
using testing_support::TestDatabase;

constexpr const char16_t* kAdmin = u"S-1-5-21-10-20-30-500";
constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";
constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";

GUID NewGuid() {
  GUID guid{};
  CoCreateGuid(&guid);
  return guid;
}

std::u16string Digits(int n) {
  std::u16string text;
  for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
  return text;
}

struct Verdict {
  HRESULT hr = E_FAIL;
  bool allow = false;
};

Verdict Check(IFilter2* filter, const std::u16string& url) {
  INT categories[16] = {};
  _CHECK_PARAMS p{};
  p.maxCategories = 16;
  p.categories = categories;
  CComBSTR sid(kUser), address(url);
  Verdict v;
  v.hr = filter->CheckURL(sid.m_str, address.m_str, &p);
  v.allow = p.bCheckSuccess == VARIANT_TRUE;
  return v;
}

// A database with a blocking default policy, two categories with a cached host each, and
// the category service answering the hosts the checks ask for first.
class AdminSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    blockLog_ = db_.AddAction(false, true);
    allowLog_ = db_.AddAction(true, true);
    db_.SetDefaultPolicy(db_.AddPolicy(blockLog_, blockLog_, blockLog_));
    news_ = db_.AddCategory(10);
    casino_ = db_.AddCategory(66);
    db_.AddCacheRow(u"news.example", 6, {news_});
    db_.AddCacheRow(u"casino.example", 6, {casino_});
    service_ = std::make_unique<CategoryService>(std::vector<std::string>{"fresh.example=10"});
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_->dnsPort());
    testing_support::AwaitEachServerChoice();
  }

  // The administrator's session; `committed` runs once the group, its user and its policy are stored.
  void RunSession(const std::function<void()>& committed) {
    IAuthorize* login = nullptr;
    ASSERT_EQ(CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login)), S_OK);
    CComBSTR admin(kAdmin), gui(kGui);
    BOOL accepted = 0;
    ASSERT_EQ(login->Authorize(admin.m_str, gui.m_str, &accepted), S_OK);
    ASSERT_EQ(accepted, 0x0000FFFF);
    IManager2* manager = nullptr;
    ASSERT_EQ(login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&manager)), S_OK);
    const int64_t policiesBefore = db_.Count("USysTable4");
    const int64_t stringsBefore = db_.Count("USysTable32");

    IPolicy* policy = nullptr;
    ASSERT_EQ(manager->CreatePolicy(&policy), S_OK);
    const GUID office = NewGuid();
    CComBSTR name(u"Office"), description(u"Work hours");
    _POLICY_INFO info{};
    info.m_idPolicy = office;
    info.m_name = name.m_str;
    info.m_description = description.m_str;
    info.m_bAllowCookies = 1;
    info.m_idActionKnown = static_cast<LONG>(allowLog_);
    info.m_idActionUnknown = static_cast<LONG>(blockLog_);
    info.m_idActionIndefinite = static_cast<LONG>(blockLog_);
    ASSERT_EQ(policy->put_Params(info), S_OK);
    ASSERT_EQ(policy->put_StealthMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(policy->put_DynamicFiltration(3), S_OK);
    CComBSTR text(u"Not now");
    ASSERT_EQ(policy->put_TextOnBlockPage(text.m_str), S_OK);
    ASSERT_EQ(policy->put_StandbyMode(Standby), S_OK);
    ASSERT_EQ(policy->AddCategory(static_cast<LONG>(news_)), S_OK);
    ASSERT_EQ(policy->AddServicePorts(25), S_OK);
    ASSERT_EQ(policy->AddExtension(4), S_OK);
    ASSERT_EQ(policy->BlockFileType(2), S_OK);
    BOOL flag = 0;
    ASSERT_EQ(policy->get_StealthMode(&flag), S_OK);
    EXPECT_EQ(flag, 0x0000FFFF);

    const GUID copy = NewGuid();
    IPolicy* copied = nullptr;
    ASSERT_EQ(manager->CreatePolicyOnBase(copy, office, &copied), S_OK);
    _POLICY_INFO shown{};
    ASSERT_EQ(copied->get_Params(&shown), S_OK);
    EXPECT_EQ(shown.m_idBasePolicy, office);
    SysFreeString(shown.m_name);
    SysFreeString(shown.m_description);
    copied->Release();

    IGroup* group = nullptr;
    ASSERT_EQ(manager->CreateGroup(&group), S_OK);
    CComBSTR groupName(u"Staff");
    ASSERT_EQ(group->put_Name(groupName.m_str), S_OK);
    CComBSTR user(kUser), userName(u"alice");
    LONG userId = 0;
    ASSERT_EQ(group->AddUser(user.m_str, userName.m_str, &userId), S_OK);
    ASSERT_EQ(group->SetPolicy(office), S_OK);
    IPolicy* ofGroup = nullptr;
    ASSERT_EQ(group->get_Policy(&ofGroup), S_OK);
    ASSERT_NE(ofGroup, nullptr);
    LONG dynamic = 0;
    ASSERT_EQ(ofGroup->get_DynamicFiltration(&dynamic), S_OK);
    EXPECT_EQ(dynamic, 3);
    ofGroup->Release();
    committed();

    IFilter2* filter = nullptr;
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter)), S_OK);
    const Verdict news = Check(filter, u"news.example/today");
    EXPECT_EQ(news.hr, S_OK);
    EXPECT_TRUE(news.allow) << "a linked category of the group's policy";
    const Verdict casino = Check(filter, u"casino.example");
    EXPECT_EQ(casino.hr, S_OK);
    EXPECT_FALSE(casino.allow);

    LONG groupId = 0;
    ASSERT_EQ(group->get_ID(&groupId), S_OK);
    ASSERT_EQ(manager->RemoveGroup(groupId), S_OK);
    ASSERT_EQ(manager->RemovePolicy(copy), S_OK);
    ASSERT_EQ(manager->RemovePolicy(office), S_OK);
    EXPECT_FALSE(Check(filter, u"news.example").allow) << "back under the default policy";
    EXPECT_EQ(db_.Count("USysTable4"), policiesBefore);
    EXPECT_EQ(db_.Count("USysTable32"), stringsBefore);
    for (const char* table : {"USysTable3", "USysTable10", "USysTable6", "USysTable21", "USysTable23", "USysTable31",
                              "USysTable33"}) {
      EXPECT_EQ(db_.Count(table), 0) << table;
    }
    filter->Release();
    group->Release();
    policy->Release();
    manager->Release();
    login->Release();
  }

  TestDatabase db_;
  std::unique_ptr<CategoryService> service_;
  int64_t blockLog_ = 0, allowLog_ = 0, news_ = 0, casino_ = 0;
};

TEST_F(AdminSession, MakesAPolicyAndAGroupThatDecideTheUsersVerdictAndRemovesThem) {
  RunSession([] {});
}

TEST_F(AdminSession, ASecondProcessCheckingUrlsMeetsNoBusyErrorAndSeesTheNewPolicyOnceCommitted) {
  Handshake ready, committed, done;
  ChildProcess checker([&] {
    IFilter2* filter = nullptr;
    if (FAILED(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter)))) return 10;
    ready.Send();
    bool afterCommit = false;
    int fresh = 0;
    // Checking goes on for as long as the session takes to commit, however slow; only the
    // wait for the new policy after the commit is bounded, so that a checker that never
    // sees it fails the test, not hangs it.
    auto deadline = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < deadline) {
      if (!afterCommit && committed.Receive(0)) {
        afterCommit = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      }
      // An unknown host each time: its categories are written into the cache.
      const Verdict unknown = Check(filter, u"host" + Digits(++fresh) + u".example");
      if (FAILED(unknown.hr)) return 11;
      const Verdict news = Check(filter, u"news.example");
      if (FAILED(news.hr)) return 12;
      if (afterCommit && news.allow) {
        done.Send();
        return 0;
      }
    }
    return 14;
  });
  ASSERT_TRUE(ready.Receive());
  // A session that fails before its commit ends the test; the checker goes with it.
  ASSERT_NO_FATAL_FAILURE(RunSession([&] {
    committed.Send();
    EXPECT_TRUE(done.Receive(30000)) << "the checker saw the new policy";
  }));
  EXPECT_EQ(checker.Wait(), 0);
}

}  // namespace
