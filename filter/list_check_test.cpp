#include "filter/list_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <vector>

#include "database/list_entry.h"
#include "database/normal_address.h"
#include "testing/child_process.h"
#include "testing/database_fixture.h"
#include "testing/reference_list_check.h"

namespace {

using testing_support::TestDatabase;

struct Outcome {
  int type;
  bool allow;
};

// What a process keeps for its checks: its view of the database and the lists' entries.
struct Kept {
  DatabaseChanges changes;
  ListEntriesStore lists;
};

// The whole-address check of one url against the rows of one policy, as a check runs it:
// in a read transaction, after its look, on the url in normal form.
Outcome CheckAgainst(TestDatabase& db, int64_t policy, const CString& url, Kept* kept = nullptr) {
  Kept fresh;
  Kept& k = kept != nullptr ? *kept : fresh;
  CSessionWrapper session = db.OpenSession();
  EncryptedTextCache texts;
  ConnectionWatch watch;
  const uint32_t database = k.changes.DatabaseId(db.path(), 1);
  ReadTransaction transaction(session);
  const StateStamp made = k.changes.Current();
  k.changes.Look(database, session, watch);
  const ListCheckContext context{.session = session,
                                 .cipher = db.cipher(),
                                 .texts = texts,
                                 .lists = k.lists,
                                 .database = database,
                                 .made = made,
                                 .current = k.changes.Current(),
                                 .watch = &watch};
  _CHECK_PARAMS p{};
  PresetCheckParams(p);
  CheckListUrlByPolicy(static_cast<int32_t>(policy), NormalizeAddress(url.str()).text, p, context);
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
      {u"*Example.com*", 0, u"shop.example.com", 19},  // a row in another case reads folded
      {u"*example.com/Path*", 0, u"shop.example.com/path", 5},  // paths compare as given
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

TEST(ListCheck, KeptEntriesFollowChangesToTheList) {
  TestDatabase db;
  Kept patterns;
  const int64_t row = db.AddListRow(u"*.example.com", -1, 1);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.com", &patterns).type, 18);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.org", &patterns).type, 5);
  db.Exec("UPDATE USysTable17 SET Field2=" + db.Enc(u"*.example.org") + " WHERE Field1=" + std::to_string(row));
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.com", &patterns).type, 5);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.org", &patterns).type, 18);
}

// The check whose look finds a commit reads the rows and keeps them under the state before
// it; the next check, with nothing committed since, is served by them rather than reading
// them again, and a check after another commit reads anew.
TEST(ListCheck, RowsReadAfterACommitServeTheNextCheckUntilTheNextCommit) {
  TestDatabase db;
  Kept kept;
  const uint32_t database = kept.changes.DatabaseId(db.path(), 1);
  db.AddListRow(u"*.example.com", -1, 1);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.com", &kept).type, 18);
  db.AddListRow(u"*.example.org", 0, 1);
  const StateStamp before = kept.changes.Current();
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.org", &kept).type, 19);
  EXPECT_EQ(kept.lists.Find(database, 1, kept.changes.Current()), nullptr) << "kept under the state before the look";
  const std::shared_ptr<const PolicyListEntries> read = kept.lists.Find(database, 1, before);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->wildcards(), 2u);
  EXPECT_EQ(CheckAgainst(db, 1, u"b.example.org", &kept).type, 19);
  const std::shared_ptr<const PolicyListEntries> served = kept.lists.Find(database, 1, kept.changes.Current());
  EXPECT_EQ(served, read) << "nothing committed: not read again";

  db.AddListRow(u"*.example.net", -1, 1);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.net", &kept).type, 18);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.example.net", &kept).type, 18);
  const std::shared_ptr<const PolicyListEntries> after = kept.lists.Find(database, 1, kept.changes.Current());
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, served) << "read anew after the commit";
  EXPECT_EQ(after->wildcards(), 3u);
}

// A large list is read in batches and decrypted on a few threads: wherever its rows fall,
// the first wildcard in row order still wins and every exact entry with a path is known.
TEST(ListCheck, ALargeListAnswersAsItsRowOrderSaysWhereverItsRowsAreDecrypted) {
  TestDatabase db;
  constexpr int kRows = 140000;  // more than two batches, several threads' shares
  const std::string filler = db.Enc(u"filler.example"), black = db.EncInt(-1), zero = db.EncDouble(0.0);
  const auto fill = [&](int from, int to) {
    db.Exec("WITH RECURSIVE c(n) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT n+1 FROM c WHERE n<" +
            std::to_string(to) + ") INSERT INTO USysTable17(Field2,Field3,Field4,Field5,Field6) SELECT " + filler + "," +
            black + "," + zero + "," + zero + ",1 FROM c");
  };
  fill(1, 70000);
  db.AddListRow(u"*late.example", 0, 1);          // in the second batch: the first wildcard of its address
  db.AddListRow(u"exact.example/page", -1, 1);   // an exact entry with a path, far down the list
  fill(70003, 139990);
  db.AddListRow(u"*.example", -1, 1);             // matches the same address, but later
  fill(139992, kRows);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.late.example").type, 19);
  EXPECT_EQ(CheckAgainst(db, 1, u"other.example").type, 18);
  EXPECT_EQ(CheckAgainst(db, 1, u"exact.example/page").type, 12);
  EXPECT_EQ(CheckAgainst(db, 1, u"x.filler.example").type, 18) << "the last wildcard";
  EXPECT_EQ(CheckAgainst(db, 1, u"exact.example/other").type, 5);
}

}  // namespace

namespace {

using testing_support::ChildProcess;

// Entries and addresses from a small alphabet, so that patterns and addresses meet often,
// in other forms than the normal one too.
CString RandomText(std::mt19937& rng, int length) {
  static const std::u16string kChars = u"ab.c/?E:#@&";
  std::u16string s;
  for (int i = 0; i < length; ++i) s.push_back(kChars[rng() % kChars.size()]);
  return CString(s);
}

CString RandomEntry(std::mt19937& rng) {
  CString core = RandomText(rng, static_cast<int>(rng() % 5));
  switch (rng() % 6) {
    case 0: return u"*" + core;
    case 1: return core + u"*";
    case 2: return u"*" + core + u"*";
    case 3: return core.GetLength() > 1 ? core.Left(1) + u"*" + core : core;  // a star inside
    default: return core;
  }
}

// The kept entries against the system's pass over the rows, on lists that change between
// checks: by another connection and by another process, each commit seen by the next check.
// On even seeds the rows are as the list writers store them, and the system's own pass
// answers for the address in normal form; on odd seeds they are in any form, and the pass
// that reads every row in normal form answers.
TEST(ListCheck, KeptEntriesAnswerAsThePassOverTheRowsWhileTheListChanges) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    const bool asStored = seed % 2 == 0;
    TestDatabase db;
    Kept kept;
    std::vector<int64_t> rows;
    auto entry = [&] {
      for (;;) {
        const CString typed = RandomEntry(rng);
        if (!asStored) return typed;
        const ListEntry stored = ListEntryStoredForm(typed);
        if (stored.form == ListEntryForm::kStored) return stored.text;
      }
    };
    auto add = [&](int64_t policy) {
      rows.push_back(db.AddListRow(entry(), static_cast<int32_t>(rng() % 3) - 1, policy));
    };
    for (int i = 0; i < 40; ++i) add(1 + i % 2);
    for (int step = 0; step < 120; ++step) {
      const CString url = RandomText(rng, 1 + static_cast<int>(rng() % 6));
      const CString normal = NormalizeAddress(url.str()).text;
      CSessionWrapper session = db.OpenSession();
      const ReferenceListOutcome expected = asStored ? ReferenceListCheck(session, db.cipher(), 1, normal)
                                                     : ReferenceListCheckInNormalForm(session, db.cipher(), 1, normal);
      const Outcome got = CheckAgainst(db, 1, url, &kept);
      ASSERT_EQ(got.type, expected.type) << "seed " << seed << " step " << step << " url " << url;
      ASSERT_EQ(got.allow, expected.allowed) << "seed " << seed << " step " << step << " url " << url;
      switch (rng() % 8) {
        case 0: add(1); break;
        case 1:
          db.Exec("DELETE FROM USysTable17 WHERE Field1=" + std::to_string(rows[rng() % rows.size()]));
          break;
        case 2:
          db.Exec("UPDATE USysTable17 SET Field2=" + db.Enc(entry()) +
                  " WHERE Field1=" + std::to_string(rows[rng() % rows.size()]));
          break;
        case 3: {
          const std::string path = db.path();
          const std::string text = db.Enc(entry()), type = db.EncInt(-1);
          ChildProcess child([&] {
            sqlite3* other = nullptr;
            if (sqlite3_open(path.c_str(), &other) != SQLITE_OK) return 1;
            const std::string sql = "INSERT INTO USysTable17 (Field2,Field3,Field6) VALUES(" + text + "," + type + ",1)";
            const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(other);
            return rc == SQLITE_OK ? 0 : 2;
          });
          ASSERT_EQ(child.Wait(), 0);
          break;
        }
        default: break;
      }
    }
  }
}

// An entry that does not decrypt fails the check when the pass reaches it before a match,
// and not when a match comes first; the exact pass of a matching address does not read it.
TEST(ListCheck, AnUnreadableEntryFailsTheCheckWhereThePassWouldMeetIt) {
  TestDatabase db;
  db.AddListRow(u"*first.example*", 0, 1);
  db.Exec("INSERT INTO USysTable17 (Field2,Field3,Field6) VALUES('not a cipher text'," + db.EncInt(-1) + ",1)");
  db.AddListRow(u"*second.example*", -1, 1);
  db.AddListRow(u"exact.example/page", -1, 1);
  Kept kept;
  EXPECT_EQ(CheckAgainst(db, 1, u"first.example/a", &kept).type, 19);
  EXPECT_THROW(CheckAgainst(db, 1, u"second.example/a", &kept), QEB::ExceptionCrypto);
  EXPECT_EQ(CheckAgainst(db, 1, u"exact.example/page", &kept).type, 12) << "the exact pass alone";
  CSessionWrapper session = db.OpenSession();
  EXPECT_THROW(ReferenceListCheck(session, db.cipher(), 1, u"second.example/a"), QEB::ExceptionCrypto);
}

}  // namespace
