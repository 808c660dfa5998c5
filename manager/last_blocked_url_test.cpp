// GetLastBlockedURL: the newest unblock request, answered with what blocks it for its user,
// consumed only with its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/settings_session_fixture.h"

namespace {

using testing_support::SettingsSession;

// Requests are stored under this SID and SetUp puts it into the group with `policy_`, so the
// lookups for a request find that policy.
constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";
// Passed as the capacity where a call must fail. No answer in that test could hold so many codes,
// so finding it unchanged means the count was not written.
constexpr INT kUntouchedCount = 77;

// A user whose group's policy lists category `listed_`; categories `first_` and `second_`
// are outside it.
class LastBlocked : public SettingsSession {
 protected:
  void SetUp() override {
    SettingsSession::SetUp();
    policy_ = db_.AddPolicy(0, 0, 0);
    db_.SetDefaultPolicy(db_.AddPolicy(0, 0, 0));  // another policy, for users without a group
    // The policy is reached from the user through the group, so both links have to exist before a
    // request is asked about.
    db_.AddUser(kUser, db_.AddGroup(policy_));
    first_ = db_.AddCategory(101);
    second_ = db_.AddCategory(102);
    listed_ = db_.AddCategory(103);
    // Just this one is listed, which leaves the other two to be reported as outside the policy.
    db_.ListCategory(policy_, listed_);
  }
  void Request(const CString& address) {
    // Field1, the id by which an answered request is deleted, is left to the database. The other
    // two fields are encrypted because the method decrypts them.
    db_.Exec("INSERT INTO USysTable24(Field2,Field3) VALUES(" + db_.Enc(address) + "," + db_.Enc(kUser) + ")");
  }

  struct Answer {
    HRESULT hr = E_UNEXPECTED;
    CString url, usid;
    // True when the call wrote to at least one of its outputs; a failed call must leave it false.
    bool touched = false;
    std::vector<INT> categories;
  };
  Answer Ask(INT capacity) {
    // One slot more than the capacity holds a guard value that must survive. A negative capacity
    // counts as 0, so Ask(-2) still has a buffer of one slot.
    std::vector<INT> buffer(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, -99);
    // Markers that are no real strings, so that even a null written by the method would show as a
    // change.
    BSTR url = reinterpret_cast<BSTR>(1), usid = reinterpret_cast<BSTR>(1);
    INT count = capacity;
    Answer a;
    a.hr = manager_->GetLastBlockedURL(&url, &usid, &count, buffer.data());
    EXPECT_EQ(buffer.back(), -99) << "nothing past the capacity";
    a.touched = url != reinterpret_cast<BSTR>(1) || usid != reinterpret_cast<BSTR>(1) || count != capacity;
    // On failure the pointers are still the markers, which must be neither read nor freed.
    if (SUCCEEDED(a.hr)) {
      a.url = BstrText(url);
      a.usid = BstrText(usid);
      a.categories.assign(buffer.begin(), buffer.begin() + count);
      SysFreeString(url);
      SysFreeString(usid);
    }
    return a;
  }

  int64_t policy_ = 0, first_ = 0, second_ = 0, listed_ = 0;
};

TEST_F(LastBlocked, RequestsComeNewestFirstEachOnce) {
  Request(u"older.example/a");
  Request(u"newer.example/b");
  Answer a = Ask(4);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.url, u"newer.example") << "nothing known: the host, without categories";
  EXPECT_EQ(a.usid, kUser);
  EXPECT_TRUE(a.categories.empty());
  EXPECT_EQ(Ask(4).url, u"older.example");
  a = Ask(4);
  EXPECT_EQ(a.hr, DB_E_NOTFOUND);
  EXPECT_FALSE(a.touched) << "no request: the outputs stay";
}

TEST_F(LastBlocked, ABlackListedHostGivesTheBlockedMark) {
  db_.AddListRow(u"blocked.example", -1, policy_);
  Request(u"Blocked.Example/page?x=1");
  const Answer a = Ask(1);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.url, u"Blocked.Example") << "the host as asked, found as the lists keep it";
  EXPECT_EQ(a.categories, std::vector<INT>{-1});
}

TEST_F(LastBlocked, AnIpv4AddressIsFoundByItsReverseName) {
  db_.AddListRow(u"1.0.0.10.IN-ADDR.ARPA", -1, policy_);
  Request(u"10.0.0.1/index.html");
  const Answer a = Ask(2);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.url, u"10.0.0.1");
  EXPECT_EQ(a.categories, std::vector<INT>{-1});
}

TEST_F(LastBlocked, CategoriesOutsideThePolicyFillTheCapacity) {
  db_.AddCacheRow(u"cats.example", 6, {first_, second_, listed_});
  Request(u"cats.example/1");
  // Two requests, because each answer consumes one. Capacity 1 stops after one of the two outside
  // categories, and capacity 5 returns both.
  Request(u"cats.example/2");
  Answer a = Ask(1);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.url, u"cats.example");
  EXPECT_EQ(a.categories.size(), 1u);
  a = Ask(5);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.categories, (std::vector<INT>{static_cast<INT>(first_), static_cast<INT>(second_)}));
}

TEST_F(LastBlocked, TheWholeAddressIsTriedWithTheCallersCapacity) {
  // The host is tried first and yields no codes, so the whole address is looked up next. As that
  // finds some, the answer is the full address and not its host.
  db_.AddCacheRow(u"site.example", 6, {listed_});  // known, but nothing outside the policy
  db_.AddCacheRow(u"site.example/page", 6, {first_, second_});
  Request(u"site.example/page");
  const Answer a = Ask(3);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.url, u"site.example/page");
  EXPECT_EQ(a.categories, (std::vector<INT>{static_cast<INT>(first_), static_cast<INT>(second_)}));
}

// Every call with no room was refused, so that a caller reusing the count of an answer
// without codes stalled; only the blocked mark needs a place.
TEST_F(LastBlocked, NoRoomAnswersARequestWithoutCodesAndKeepsABlockedOne) {
  db_.AddListRow(u"blocked.example", -1, policy_);
  Request(u"blocked.example/x");
  // Added last, so it is answered first: no codes, hence no room needed. The blocked one then has
  // one code for a capacity of 0 and is rolled back.
  Request(u"unknown.example/y");
  Answer a = Ask(0);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.url, u"unknown.example");
  EXPECT_TRUE(a.categories.empty());
  for (INT none : {0, -2}) {
    a = Ask(none);
    EXPECT_EQ(a.hr, E_INVALIDARG) << none;
    EXPECT_FALSE(a.touched);
  }
  EXPECT_EQ(db_.Count("USysTable24"), 1) << "the blocked request waits for room";
  EXPECT_EQ(Ask(1).categories, std::vector<INT>{-1});

  Request(u"other.example");
  BSTR url = nullptr, usid = nullptr;
  INT count = 0;
  ASSERT_EQ(manager_->GetLastBlockedURL(&url, &usid, &count, nullptr), S_OK) << "no place, no buffer needed";
  EXPECT_EQ(count, 0);
  SysFreeString(url);
  SysFreeString(usid);
  Request(u"other.example");
  // The call before set the count to 0, so it has to be raised again for the missing buffer to
  // matter.
  count = 3;
  EXPECT_EQ(manager_->GetLastBlockedURL(&url, &usid, &count, nullptr), E_INVALIDARG) << "places without a buffer";
  EXPECT_EQ(manager_->GetLastBlockedURL(nullptr, &usid, &count, nullptr), E_POINTER);
  EXPECT_EQ(db_.Count("USysTable24"), 1);
}

TEST_F(LastBlocked, AFailureInTheMiddleLeavesTheRequest) {
  db_.AddCacheRow(u"broken.example", 6, {first_});
  // Decrypting this value fails during the lookup, after the request was read but before it is
  // deleted. The rollback keeps the request, and the error is logged.
  db_.Exec("UPDATE USysTable15 SET Field4='not a cipher text'");
  Request(u"broken.example/x");
  const Answer a = Ask(kUntouchedCount);
  EXPECT_EQ(a.hr, E_FAIL);
  EXPECT_FALSE(a.touched);
  EXPECT_EQ(db_.Count("USysTable24"), 1) << "the request waits for the next call";
  EXPECT_TRUE(LoggedPrefix(u"Ошибка получения последнего заблокированного адреса: "));
}

}  // namespace
