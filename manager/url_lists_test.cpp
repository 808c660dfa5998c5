// The black and white lists of the current policy through the list face: what is stored for
// what is typed, how it reads back, removal, replacement and the events of timed entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/list_entry.h"
#include "database/url_lists.h"
#include "manager/admin_session_fixture.h"
#include "platform/named_event.h"

namespace {

using testing_support::AdminSession;

// Keeps one stored policy current and holds its list interface for the whole test. The helpers
// take black or white as a bool. Put and Read go through the interface, while Rows looks at the
// table itself, so stored and displayed forms can be checked apart.
class Lists : public AdminSession {
 protected:
  void SetUp() override {
    AdminSession::SetUp();
    StorePolicy(u"Kids");
    policyId_ = object().CurrentPolicyId();
    ASSERT_EQ(policy()->get_ListUrls(&lists_), S_OK);
  }
  void TearDown() override {
    // Null when SetUp stopped before it got the interface. The reference goes back before the base
    // class ends the session.
    if (lists_ != nullptr) lists_->Release();
    AdminSession::TearDown();
  }

  // Replaces a whole list with untimed entries. A null entry is passed on as a null BSTR, and the
  // strings stay the caller's, so they are freed whatever the result.
  HRESULT Put(bool black, const std::vector<const char16_t*>& entries) {
    std::vector<LIST_URL> items;
    for (const char16_t* e : entries) items.push_back({e != nullptr ? SysAllocString(e) : nullptr, 0.0, 0.0});
    const HRESULT hr = black ? lists_->PutBlackURLs(static_cast<INT>(items.size()), items.data())
                             : lists_->PutWhiteURLs(static_cast<INT>(items.size()), items.data());
    for (LIST_URL& i : items) SysFreeString(i.m_url);
    return hr;
  }
  std::vector<CString> Read(bool black, INT capacity = 64) {
    // At least one element, so that the array pointer is not null even for a capacity of 0.
    std::vector<LIST_URL> items(static_cast<size_t>(capacity > 0 ? capacity : 1));
    INT n = capacity;
    EXPECT_EQ(black ? lists_->GetBlackURLs(&n, items.data()) : lists_->GetWhiteURLs(&n, items.data()), S_OK);
    std::vector<CString> shown;
    for (INT i = 0; i < n; ++i) {
      shown.push_back(BstrText(items[static_cast<size_t>(i)].m_url));
      // The strings are allocated by the read and belong to the caller, who frees each one after
      // copying it.
      SysFreeString(items[static_cast<size_t>(i)].m_url);
    }
    return shown;
  }
  // Counts the current policy's rows with exactly this stored text. The encrypted values are
  // compared as text, which works because the same input encrypts to the same text.
  int64_t Rows(const CString& stored, int32_t type) {
    return db_.Count("USysTable17 WHERE Field2=" + db_.Enc(stored) + " AND Field3=" + db_.EncInt(type) +
                     " AND Field6=" + std::to_string(policyId_));
  }
  INT Count(bool black) {
    // Starts at -1, so a count that was never written is not taken for an empty list.
    INT n = -1;
    EXPECT_EQ(black ? lists_->GetCountBlackURLs(&n) : lists_->GetCountWhiteURLs(&n), S_OK);
    return n;
  }

  IListUrls* lists_ = nullptr;
  int32_t policyId_ = 0;
};

TEST_F(Lists, EachEntryIsStoredAsTheCheckLooksItUpAndReadsBackAsAnAddress) {
  struct Case {
    const char16_t* typed;
    const char16_t* stored;
    const char16_t* shown;
  };
  // The first case loses its scheme, user, port and fragment, and its query is sorted to a=2
  // before z=1. An IPv4 address is stored with its parts reversed, and the short 10.1 stands for
  // 10.0.0.1. Only a bare address is turned back for display: with a path, as in the fifth case,
  // the reversed form is shown. The host is lowercased but the path keeps its case.
  const Case cases[] = {
      {u"http://user:pw@example.com:8080/a/b?z=1&a=2#top", u"example.com/a/b?a=2&z=1", u"example.com/a/b?a=2&z=1"},
      {u"  shop.example/a/b?z=1&a=2  ", u"shop.example/a/b?a=2&z=1", u"shop.example/a/b?a=2&z=1"},
      {u"1.2.3.4", u"4.3.2.1.IN-ADDR.ARPA", u"1.2.3.4"},
      {u"10.1", u"1.0.0.10.IN-ADDR.ARPA", u"10.0.0.1"},
      {u"http://1.2.3.4/x", u"4.3.2.1.IN-ADDR.ARPA/x", u"4.3.2.1.IN-ADDR.ARPA/x"},
      {u"Пример.РФ", u"xn--e1afmkfd.xn--p1ai", u"xn--e1afmkfd.xn--p1ai"},
      {u"WWW.Example.COM/Path", u"www.example.com/Path", u"www.example.com/Path"},
  };
  std::vector<const char16_t*> typed;
  for (const Case& c : cases) typed.push_back(c.typed);
  typed.push_back(u"   ");  // blank: no row
  typed.push_back(nullptr);
  ASSERT_EQ(Put(true, typed), S_OK);
  // Nine entries were passed and seven are stored: the blank and the null one are skipped without
  // failing the others.
  EXPECT_EQ(Count(true), static_cast<INT>(std::size(cases)));
  std::vector<CString> shown;
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(c.stored, kBlackList), 1) << CString(c.typed);
    shown.push_back(c.shown);
  }
  EXPECT_EQ(Read(true), shown) << "in the order written";
}

// Each spelling of one entry, through each way in of the list face, is one row text, the
// one the URL check looks up; and any spelling removes it.
TEST_F(Lists, EverySpellingOfAnEntryIsStoredAsOneText) {
  // Each inner list holds spellings of one entry; the stored form of its first spelling is what
  // the others are compared with.
  const std::vector<std::vector<const char16_t*>> spellings = {
      {u"casino.example", u"CASINO.example", u"casino.example:443", u"casino.example.", u"user@casino.example",
       u"http://casino.example", u"HTTPS://Casino.Example:8443", u"  casino.example\t"},
      {u"shop.example/buy?z=1&a=2", u"shop.example/buy?a=2&z=1", u"http://Shop.Example:80/buy?z=1&a=2#top",
       u"shop.example/buy?a=2&&z=1&"},
      {u"Пример.РФ", u"xn--e1afmkfd.xn--p1ai", u"http://ПРИМЕР.рф:8080"},
      {u"10.0.0.1", u"10.1", u"http://10.0.0.1:8080", u"1.0.0.10.in-addr.arpa"},
      {u"*.Casino.Example", u"*.casino.example.", u"*.casino.example:443"},
  };
  for (const std::vector<const char16_t*>& entry : spellings) {
    const CString stored = ListEntryStoredForm(entry.front()).text;
    ASSERT_EQ(Put(true, entry), S_OK);
    // Spellings are not merged: the eight of casino.example become eight rows with the same text.
    EXPECT_EQ(Rows(stored, kBlackList), static_cast<int64_t>(entry.size())) << "replaced: " << stored;
    for (const char16_t* typed : entry) {
      CComBSTR text(typed);
      ASSERT_EQ(lists_->AddWhiteURL(text), S_OK);
    }
    EXPECT_EQ(Rows(stored, kWhiteList), static_cast<int64_t>(entry.size())) << "added: " << stored;
    // The last spelling alone must remove the rows added from all of them.
    CComBSTR other(entry.back());
    ASSERT_EQ(lists_->RemoveWhiteURL(other), S_OK);
    EXPECT_EQ(Count(false), 0) << "removed by another spelling: " << stored;
  }
}

// AddBlackURL("1.2.3.4") stored the text as typed, which the check never looks up.
TEST_F(Lists, EveryWayInStoresTheOneFormAndTheTypedTextRemovesIt) {
  // idn and ascii are two spellings of one host: the entry is added by the first and removed by
  // the second.
  CComBSTR ip(u"1.2.3.4"), idn(u"Пример.РФ"), ascii(u"XN--E1AFMKFD.xn--p1ai"), scheme(u"https://Example.com:443");
  ASSERT_EQ(lists_->AddBlackURL(ip), S_OK);
  ASSERT_EQ(lists_->AddBlackURL(idn), S_OK);
  ASSERT_EQ(lists_->AddWhiteURL(scheme), S_OK);
  EXPECT_EQ(Rows(u"4.3.2.1.IN-ADDR.ARPA", kBlackList), 1);
  EXPECT_EQ(Rows(u"xn--e1afmkfd.xn--p1ai", kBlackList), 1);
  EXPECT_EQ(Rows(u"example.com", kWhiteList), 1);

  ASSERT_EQ(lists_->RemoveBlackURL(ip), S_OK);
  ASSERT_EQ(lists_->RemoveBlackURL(ascii), S_OK) << "the ASCII form of the same host";
  CComBSTR plain(u"example.com");
  ASSERT_EQ(lists_->RemoveWhiteURL(plain), S_OK);
  // Counted without a condition, so a row left in either list or under another policy would show.
  EXPECT_EQ(db_.Count("USysTable17"), 0);
}

TEST_F(Lists, RemovingFromOneListLeavesTheOtherList) {
  CComBSTR both(u"both.example");
  ASSERT_EQ(lists_->AddWhiteURL(both), S_OK);
  ASSERT_EQ(lists_->AddWhiteURL(both), S_OK);
  ASSERT_EQ(lists_->AddBlackURL(both), S_OK);
  EXPECT_EQ(Count(false), 2) << "no uniqueness";
  ASSERT_EQ(lists_->RemoveWhiteURL(both), S_OK);
  EXPECT_EQ(Count(false), 0) << "both white rows";
  EXPECT_EQ(Count(true), 1) << "the black one stays";
  CComBSTR nothing(u"unlisted.example");
  // Removing an entry that is not listed succeeds and changes nothing.
  EXPECT_EQ(lists_->RemoveBlackURL(nothing), S_OK);
}

// Rows an older writer stored in other forms than the normal one, written by statements:
// any spelling of the entry removes all of them from its list, and nothing that only looks
// like it, nor the other list's, nor another policy's; rows in other forms written after a
// removal go with the next one too.
TEST_F(Lists, AnyEntryRemovesTheRowsAnOlderWriterStoredInOtherForms) {
  const int64_t otherPolicy = db_.AddPolicy(db_.AddAction(true, true), 0, 0);
  // The first four are spellings of casino.example and the fifth is the pattern. The last three
  // only resemble it: a longer host, an entry with a path, and a host that merely ends in the same
  // text.
  for (const char16_t* black : {u"CASINO.Example", u"http://casino.example:80", u"casino.example",
                                u"casino.example.", u"*.Casino.Example", u"casino.example.evil.test",
                                u"CASINO.example/x", u"notcasino.example"}) {
    db_.AddListRow(black, kBlackList, policyId_);
  }
  db_.AddListRow(u"CASINO.example", kWhiteList, policyId_);
  db_.AddListRow(u"CASINO.example", kBlackList, otherPolicy);
  CComBSTR typed(u"Casino.Example:443");
  // Takes the four spellings but not the pattern, which is an entry of its own and needs the
  // second removal.
  ASSERT_EQ(lists_->RemoveBlackURL(typed), S_OK);
  CComBSTR pattern(u"*.casino.example");
  ASSERT_EQ(lists_->RemoveBlackURL(pattern), S_OK);
  EXPECT_EQ(Read(true), (std::vector<CString>{u"casino.example.evil.test", u"CASINO.example/x", u"notcasino.example"}));
  EXPECT_EQ(Read(false), std::vector<CString>{u"CASINO.example"});
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field6=" + std::to_string(otherPolicy)), 1);

  // The manager keeps the entries it read for the last removal and passes them to the next read.
  // These rows are written behind its back, so the removals below succeed only if it notices that
  // the database has changed.
  db_.AddListRow(u"HTTPS://Casino.Example", kBlackList, policyId_);
  db_.AddListRow(u"shop.example/buy?z=1&a=2", kBlackList, policyId_);
  ASSERT_EQ(lists_->RemoveBlackURL(typed), S_OK);
  CComBSTR query(u"shop.example/buy?a=2&z=1");
  ASSERT_EQ(lists_->RemoveBlackURL(query), S_OK);
  // Matches the row CASINO.example/x left over from above: the host is compared without case, and
  // the path is part of the entry.
  CComBSTR path(u"casino.example/x");
  ASSERT_EQ(lists_->RemoveBlackURL(path), S_OK);
  EXPECT_EQ(Read(true), (std::vector<CString>{u"casino.example.evil.test", u"notcasino.example"}));
}

// The rows of every form go in one transaction: a removal refused at its last row leaves
// the first rows too.
TEST_F(Lists, ARemovalRefusedPartWayLeavesEveryRow) {
  db_.AddListRow(u"casino.example", kBlackList, policyId_);
  const int64_t older = db_.AddListRow(u"CASINO.Example", kBlackList, policyId_);
  // Only the second row refuses to be deleted, so the removal fails when the first may already be
  // gone, and only the rollback keeps both.
  db_.Exec("CREATE TRIGGER refuse BEFORE DELETE ON USysTable17 WHEN old.Field1=" + std::to_string(older) +
           " BEGIN SELECT RAISE(ABORT,'refused'); END");
  CComBSTR typed(u"casino.example");
  EXPECT_NE(lists_->RemoveBlackURL(typed), S_OK);
  EXPECT_EQ(Read(true), (std::vector<CString>{u"casino.example", u"CASINO.Example"}));
  db_.Exec("DROP TRIGGER refuse");
  // The same call works once the trigger is dropped, so the failed one left no transaction open.
  ASSERT_EQ(lists_->RemoveBlackURL(typed), S_OK);
  EXPECT_EQ(Count(true), 0);
}

TEST_F(Lists, ReplacingAListLeavesTheOtherAndAFailureLeavesTheOldList) {
  ASSERT_EQ(Put(true, {u"black.example"}), S_OK);
  ASSERT_EQ(Put(false, {u"white.example", u"second.example"}), S_OK);
  const std::u16string tooLong(512, u'h');
  // The refused entry is second: by then the old list is deleted and new.example inserted, all in
  // the open transaction. Both old entries are back only because it is rolled back.
  EXPECT_EQ(Put(false, {u"new.example", tooLong.c_str()}), E_INVALIDARG);
  EXPECT_EQ(Read(false), (std::vector<CString>{u"white.example", u"second.example"})) << "rolled back whole";
  // An empty list needs no array, since the pointer is checked only for a count above 0; for two
  // entries, as below, null is refused.
  ASSERT_EQ(Put(false, {}), S_OK);
  EXPECT_EQ(Count(false), 0);
  EXPECT_EQ(Read(true), std::vector<CString>{u"black.example"});
  EXPECT_EQ(lists_->PutBlackURLs(2, nullptr), E_POINTER);
}

TEST_F(Lists, AReadFillsNoMoreThanTheCapacity) {
  ASSERT_EQ(Put(true, {u"a.example", u"b.example", u"c.example", u"d.example", u"e.example"}), S_OK);
  EXPECT_EQ(Read(true, 2), (std::vector<CString>{u"a.example", u"b.example"}));
  // The pointer value 1 is only a mark and must never be followed or freed. With a capacity of 0
  // the read returns before it queries the table, so the item stays as it is.
  LIST_URL untouched{reinterpret_cast<BSTR>(1), 1.0, 2.0};
  INT none = 0;
  ASSERT_EQ(lists_->GetBlackURLs(&none, &untouched), S_OK);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(untouched.m_url, reinterpret_cast<BSTR>(1));
}

TEST_F(Lists, AFailedReadFreesWhatItReadAndCountsNone) {
  db_.AddListRow(u"good.example", kBlackList, policyId_);
  // The text goes in without db_.Enc while the other columns are encrypted as usual, so the row is
  // selected for the list but its text cannot be decrypted. It follows a good row, so one entry
  // has been read when the failure comes.
  db_.Exec("INSERT INTO USysTable17(Field2,Field3,Field4,Field5,Field6) VALUES('bm90IGNpcGhlcg=='," +
           db_.EncInt(kBlackList) + "," + db_.EncDouble(0) + "," + db_.EncDouble(0) + "," + std::to_string(policyId_) +
           ")");
  LIST_URL items[3] = {};
  INT n = 3;
  EXPECT_EQ(lists_->GetBlackURLs(&n, items), E_FAIL);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(items[0].m_url, nullptr) << "the entry read before the failure is freed, not left to the caller";
}

TEST_F(Lists, NoListIsWrittenWhileNoStoredPolicyIsCurrent) {
  // The new policy becomes current without having been stored, so there is no row that list
  // entries could belong to.
  IPolicy* fresh = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&fresh), S_OK);
  CComBSTR entry(u"orphan.example");
  EXPECT_EQ(lists_->AddBlackURL(entry), E_FAIL);
  EXPECT_EQ(Put(true, {u"orphan.example"}), E_FAIL);
  EXPECT_EQ(lists_->RemoveBlackURL(entry), E_FAIL);
  // Reading does not require a stored policy as the writing calls do: the count succeeds and is 0.
  EXPECT_EQ(Count(true), 0) << "the lists of no policy are empty";
  EXPECT_EQ(db_.Count("USysTable17"), 0);
  fresh->Release();
}

TEST_F(Lists, ATimedEntrySignalsItsEventsOnceStored) {
  const char16_t* const names[] = {u"Global\\A69872A2-7C88-42b6-8206-50041D33BED1",
                                   u"Global\\49262C4B-4AFC-448b-BE69-8F219B5EF527"};
  HANDLE events[2];
  // Created before the first add, under the names the manager signals. They are manual-reset and
  // start unsignalled, so the waits with a timeout of 0 only look at the state and do not clear
  // it.
  for (int i = 0; i < 2; ++i) events[i] = CreateEventW(nullptr, TRUE, FALSE, names[i]);
  struct Case {
    DATE start, stop;
    bool first, second;
  };
  CComBSTR entry(u"school.example.org");
  // The stop decides whether anything is signalled: 0.0 means none, even with a start, as in the
  // last case. With a stop of 45000.5 the first event is set, and the second only if the start
  // differs: 0.0 does, 45000.5 does not.
  for (const Case& c : {Case{0.0, 0.0, false, false}, Case{0.0, 45000.5, true, true},
                        Case{45000.5, 45000.5, true, false}, Case{45000.5, 0.0, false, false}}) {
    ASSERT_EQ(lists_->AddWhiteTimeURL(entry, c.start, c.stop), S_OK);
    EXPECT_EQ(WaitForSingleObject(events[0], 0) == WAIT_OBJECT_0, c.first) << c.start << " " << c.stop;
    EXPECT_EQ(WaitForSingleObject(events[1], 0) == WAIT_OBJECT_0, c.second) << c.start << " " << c.stop;
    // Manual-reset events stay set, so without this a signal would carry over into the next case.
    for (HANDLE e : events) ResetEvent(e);
  }
  // Every case stored its row, including the two that signalled nothing, and equal texts are not
  // merged.
  EXPECT_EQ(Count(false), 4);
  // The start is kept in Field4 and the stop in Field5; the start is stored even though there is
  // no stop.
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field4=" + db_.EncDouble(45000.5) + " AND Field5=" + db_.EncDouble(0.0)), 1);

  CComBSTR blank(u"  ");
  ASSERT_EQ(lists_->AddBlackTimeURL(blank, 0.0, 45000.5), S_OK);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "nothing stored, nothing told";
  const std::u16string tooLong(600, u'h');
  CComBSTR refused(tooLong);
  // Refused before the transaction begins, so neither a row nor an event comes of it.
  EXPECT_EQ(lists_->AddBlackTimeURL(refused, 0.0, 45000.5), E_INVALIDARG);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Count(true), 0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(Lists, TheOldFaceCountsTheCurrentPolicysLists) {
  ASSERT_EQ(Put(true, {u"a.example", u"b.example"}), S_OK);
  IManager* old = nullptr;
  // The older interface is asked of the same object, so it sees the same current policy.
  // QueryInterface adds a reference, which is released at the end.
  ASSERT_EQ(manager_->QueryInterface(IID_IManager, reinterpret_cast<void**>(&old)), S_OK);
  INT n = 0;
  ASSERT_EQ(old->GetCountBlackURLs(&n), S_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(old->GetCountWhiteURLs(&n), S_OK);
  EXPECT_EQ(n, 0);
  old->Release();
}

}  // namespace
