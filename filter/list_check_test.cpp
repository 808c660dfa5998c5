#include "filter/list_check.h"

#include <gtest/gtest.h>

#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

struct Outcome {
  int type;
  bool allow;
};

// The whole-address check of one url against the rows of one policy.
Outcome CheckAgainst(TestDatabase& db, int64_t policy, const CString& url, ListPatternCache* patterns = nullptr) {
  CSessionWrapper session = db.OpenSession();
  _CHECK_PARAMS p{};
  PresetCheckParams(p);
  CheckListUrlByPolicy(static_cast<int32_t>(policy), url, p, session, db.cipher(), patterns);
  return Outcome{p.typeDomain, p.bCheckSuccess == VARIANT_TRUE};
}

TEST(ListCheck, MatchesEntriesAndPatternsAsWritten) {
  struct Case {
    const char16_t* entry;
    int listType;
    const char16_t* url;
    int type;  // 5: no match
  };
  const Case cases[] = {
      {u"*example.com*", 0, u"shop.example.com/a", 19},
      {u"*.example.com", -1, u"shop.example.com.example.com", 18},
      {u"*.example.com", -1, u"shop.example.com/page", 5},
      {u"example.com/*", 0, u"example.com/index.html", 19},
      {u"example.com/*", 0, u"shop.example.com/index.html", 5},
      {u"*", -1, u"anything/at/all", 18},
      {u"**", 0, u"x", 19},
      {u"ex*ample", -1, u"exXample", 5},
      {u"ex*ample", -1, u"ex*ample", 12},  // a star inside the text only matches itself, exactly
      {u"*Example.com*", 0, u"shop.example.com", 5},  // case-sensitive
      {u"exact.example/path", 0, u"exact.example/path", 13},
      {u"odd.example", 7, u"odd.example", 7},  // another list type passes through
  };
  for (const Case& c : cases) {
    TestDatabase db;
    const int64_t policy = 1;
    db.AddListRow(c.entry, c.listType, policy);
    db.AddListRow(c.entry, c.listType == 0 ? -1 : 0, policy + 1);  // another policy's row never counts
    const Outcome o = CheckAgainst(db, policy, c.url);
    EXPECT_EQ(o.type, c.type) << CString(c.entry) << " vs " << CString(c.url);
    if (c.type == 12 || c.type == 18) {
      EXPECT_FALSE(o.allow) << CString(c.entry);
    }
    if (c.type == 13 || c.type == 19) {
      EXPECT_TRUE(o.allow) << CString(c.entry);
    }
  }
}

TEST(ListCheck, AnExactRowEndsTheCheckWhateverItsType) {
  TestDatabase db;
  db.AddListRow(u"*", -1, 1);
  db.AddListRow(u"site.example", 9, 1);
  EXPECT_EQ(CheckAgainst(db, 1, u"site.example").type, 9);
  EXPECT_TRUE(CheckAgainst(db, 1, u"site.example").allow) << "the preset stays";
  EXPECT_EQ(CheckAgainst(db, 1, u"other.example").type, 18);
}

TEST(ListCheck, AKeptPatternCacheFollowsChangesToTheList) {
  TestDatabase db;
  ListPatternCache patterns;
  const int64_t row = db.AddListRow(u"*.example.com", -1, 1);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.com", &patterns).type, 18);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.org", &patterns).type, 5);
  db.Exec("UPDATE USysTable17 SET Field2=" + db.Enc(u"*.example.org") + " WHERE Field1=" + std::to_string(row));
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.com", &patterns).type, 5);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.org", &patterns).type, 18);
}

}  // namespace
