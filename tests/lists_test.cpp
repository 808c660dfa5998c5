// The black and white lists through the loaded library: what an administrator adds through
// the list face is what the next URL check of a Filter object that was already answering
// finds, in whatever form either side writes the address; and the host tool's list commands.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/filter_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CreateFromModule;
using testing_support::Host;
using testing_support::HostRun;
using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";
constexpr int32_t kCategorisedRow = 6;  // a cache row's type when its links name its categories

struct Verdict {
  HRESULT hr = E_FAIL;
  bool allow = false;
  INT type = 0;
};

// A database whose default policy allows the hosts it has cached, and an administrator's
// Manager on its lists beside a Filter object that keeps answering.
class LoadedLists : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));  // the library's entries are written
    const int64_t allow = db_.AddAction(true, true);
    policyId_ = db_.AddPolicy(allow, allow, allow);
    db_.SetDefaultPolicy(policyId_);
    for (const char16_t* host : {u"shop.example", u"xn--e1afmkfd.xn--p1ai", u"4.3.2.1.IN-ADDR.ARPA"}) {
      db_.AddCacheRow(host, 0);
    }
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter_)), S_OK);
    ASSERT_EQ(CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login_)), S_OK);
    CComBSTR admin(u"S-1-5-21-10-20-30-500"), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
    BOOL accepted = 0;
    ASSERT_EQ(login_->Authorize(admin, gui, &accepted), S_OK);
    ASSERT_NE(accepted, 0);
    IManager2* manager = nullptr;
    ASSERT_EQ(login_->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&manager)), S_OK);
    GUID guid{};
    ASSERT_EQ(manager->get_PolicyDefault(&guid), S_OK);
    ASSERT_EQ(manager->GetPolicy(guid, &policy_), S_OK);
    ASSERT_EQ(policy_->get_ListUrls(&lists_), S_OK);
    manager->Release();
  }
  void TearDown() override {
    if (lists_ != nullptr) lists_->Release();
    if (policy_ != nullptr) policy_->Release();
    if (login_ != nullptr) login_->Release();
    if (filter_ != nullptr) filter_->Release();
  }

  Verdict Check(const std::u16string& url) {
    _CHECK_PARAMS p{};
    CComBSTR sid(kUser), address(url);
    Verdict v;
    v.hr = filter_->CheckURL(sid, address, &p);
    v.allow = p.bCheckSuccess == VARIANT_TRUE;
    v.type = p.typeDomain;
    return v;
  }
  bool Allowed(const std::u16string& url) {
    const Verdict v = Check(url);
    EXPECT_EQ(v.hr, S_OK) << CString(url);
    return v.allow;
  }

  TestDatabase db_;
  int64_t policyId_ = 0;
  IFilter2* filter_ = nullptr;
  IAuthorize* login_ = nullptr;
  IPolicy* policy_ = nullptr;
  IListUrls* lists_ = nullptr;
};

TEST_F(LoadedLists, ABlackEntryBlocksTheNextCheckAndItsRemovalAllowsTheOneAfter) {
  ASSERT_TRUE(Allowed(u"shop.example/page"));
  CComBSTR typed(u"Shop.Example");
  ASSERT_EQ(lists_->AddBlackURL(typed), S_OK);
  const Verdict blocked = Check(u"shop.example/page");
  EXPECT_FALSE(blocked.allow);
  EXPECT_EQ(blocked.type, -1);
  EXPECT_FALSE(Allowed(u"SHOP.EXAMPLE")) << "the check folds the host as the list does";
  ASSERT_EQ(lists_->RemoveBlackURL(typed), S_OK);
  EXPECT_TRUE(Allowed(u"shop.example/page")) << "the same Filter object, no cache left behind";
}

// The Filter keeps its answers; a category the administrator lets through, or takes back,
// in this process changes the very next answer for a host of that category.
TEST_F(LoadedLists, APolicysCategoryChangedByTheManagerChangesTheNextCheck) {
  const int64_t news = db_.AddCategory(10);
  db_.AddCacheRow(u"news.example", kCategorisedRow, {news});
  for (const char16_t* url : {u"news.example", u"news.example/today"}) {
    ASSERT_FALSE(Allowed(url)) << "a category the policy does not list";
    ASSERT_FALSE(Allowed(url)) << "kept";
    ASSERT_EQ(policy_->AddCategory(static_cast<LONG>(news)), S_OK);
    EXPECT_TRUE(Allowed(url)) << CString(url);
    EXPECT_TRUE(Allowed(url)) << CString(url);
    ASSERT_EQ(policy_->RemoveCategory(static_cast<LONG>(news)), S_OK);
    EXPECT_FALSE(Allowed(url)) << CString(url);
  }
}

TEST_F(LoadedLists, AnEntryMatchesTheAddressItNamesWhateverFormEitherSideWrote) {
  struct Case {
    const char16_t* typed;
    const char16_t* checked;
  };
  for (const Case& c : {Case{u"пример.рф", u"xn--e1afmkfd.xn--p1ai/index"},
                        Case{u"XN--E1AFMKFD.XN--P1AI", u"ПРИМЕР.РФ/index"},
                        Case{u"1.2.3.4", u"1.2.3.4/index.html"},
                        Case{u"4.3.2.1.in-addr.arpa", u"1.2.3.4"},
                        Case{u"http://user:secret@shop.example:8080#top", u"shop.example/any"},
                        Case{u"https://shop.example/cart?b=2&a=1", u"shop.example/cart?a=1&b=2"}}) {
    CComBSTR typed(c.typed);
    ASSERT_EQ(lists_->AddBlackURL(typed), S_OK) << CString(c.typed);
    EXPECT_FALSE(Allowed(c.checked)) << CString(c.typed) << " / " << CString(c.checked);
    ASSERT_EQ(lists_->RemoveBlackURL(typed), S_OK);
    EXPECT_TRUE(Allowed(c.checked)) << CString(c.typed) << " / " << CString(c.checked);
  }
}

// Rows an older administration program wrote in other forms, by statements on another
// connection: the plain spelling removes them all, and the next check lets the host through.
TEST_F(LoadedLists, ThePlainSpellingRemovesTheRowsAnOlderProgramWroteInOtherForms) {
  ASSERT_TRUE(Allowed(u"shop.example"));
  for (const char16_t* older : {u"SHOP.Example", u"http://shop.example:80", u"shop.example."}) {
    db_.AddListRow(older, -1, policyId_);
  }
  EXPECT_FALSE(Allowed(u"shop.example"));
  CComBSTR plain(u"shop.example");
  ASSERT_EQ(lists_->RemoveBlackURL(plain), S_OK);
  EXPECT_EQ(db_.Count("USysTable17"), 0);
  EXPECT_TRUE(Allowed(u"shop.example"));
  EXPECT_TRUE(Allowed(u"SHOP.EXAMPLE:443/page"));
}

TEST_F(LoadedLists, AWholeAddressEntryOverridesOnlyItsAddress) {
  CComBSTR page(u"http://shop.example/cart?b=2&a=1");
  ASSERT_EQ(lists_->AddBlackURL(page), S_OK);
  const Verdict listed = Check(u"shop.example/cart?a=1&b=2");
  EXPECT_FALSE(listed.allow);
  EXPECT_EQ(listed.type, 12) << "the whole address equals a black entry";
  EXPECT_TRUE(Allowed(u"shop.example/other"));
}

TEST_F(LoadedLists, TheHostToolEditsAndShowsTheListsThroughTheLibrary) {
  lists_->Release();
  lists_ = nullptr;
  const HostRun added = Host("list-add black 'http://user:pw@Shop.Example:8080#top'");
  ASSERT_EQ(added.status, 0) << added.out;
  EXPECT_NE(added.out.find("\"list\":\"black\""), std::string::npos) << added.out;
  ASSERT_EQ(Host("list-add black 1.2.3.4").status, 0);
  ASSERT_EQ(Host("list-add white docs.example").status, 0);
  EXPECT_FALSE(Allowed(u"shop.example/page"));

  const HostRun black = Host("list-show black");
  EXPECT_EQ(black.status, 0);
  EXPECT_NE(black.out.find("{\"entry\":\"shop.example\"}\n{\"entry\":\"1.2.3.4\"}\n"), std::string::npos) << black.out;
  EXPECT_NE(black.out.find("\"entries\":2}"), std::string::npos) << black.out;
  EXPECT_EQ(black.out.find("pw"), std::string::npos) << "no credentials stored";

  ASSERT_EQ(Host("list-remove white shop.example").status, 0);
  EXPECT_FALSE(Allowed(u"shop.example/page")) << "removing from the white list leaves the black one";
  ASSERT_EQ(Host("list-remove black SHOP.example").status, 0);
  EXPECT_TRUE(Allowed(u"shop.example/page"));
  EXPECT_NE(Host("list-show white").out.find("{\"entry\":\"docs.example\"}"), std::string::npos);

  const HostRun tooLong = Host("list-add black " + std::string(600, 'h'));
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_NE(tooLong.out.find("\"hr\":\"0x80070057\""), std::string::npos) << tooLong.out;
  EXPECT_NE(tooLong.out.find("511"), std::string::npos) << "the reason the library logged: " << tooLong.out;
  const HostRun refused = Host("list-show black --id -", "11111111-2222-3333-4444-555555555555\\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("\"hr\":\"0x80070005\""), std::string::npos) << "an unknown module id: " << refused.out;
  EXPECT_EQ(Host("list-show white --id -", "6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12\\n").status, 0);
  const HostRun unknown = Host("list-show black --policy {00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no policy has the GUID"), std::string::npos) << unknown.out;
}

}  // namespace
