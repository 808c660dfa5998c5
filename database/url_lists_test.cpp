/*
 * Runs the list, cache, log and unblock statements against a test database and checks which rows
 * they return or leave. Each test starts with two policies, the default one and one that applies
 * to a grouped user, so that a statement reaching into the wrong policy shows up in the counts.
 * Rows are mostly planted through the fixture's helpers or raw SQL with the fixture's own cipher,
 * and the functions under test must then find them by cipher text. Several tests are sequences in
 * which each expectation depends on the rows the earlier steps left.
 */
#include "database/url_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/exceptions.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"
#include "testing/database_rows.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

constexpr const char16_t* kGrouped = u"S-1-5-21-1-2-3-1001";
// SetUp creates no user row for this SID, so lookups for it fall back to the default policy.
constexpr const char16_t* kStranger = u"S-1-5-21-1-2-3-1999";

// A default policy and a grouped user's policy, each with its own list rows.
class UrlLists : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto policies = testing_support::AddDefaultAndGroupPolicy(db_, kGrouped);
    default_ = policies.byDefault;
    grouped_ = policies.ofGroup;
  }

  // A multiset keeps repeats, so a type returned twice would fail the comparison; a set would hide
  // it.
  std::multiset<int32_t> TypesFor(const CString& host, const CString& sid) {
    OLEDBCryptoRecordSet<CCacheUrlForTypeAccessor> types(&session_, SelectUrlTypesForUser(host, sid, db_.cipher()).GetString(),
                                                         &db_.cipher());
    std::multiset<int32_t> out;
    // MoveFirst answers with a bool and MoveNext with an HRESULT, hence the two kinds of test in
    // one loop.
    for (bool more = types.MoveFirst(); more; more = types.MoveNext() == S_OK) {
      out.insert(db_.DecInt(types.type.value));
    }
    return out;
  }

  std::vector<std::u16string> Hosts(int32_t urlType) {
    OLEDBCryptoRecordSet<CCacheUrlAccessor> rows(&session_, SelectCachedUrls(urlType, db_.cipher()).GetString(),
                                                 &db_.cipher());
    std::vector<std::u16string> hosts;
    for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
      hosts.push_back(db_.cipher().DecryptStr(rows.Field2.value).str());
    }
    return hosts;
  }

  TestDatabase db_;
  // Declared after db_ because its initialiser uses db_; members are destroyed in reverse, so the
  // session also closes before its database.
  CSessionWrapper session_ = db_.OpenSession();
  int64_t default_ = 0, grouped_ = 0;
};

TEST_F(UrlLists, TypesOfAHostComeFromItsParentsAndTheUsersPolicyOnly) {
  db_.AddCacheRow(u"example.com", 6);
  db_.AddCacheRow(u"www.example.com", 0);
  db_.AddCacheRow(u"other.com", -5);
  db_.AddListRow(u"example.com", kBlackList, grouped_);
  db_.AddListRow(u"a.www.example.com", kWhiteList, default_);
  // With positive row ids, the sum of both plus one equals neither of them.
  db_.AddListRow(u"www.example.com", kWhiteList, default_ + grouped_ + 1);  // no one's policy

  struct Case {
    const char16_t* host;
    const char16_t* sid;
    std::multiset<int32_t> types;
  };
  const Case cases[] = {
      {u"a.www.example.com", kGrouped, {-1, 0, 6}},
      {u"a.www.example.com", kStranger, {0, 6}},  // the default policy's white row; UNION folds the two 0s
      {u"www.example.com", kStranger, {0, 6}},
      {u"example.com", kGrouped, {-1, 6}},
      {u"com", kGrouped, {}},
      {u"EXAMPLE.com", kGrouped, {}},  // cipher texts compare exactly
      {u"other.com", u"", {-5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypesFor(c.host, c.sid), c.types) << CString(c.host).ToUtf8() << " " << CString(c.sid).ToUtf8();
  }
}

TEST_F(UrlLists, CategoriesOutsideThePolicyOfTheUser) {
  const int64_t news = db_.AddCategory(10), sport = db_.AddCategory(11), games = db_.AddCategory(12);
  db_.AddCacheRow(u"example.com", 6, {news, sport});
  db_.AddCacheRow(u"www.example.com", 6, {sport, games});
  db_.AddCacheRow(u"elsewhere.com", 6, {games});
  // The host and its parent together carry news, sport and games. Taking away sport leaves news
  // and games for the grouped user; taking away news leaves sport and games for the stranger.
  db_.ListCategory(grouped_, sport);
  db_.ListCategory(default_, news);

  auto outside = [&](const char16_t* sid) {
    OLEDBCryptoRecordSet<CUrlCategoryAccessor> rows(
        &session_, SelectUrlCategoriesOutsidePolicy(sid, u"www.example.com", db_.cipher()).GetString(), &db_.cipher());
    std::set<int64_t> ids;
    for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) ids.insert(rows.category.value);
    return ids;
  };
  EXPECT_EQ(outside(kGrouped), (std::set<int64_t>{news, games}));
  EXPECT_EQ(outside(kStranger), (std::set<int64_t>{sport, games}));
}

TEST_F(UrlLists, CacheMaintenanceByTypeAndAge) {
  const int64_t news = db_.AddCategory(10);
  // One statement inserts the three rows into an empty table, so their ids are 1, 2 and 3 in this
  // order.
  db_.Exec("INSERT INTO USysTable15 (Field2,Field3,Field4) VALUES(" + db_.Enc(u"old.example") + "," +
           db_.EncDouble(45000.0) + "," + db_.EncInt(6) + "),(" + db_.Enc(u"new.example") + "," +
           db_.EncDouble(45030.0) + "," + db_.EncInt(6) + "),(" + db_.Enc(u"white.example") + "," +
           db_.EncDouble(45000.0) + "," + db_.EncInt(0) + ")");
  // Row 2 is new.example, which makes it the only row with a category link.
  db_.Exec("INSERT INTO USysTable16 (Field1,Field2) VALUES(2," + std::to_string(news) + ")");

  EXPECT_EQ(Hosts(kEveryUrlType), (std::vector<std::u16string>{u"old.example", u"new.example", u"white.example"}));
  EXPECT_EQ(Hosts(6), (std::vector<std::u16string>{u"old.example", u"new.example"}));
  // A dated clearing walks the rows of a type and weighs each row's time.
  OLEDBCryptoRecordSet<CCacheUrlAccessor> rows(&session_, SelectCachedUrls(6, db_.cipher()).GetString(), &db_.cipher());
  std::vector<std::u16string> older;
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
    // The stored times are cipher texts, whose order means nothing, so each is decrypted before it
    // is compared: 45000.0 lies before 45010.0 and 45030.0 does not.
    if (db_.DecDouble(rows.Field3.value) < 45010.0) older.push_back(db_.cipher().DecryptStr(rows.Field2.value).str());
  }
  EXPECT_EQ(older, std::vector<std::u16string>{u"old.example"});

  OLEDBCryptoRecordTable<CCacheUrlAccessor> cache(&session_, &db_.cipher());
  // old.example has type 6 and no link, so it goes. white.example has no link either, but its type
  // 0 keeps it.
  DeleteUncategorizedCachedUrls(cache);
  EXPECT_EQ(Hosts(kEveryUrlType), (std::vector<std::u16string>{u"new.example", u"white.example"}))
      << "only the categorised row without links goes";
  DeleteCachedUrls(cache, 0);
  EXPECT_EQ(Hosts(kEveryUrlType), std::vector<std::u16string>{u"new.example"});
  DeleteCachedUrls(cache, -5);
  EXPECT_EQ(db_.Count("USysTable15"), 1) << "no row of that type: nothing happens";
  DeleteCachedUrls(cache, kEveryUrlType);
  EXPECT_EQ(db_.Count("USysTable15"), 0);
  // DeleteCachedUrls touches USysTable15 only, so the link of row 2 outlives its row. A caller
  // that wants both gone runs DeleteCachedUrlLinks first.
  EXPECT_EQ(db_.Count("USysTable16"), 1) << "links stay behind";
}

TEST_F(UrlLists, PolicyListsAreWrittenCountedAndRemovedPerPolicy) {
  // Fills a record by hand and passes it to InsertPolicyUrl, which formats the values as they
  // stand. InsertListEntry, with its checks, has tests of its own below.
  auto insert = [&](const char16_t* entry, int32_t type, int64_t policy, double start, double end) {
    OLEDBCryptoRecordTable<CListUrlAccessor> list(&session_, &db_.cipher());
    list.OpenDefault();
    list.SetStatus(DBSTATUS_S_IGNORE);
    list.SetEncryptedText(CString(entry), list.Field2);
    list.SetEncryptedInt(type, list.Field3);
    list.SetEncryptedDouble(start, list.Field4);
    list.SetEncryptedDouble(end, list.Field5);
    // Set without a status, since InsertPolicyUrl reads only the value.
    list.Field6.value = static_cast<int32_t>(policy);
    InsertPolicyUrl(list);
  };
  insert(u"*.games.com", kBlackList, default_, 0.0, 0.0);
  insert(u"news.com", kWhiteList, default_, 0.0, 0.0);
  insert(u"news.com", kBlackList, default_, 0.0, 0.0);
  insert(u"news.com", kBlackList, grouped_, 45000.0, 45001.5);
  EXPECT_EQ(CountTimedListUrls(session_, db_.cipher()), 1) << "only the row with a window";

  const auto id = static_cast<int32_t>(default_);
  // The default policy has *.games.com and news.com on its black list and news.com on its white
  // list; the grouped policy's black row must not be counted.
  EXPECT_EQ(CountPolicyUrlList(session_, db_.cipher(), kBlackList, id), 2);
  EXPECT_EQ(CountPolicyUrlList(session_, db_.cipher(), kWhiteList, id), 1);
  {
    OLEDBCryptoRecordSet<CListUrlAccessor> black(&session_, SelectPolicyUrlList(kBlackList, id, db_.cipher()).GetString(),
                                                 &db_.cipher());
    std::vector<std::u16string> entries;
    for (bool more = black.MoveFirst(); more; more = black.MoveNext() == S_OK) {
      entries.push_back(db_.cipher().DecryptStr(black.Field2.value).str());
      EXPECT_EQ(black.Field6.value, id);
    }
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"*.games.com", u"news.com"}));
  }

  OLEDBCryptoRecordTable<CListUrlAccessor> list(&session_, &db_.cipher());
  // Takes news.com out of both lists of the default policy, so four rows become two: *.games.com
  // and the grouped policy's news.com.
  DeletePolicyUrl(list, u"news.com", id);
  EXPECT_EQ(db_.Count("USysTable17"), 2) << "the other policy's news.com stays";
  DeletePolicyUrlList(list, kWhiteList, static_cast<int32_t>(grouped_));
  EXPECT_EQ(db_.Count("USysTable17"), 2) << "a list type the policy has no rows of";
  // Row 1 is *.games.com, the first one inserted, and the last row the default policy had.
  DeleteListUrlById(list, 1);
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field6=" + std::to_string(default_)), 0);
  DeleteAllPolicyUrls(list, static_cast<int32_t>(grouped_));
  EXPECT_EQ(db_.Count("USysTable17"), 0);
}

TEST_F(UrlLists, AnEmptyCipherTextIsInsertedAsTheEmptyValue) {
  OLEDBCryptoRecordTable<CListUrlAccessor> list(&session_, &db_.cipher());
  // Field3, Field4 and Field5 are never set, so their buffers are still empty and must arrive as
  // '' and not as NULL, which the condition below would not match.
  list.SetEncryptedText(CString(u"x.com"), list.Field2);
  list.Field6.value = 7;  // statuses are not consulted
  InsertPolicyUrl(list);
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field3='' AND Field4='' AND Field6=7 AND Field2=" + db_.Enc(u"x.com")), 1);
}

TEST_F(UrlLists, AnInsertedEntryKeepsItsTypeWindowAndPolicy) {
  OLEDBCryptoRecordTable<CListUrlAccessor> list(&session_, &db_.cipher());
  // InsertListEntry needs a set that is already open on the table; both rows then go through this
  // one set.
  list.OpenDefault();
  // The capitals and the query part must come back unchanged, because the function stores the
  // entry as given and leaves normalising to its callers. Without dates, start and end are both
  // stored as an encrypted 0.0.
  InsertListEntry(list, u"www.games.com/Top?Page=A", kBlackList, static_cast<int32_t>(default_));
  InsertListEntry(list, u"*.news.com", kWhiteList, static_cast<int32_t>(grouped_), 45000.0, 45001.5);
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field2=" + db_.Enc(u"www.games.com/Top?Page=A") + " AND Field3=" +
                      db_.EncInt(kBlackList) + " AND Field4=" + db_.EncDouble(0.0) + " AND Field5=" +
                      db_.EncDouble(0.0) + " AND Field6=" + std::to_string(default_)),
            1);
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field2=" + db_.Enc(u"*.news.com") + " AND Field3=" + db_.EncInt(kWhiteList) +
                      " AND Field4=" + db_.EncDouble(45000.0) + " AND Field5=" + db_.EncDouble(45001.5) +
                      " AND Field6=" + std::to_string(grouped_)),
            1);
  // Only the second row has a start other than 0.0.
  EXPECT_EQ(CountTimedListUrls(session_, db_.cipher()), 1);
}

TEST_F(UrlLists, RemovingFromOneListLeavesTheOtherList) {
  const auto id = static_cast<int32_t>(default_);
  // The same address sits in three lists, so a delete that dropped its type or its policy
  // condition would empty one of the other two.
  db_.AddListRow(u"both.example", kBlackList, default_);
  db_.AddListRow(u"both.example", kWhiteList, default_);
  db_.AddListRow(u"both.example", kBlackList, grouped_);
  OLEDBCryptoRecordTable<CListUrlAccessor> list(&session_, &db_.cipher());
  DeletePolicyUrlOfType(list, u"both.example", kBlackList, id);
  EXPECT_EQ(CountPolicyUrlList(session_, db_.cipher(), kBlackList, id), 0);
  EXPECT_EQ(CountPolicyUrlList(session_, db_.cipher(), kWhiteList, id), 1);
  EXPECT_EQ(CountPolicyUrlList(session_, db_.cipher(), kBlackList, static_cast<int32_t>(grouped_)), 1);
}

TEST_F(UrlLists, AnEntryTooLongOrEmptyIsRefusedNotStoredEmpty) {
  OLEDBCryptoRecordTable<CListUrlAccessor> list(&session_, &db_.cipher());
  list.OpenDefault();
  // The longest entry whose cipher text still fits Field2; one character more is refused in the
  // cases below.
  const CString longest(u'e', 2462);
  InsertListEntry(list, longest, kBlackList, static_cast<int32_t>(default_));
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field2=" + db_.Enc(longest)), 1);

  const struct {
    CString entry;
    const char16_t* says;
  } cases[] = {{CString(u'e', 2463), u"at most 2462 characters; this one has 2463"},
               {CString(), u"cannot be empty"}};
  for (const auto& c : cases) {
    try {
      InsertListEntry(list, c.entry, kBlackList, static_cast<int32_t>(default_));
      // Reached only when nothing was thrown; the length tells which case it was.
      ADD_FAILURE() << c.entry.GetLength();
    } catch (const ExceptionDB& e) {
      EXPECT_EQ(e.hr, E_INVALIDARG);
      EXPECT_NE(e.text.Find(u"USysTable17.Field2"), -1) << e.text;
      EXPECT_NE(e.text.Find(c.says), -1) << e.text;
    }
  }
  // The one row is the longest entry from above: the refused calls wrote nothing.
  EXPECT_EQ(db_.Count("USysTable17"), 1);
  EXPECT_EQ(db_.Count("USysTable17 WHERE Field2=''"), 0) << "the empty address is never listed";
}

TEST_F(UrlLists, UserLogTextsMatchOnlyTheNameGiven) {
  // The names hold what would go wrong in a pattern or a quoted literal. With LIKE, "a_b" would
  // also match "a%b" and "aXb", and "a%" would match every name that begins with "a"; the quote in
  // "O'Brien" would end a literal early.
  const std::vector<std::u16string> names = {u"O'Brien", u"a%b", u"a_b", u"aXb", u"a%", u"", u"a\\b"};
  for (const auto& name : names) {
    OLEDBRecordTable<CLogTermsAccessor> terms(&session_);
    terms.Open(SqlText{u"INSERT INTO USysTable13 (Field2,Field3) VALUES(:N,'t')", {}}.Bind(":N", name), false);
    OLEDBRecordTable<CLogUrlAccessor> urls(&session_);
    urls.Open(SqlText{u"INSERT INTO USysTable12 (Field2,Field3) VALUES(:N,'d')", {}}.Bind(":N", name), false);
  }
  for (const auto& name : names) {
    OLEDBRecordSet<CLogTermsAccessor> terms(&session_, SelectUserLogTerms(name));
    ASSERT_TRUE(terms.MoveFirst()) << CString(name).ToUtf8();
    EXPECT_EQ(std::u16string(terms.Field2.value), name);
    // The end right after the first row proves that no other name matched.
    EXPECT_EQ(terms.MoveNext(), DB_S_ENDOFROWSET) << CString(name).ToUtf8();
    OLEDBRecordSet<CLogUrlAccessor> urls(&session_, SelectUserLogUrls(name));
    ASSERT_TRUE(urls.MoveFirst());
    EXPECT_EQ(std::u16string(urls.Field2.value), name);
    EXPECT_EQ(urls.MoveNext(), DB_S_ENDOFROWSET) << CString(name).ToUtf8();
  }
  // The fixed text contains no "OR" of its own, so finding one could only mean that the name was
  // written into it.
  EXPECT_EQ(SelectUserLogTerms(u"x' OR ''='").text.Find(u"OR"), -1) << "the name never enters the text";
}

TEST_F(UrlLists, LongUserNamesAreLookedUpCutAsStored) {
  // Longer than both limits, so either lookup finds its row only if it cuts the name exactly as
  // the row was cut.
  const CString name(u'n', 600);
  // The log writers' buffers hold 255 (terms) and 511 (URLs) characters.
  db_.Exec("INSERT INTO USysTable13 (Field2,Field3) VALUES('" + name.Left(255).ToUtf8() + "','t')");
  db_.Exec("INSERT INTO USysTable12 (Field2,Field3) VALUES('" + name.Left(511).ToUtf8() + "','d')");
  OLEDBRecordSet<CLogTermsAccessor> terms(&session_, SelectUserLogTerms(name));
  EXPECT_TRUE(terms.MoveFirst());
  OLEDBRecordSet<CLogUrlAccessor> urls(&session_, SelectUserLogUrls(name));
  EXPECT_TRUE(urls.MoveFirst());
}

TEST_F(UrlLists, AHandledUnblockRequestIsRemovedAlone) {
  db_.Exec("INSERT INTO USysTable24 (Field2,Field3) VALUES(" + db_.Enc(u"a.com") + ",''),(" + db_.Enc(u"b.com") + ",'')");
  OLEDBCryptoRecordTable<CLastBlockedURLAccessor> requests(&session_, &db_.cipher());
  // Row 2 is b.com, the second of the two inserted. The next call names an id that does not exist
  // and must pass without an exception.
  DeleteUnblockRequest(requests, 2);
  DeleteUnblockRequest(requests, 99);
  // Opened only after the deletes, so the walk sees what they left: a.com and then the end.
  requests.OpenDefault();
  ASSERT_TRUE(requests.MoveFirst());
  EXPECT_EQ(db_.cipher().DecryptStr(requests.Field2.value), CString(u"a.com"));
  EXPECT_EQ(requests.MoveNext(), DB_S_ENDOFROWSET);
}

}  // namespace
