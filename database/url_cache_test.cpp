/*
 * Checks the category cache from the choice of URL type up to the decision query that reads the
 * stored rows. The write tests go through Store, which cuts and encrypts the host before
 * StoreUrlCategories gets it, then count rows and links directly in the tables. Two tests also run
 * the decision before and after a write, to show that both sides agree on how a host is cut and
 * encrypted.
 */
#include "database/url_cache.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "database/decision_query.h"
#include "database/sql_values.h"
#include "support/exceptions.h"
#include "testing/database_fixture.h"
#include "testing/reference_decision.h"

namespace {

using testing_support::TestDatabase;

TEST(UrlCache, TypeFollowsTheStrongestCode) {
  struct Case {
    std::vector<int32_t> codes;
    int32_t type;
  };
  // Pairs with the order swapped show that rank decides, not position: -1 wins over 0 on either
  // side, and 0 wins over -5 on either side. Codes without a special meaning, such as 7 and 8,
  // give 6.
  const Case cases[] = {
      {{}, 5}, {{7, -1, 0}, -1}, {{0, -1}, -1}, {{-5, 0}, 0}, {{0, -5}, 0}, {{-5, 7}, -5}, {{7, 8}, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlTypeFromCodes(c.codes), c.type) << c.codes.size();
}

TEST(UrlCache, CodeListQuotesEachCipherText) {
  TestDatabase db;
  const int32_t codes[] = {5, 7};
  EXPECT_EQ(MakeCategoryCodeList(codes, db.cipher()).ToUtf8(), db.EncInt(5) + ", " + db.EncInt(7));
  EXPECT_EQ(MakeCategoryCodeList({}, db.cipher()), CString(u"' '"));
}

// The cache write as the URL check makes it: with the host's cipher text as the host list
// holds it.
void Store(CSessionWrapper& session, TestDatabase& db, const CString& host, std::span<const int32_t> codes) {
  StoreUrlCategories(session, db.cipher(), EncryptedStrText(db.cipher(), CachedHost(host)).ToUtf8(), codes);
}

class CacheWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue gets the codes 10 and 11. Links hold the ids returned here, not the codes, so
    // the tests count links by these members.
    news_ = db_.AddCategory(10);
    sport_ = db_.AddCategory(11);
  }
  int64_t Links(const char16_t* host) {
    // Count takes whatever follows FROM, so a join and its condition can be passed as one text.
    // The host is encrypted uncut here, which suits short names only.
    return db_.Count("USysTable16, USysTable15 WHERE USysTable16.Field1=USysTable15.Field1 AND USysTable15.Field2=" +
                     db_.Enc(host));
  }
  int32_t StoredType(const char16_t* host) {
    CSessionWrapper session = db_.OpenSession();
    OLEDBCryptoRecordSet<CCacheUrlAccessor> row(&session, MakeCacheUrlSql(host, db_.cipher()), &db_.cipher());
    // A number UrlTypeFromCodes returns for no special code, so a missing row fails the comparison
    // instead of passing for a stored type.
    if (!row.MoveFirst()) return -100;
    int32_t type = 0;
    db_.cipher().Decrypt(row.Field4.value, &type, sizeof type);
    return type;
  }

  TestDatabase db_;
  int64_t news_ = 0, sport_ = 0;
};

TEST_F(CacheWrite, InsertsThenUpdatesWithTheLinksReplaced) {
  CSessionWrapper session = db_.OpenSession();
  const int32_t first[] = {10, 11, 99};  // 99 is not in the catalogue
  Store(session, db_, u"news.example", first);
  EXPECT_EQ(StoredType(u"news.example"), 6);
  EXPECT_EQ(Links(u"news.example"), 2);
  const int32_t second[] = {11};
  Store(session, db_, u"news.example", second);
  // Still one row, so the second write took the update path, and the link left must be the one to
  // the sport category.
  EXPECT_EQ(db_.Count("USysTable15"), 1);
  EXPECT_EQ(Links(u"news.example"), 1);
  EXPECT_EQ(db_.Count("USysTable16 WHERE Field2=" + std::to_string(sport_)), 1);
  Store(session, db_, u"news.example", {});
  EXPECT_EQ(StoredType(u"news.example"), 5);
  EXPECT_EQ(Links(u"news.example"), 0) << "an answer without categories drops the old links";
  EXPECT_EQ(session.transactionDepth, 0);
}

TEST_F(CacheWrite, TheDecisionFindsTheNewRow) {
  const int64_t allow = db_.AddAction(true, false);
  const int64_t policy = db_.AddPolicy(allow, allow, allow);
  db_.SetDefaultPolicy(policy);
  db_.ListCategory(policy, news_);
  CSessionWrapper session = db_.OpenSession();
  UrlDecision d;
  ASSERT_TRUE(UrlDecisionQuery::Run(session, db_.cipher(), u"S-1-5-18", u"news.example", &d));
  // Nothing is cached for the host yet. The write below links it to the news category that the
  // policy lists, and the same query then answers 4.
  EXPECT_EQ(d.verdict, 24);
  const int32_t codes[] = {10};
  Store(session, db_, u"news.example", codes);
  ASSERT_TRUE(UrlDecisionQuery::Run(session, db_.cipher(), u"S-1-5-18", u"news.example", &d));
  EXPECT_EQ(d.verdict, 4);
}

TEST_F(CacheWrite, AFailureRollsTheWholeWriteBack) {
  CSessionWrapper session = db_.OpenSession();
  const int32_t codes[] = {10};
  Store(session, db_, u"news.example", codes);
  // Links can no longer be written: the row's update must not survive either.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable16 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Code 11 has to be in the catalogue: an unknown code would select no row to insert, the trigger
  // would not fire and nothing would fail. The row update and the deletion of the old link have
  // already run by then.
  const int32_t again[] = {11};
  EXPECT_THROW(Store(session, db_, u"news.example", again), QEB::OLEDB::ExceptionDB);
  // The failed write must leave no transaction open on the session.
  EXPECT_EQ(session.transactionDepth, 0);
  EXPECT_EQ(Links(u"news.example"), 1) << "the old links are back";
  // The link is the one to the news category again, not merely some single link.
  EXPECT_EQ(db_.Count("USysTable16 WHERE Field2=" + std::to_string(news_)), 1);
}

TEST_F(CacheWrite, LongHostsAreCutTheSameWayForStoringAndLookingUp) {
  CSessionWrapper session = db_.OpenSession();
  // 608 characters in all, past the stored length of 511, so the cached text consists of the
  // letter h alone and loses its ending.
  const CString host = CString(u'h', 600) + u".example";
  Store(session, db_, host, {});
  Store(session, db_, host, {});
  EXPECT_EQ(db_.Count("USysTable15"), 1) << "the second write found the first row";
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field2=" + db_.Enc(host.Left(511))), 1);
  Store(session, db_, u"", {});
  EXPECT_EQ(db_.Count("USysTable15"), 1) << "an empty host writes nothing";
}

TEST_F(CacheWrite, ALongHostOnceStoredIsFoundByTheDecision) {
  const int64_t allow = db_.AddAction(true, false);
  const int64_t policy = db_.AddPolicy(allow, allow, allow);
  db_.SetDefaultPolicy(policy);
  CSessionWrapper session = db_.OpenSession();
  const CString host = CString(u'h', 600) + u".example";
  const auto decide = [&] {
    UrlDecision d;
    // EXPECT is used because a googletest ASSERT returns without a value, which a lambda returning
    // the verdict does not allow.
    EXPECT_TRUE(UrlDecisionQuery::Run(session, db_.cipher(), u"S-1-5-18", host, &d));
    OLEDBCryptoRecordSet<CCheckAllowForKnownUrlAccessor> reference(
        &session, MakeCheckAllowForKnownUrlSql(u"S-1-5-18", host, db_.cipher()).GetString(), &db_.cipher());
    EXPECT_TRUE(reference.MoveFirst());
    EXPECT_EQ(reference.verdict.value, d.verdict) << "both forms cut alike";
    return d.verdict;
  };
  EXPECT_EQ(decide(), 24) << "nothing known: the service would be asked";
  // An answer without codes is stored too, as type 5, and that row alone is enough to change the
  // verdict.
  Store(session, db_, host, {});
  EXPECT_EQ(decide(), 14) << "the row written for the host answers";
  // HostAndParents takes the parents from the uncut host, so example is still among them although
  // the cached text ends before the first dot.
  db_.AddListRow(u"example", kUrlTypeBlocked, policy);
  EXPECT_EQ(decide(), 2) << "its parent domains still count";
}

}  // namespace
