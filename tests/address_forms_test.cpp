// Every spelling of a listed address, through the loaded library's URL check and local-list
// check, gets the answer of its plain form; an address that only looks like a listed one
// gets the answer of an unlisted address. The same holds for list rows that an older
// administration program wrote in other forms into the shared database after the Filter
// object began answering.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"

namespace {

using testing_support::CreateFromModule;
using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";

struct Answer {
  HRESULT hr = E_FAIL;
  bool allow = false, log = false, processed = false;
  INT type = 0;
  std::vector<INT> categories;
  friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << "{hr " << std::hex << a.hr << std::dec << ", allow " << a.allow << ", log " << a.log << ", processed "
     << a.processed << ", type " << a.type << ", categories";
  for (const INT c : a.categories) os << " " << c;
  return os << "}";
}

// A listed address in its plain form with the answers that form gets, and other spellings of
// it that must get the same.
struct Listed {
  const char16_t* plain;
  INT urlType;  // of CheckURL
  bool allowed;
  INT listType;  // of CheckLocalList
  std::vector<const char16_t*> spellings;
};

const std::vector<Listed>& Table() {
  static const std::vector<Listed> table = {
      {u"casino.example", -1, false, 12,
       {u"CASINO.example", u"casino.example:443", u"casino.example.", u"user@casino.example",
        u"user:pw@casino.example:8080", u"HTTPS://Casino.Example", u"http://casino.example:80#top", u"ＣＡＳＩＮＯ.example"}},
      {u"www.casino.example/x", -1, false, 5, {u"www.casino.example:80/x", u"http://WWW.Casino.Example./x#y"}},
      {u"trusted.example", 0, true, 13, {u"TRUSTED.EXAMPLE:443", u"https://trusted.example."}},
      {u"shop.example/buy?a=2&z=1", 12, false, 12,
       {u"shop.example/buy?z=1&a=2", u"http://Shop.Example:80/buy?z=1&a=2#top", u"shop.example/buy?a=2&&z=1&"}},
      {u"docs.example/guide", 13, true, 13, {u"DOCS.example:8080/guide", u"https://docs.example/guide#part-2"}},
      {u"xn--e1afmkfd.xn--p1ai", -1, false, 12, {u"пример.рф", u"ПРИМЕР.РФ:443", u"http://Пример.рф."}},
      {u"4.3.2.1.IN-ADDR.ARPA", -1, false, 12, {u"1.2.3.4", u"1.2.3.4:443", u"http://1.2.3.4", u"4.3.2.1.in-addr.arpa"}},
      {u"www.games.example/x", 18, false, 18, {u"WWW.Games.Example:443/x", u"https://u@www.games.example/x?"}},
      {u"www.games.example", 6, true, 5, {u"www.GAMES.example:80"}},
      {u"news.example/today", 19, true, 19, {u"NEWS.example:443/today", u"http://news.example/today#top"}},
      // Wildcard entries over address ranges cover every address of an IPv4 host in them,
      // however spelled, with or without a path.
      {u"10.20.30.40", 18, false, 18,
       {u"10.20.30.40:8080", u"http://10.20.30.40.", u"40.30.20.10.in-addr.arpa", u"012.20.30.40"}},
      {u"10.20.30.99/x", 18, false, 18, {u"HTTP://u@10.20.30.99:80/x#top", u"99.30.20.10.IN-ADDR.ARPA/x"}},
      {u"192.168.1.20", 19, true, 19, {u"192.168.1.20:443", u"https://192.168.1.20/"}},
      {u"192.168.7.1/admin?b&a", 19, true, 19, {u"http://192.168.7.1/admin?a&b"}},
  };
  return table;
}

// Addresses that only look like a listed one: as unlisted.example is answered.
const std::vector<const char16_t*> kLookAlikes = {
    u"notcasino.example",       u"casino.example.evil.test",  u"evil.test/casino.example",
    u"casino.example@evil.test", u"evil.test#x.casino.example", u"evil.test:x.casino.example",
    u"evil.test/x@casino.example", u"evil.test?casino.example",  u"1.2.3.45",
    u"10.20.30.40.evil.test",     u"10.20.30.40.evil.test/x",   u"evil.test/10.20.30.40",
    u"110.20.30.40",               u"10.20.3.40",                u"192.169.1.20",
};

// A database whose default policy lets unknown addresses through, and a Filter object that
// answers from it; the lists are written by each test.
class AddressForms : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    const int64_t allow = db_.AddAction(true, true);
    policy_ = db_.AddPolicy(allow, allow, allow);
    db_.SetDefaultPolicy(policy_);
    for (const char16_t* host : {u"www.casino.example", u"shop.example", u"docs.example", u"news.example",
                                 u"www.games.example", u"evil.test", u"notcasino.example", u"unlisted.example"}) {
      db_.AddCacheRow(host, 6);
    }
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter_)), S_OK);
    ASSERT_EQ(Check(u"unlisted.example").hr, S_OK) << "answering before the lists are written";
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
  }

  Answer Ask(const std::u16string& url, bool localList) {
    INT buffer[16];
    _CHECK_PARAMS p{};
    p.maxCategories = 16;
    p.categories = buffer;
    CComBSTR sid(kUser), address(url);
    Answer a;
    a.hr = localList ? filter_->CheckLocalList(sid, address, &p) : filter_->CheckURL(sid, address, &p);
    a.allow = p.bCheckSuccess == VARIANT_TRUE;
    a.log = p.bMonitoring == VARIANT_TRUE;
    a.processed = p.bUrlIsProccess == VARIANT_TRUE;
    a.type = p.typeDomain;
    a.categories.assign(buffer, buffer + p.nCategories);
    return a;
  }
  Answer Check(const std::u16string& url) { return Ask(url, false); }
  Answer CheckLocal(const std::u16string& url) { return Ask(url, true); }

  // The table's answers, for every spelling the same as for its plain form.
  void AnswersTheTable() {
    for (const Listed& entry : Table()) {
      const Answer url = Check(entry.plain), local = CheckLocal(entry.plain);
      ASSERT_EQ(url.hr, S_OK) << CString(entry.plain);
      EXPECT_EQ(url.type, entry.urlType) << CString(entry.plain);
      EXPECT_EQ(url.allow, entry.allowed) << CString(entry.plain);
      EXPECT_EQ(local.type, entry.listType) << CString(entry.plain);
      for (const char16_t* spelling : entry.spellings) {
        EXPECT_EQ(Check(spelling), url) << CString(spelling) << " as " << CString(entry.plain);
        EXPECT_EQ(CheckLocal(spelling), local) << CString(spelling) << " as " << CString(entry.plain);
      }
    }
    const Answer unlisted = Check(u"unlisted.example"), unlistedLocal = CheckLocal(u"unlisted.example");
    EXPECT_EQ(unlisted.type, 6);
    EXPECT_TRUE(unlisted.allow);
    EXPECT_EQ(unlistedLocal.type, 5);
    for (const char16_t* address : kLookAlikes) {
      const Answer a = Check(address);
      EXPECT_EQ(a.hr, S_OK) << CString(address);
      EXPECT_TRUE(a.allow) << CString(address);
      EXPECT_NE(a.type, -1) << CString(address) << ": the listed host's answer";
      EXPECT_NE(a.type, 12) << CString(address);
      EXPECT_NE(a.type, 18) << CString(address);
      EXPECT_EQ(CheckLocal(address), unlistedLocal) << CString(address);
    }
  }

  TestDatabase db_;
  int64_t policy_ = 0;
  IFilter2* filter_ = nullptr;
};

// The entries written through the list face, each in one of its spellings.
TEST_F(AddressForms, EverySpellingOfAListedAddressGetsTheAnswerOfItsPlainForm) {
  IManager2* manager = nullptr;
  ASSERT_EQ(testing_support::LogInManager(u"S-1-5-21-10-20-30-500", &manager), S_OK);
  GUID guid{};
  IPolicy* policy = nullptr;
  IListUrls* lists = nullptr;
  ASSERT_EQ(manager->get_PolicyDefault(&guid), S_OK);
  ASSERT_EQ(manager->GetPolicy(guid, &policy), S_OK);
  ASSERT_EQ(policy->get_ListUrls(&lists), S_OK);
  for (const char16_t* black : {u"HTTP://user@Casino.Example:443", u"casino.example", u"http://shop.example/buy?z=1&a=2",
                                u"Пример.РФ", u"1.2.3.4", u"*.Games.Example/*", u"10.20.30.*"}) {
    CComBSTR text(black);
    ASSERT_EQ(lists->AddBlackURL(text), S_OK) << CString(black);
  }
  for (const char16_t* white : {u"Trusted.Example.", u"docs.example:80/guide#top", u"NEWS.example/*", u"192.168.*"}) {
    CComBSTR text(white);
    ASSERT_EQ(lists->AddWhiteURL(text), S_OK) << CString(white);
  }
  lists->Release();
  policy->Release();
  manager->Release();
  AnswersTheTable();
}

// Rows an older administration program wrote, made by statements on another connection
// after the Filter object began answering: in upper case, in Unicode, with a port, a root
// dot or a scheme, the query unsorted, an IPv4 host dotted.
TEST_F(AddressForms, RowsWrittenInOlderFormsAnswerTheSameTable) {
  for (const char16_t* black : {u"CASINO.Example", u"shop.example/buy?z=1&a=2", u"ПРИМЕР.РФ", u"1.2.3.4",
                                u"*.GAMES.example/*", u"10.20.30.*"}) {
    db_.AddListRow(black, -1, policy_);
  }
  for (const char16_t* white : {u"trusted.example:443", u"http://Docs.Example/guide", u"news.example./*", u"192.168.*"}) {
    db_.AddListRow(white, 0, policy_);
  }
  AnswersTheTable();
}

}  // namespace
