#include "filter/list_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <vector>

#include "database/list_entry.h"
#include "database/normal_address.h"
#include "support/string_helpers.h"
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
  CheckListUrlByPolicy(static_cast<int32_t>(policy), NormalizeAddress(url.str()), p, context);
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
      // An address range covers the addresses of IPv4 hosts in it, however written, and no
      // other host; other patterns meet an IPv4 host in either spelling.
      {u"1.2.3.*", -1, u"1.2.3.4/x", 18},
      {u"1.2.3.*", -1, u"http://1.2.3.4:8080", 18},
      {u"1.2.3.*", -1, u"4.3.2.1.in-addr.arpa/x", 18},
      {u"1.2.3.*", -1, u"1.2.3.45.evil.test/x", 5},
      {u"1.2.3.*", -1, u"1.2.30.4/x", 5},
      {u"1.2.3.*", -1, u"1.2.3/x", 5},  // the literal 1.2.0.3
      {u"192.168.*", 0, u"192.168.7.1/admin", 19},
      {u"192.168.*", 0, u"192.168.example/admin", 5},
      {u"1.2.3.4*", -1, u"1.2.3.45", 18},
      {u"*.3.4/x", -1, u"1.2.3.4/x", 18},
      {u"*.IN-ADDR.ARPA/*", -1, u"1.2.3.4/x", 18},
      {u"*3.2.1.IN-ADDR.ARPA", -1, u"1.2.3.4", 18},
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
  constexpr int kRows = 140000;  // more than one batch, several threads' shares
  const std::string filler = db.Enc(u"filler.example"), black = db.EncInt(-1), zero = db.EncDouble(0.0);
  const auto fill = [&](int from, int to) {
    db.Exec("WITH RECURSIVE c(n) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT n+1 FROM c WHERE n<" +
            std::to_string(to) + ") INSERT INTO USysTable17(Field2,Field3,Field4,Field5,Field6) SELECT " + filler + "," +
            black + "," + zero + "," + zero + ",1 FROM c");
  };
  fill(1, 21845);
  db.AddListRow(u"*first.example", 0, 1);         // the last row of the first thread's share
  db.AddListRow(u"*.first.example", -1, 1);       // the first row of the next share
  fill(21848, 70000);
  db.AddListRow(u"*late.example", 0, 1);          // the first wildcard of its address
  db.AddListRow(u"exact.example/page", -1, 1);   // an exact entry with a path, far down the list
  fill(70003, 139990);
  db.AddListRow(u"*.example", -1, 1);             // matches the same address, but later, in the next batch
  fill(139992, kRows);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.first.example").type, 19);
  EXPECT_EQ(CheckAgainst(db, 1, u"a.late.example").type, 19);
  EXPECT_EQ(CheckAgainst(db, 1, u"other.example").type, 18);
  EXPECT_EQ(CheckAgainst(db, 1, u"exact.example/page").type, 12);
  EXPECT_EQ(CheckAgainst(db, 1, u"x.filler.example").type, 18) << "the last wildcard";
  EXPECT_EQ(CheckAgainst(db, 1, u"exact.example/other").type, 5);
}

// The entries a check reads after a commit, as kept under the state before its look.
std::shared_ptr<const PolicyListEntries> CheckAndRead(TestDatabase& db, Kept& kept, const CString& url, int type) {
  const StateStamp before = kept.changes.Current();
  EXPECT_EQ(CheckAgainst(db, 1, url, &kept).type, type) << url;
  return kept.lists.Find(kept.changes.DatabaseId(db.path(), 1), 1, before);
}

// After another connection's commit the rows are not read whole again: the rows added are
// read by id, and the kept ones (wildcard entries, rows in another form) are asked for, so
// that a kept row that went matches no more.
TEST(ListCheck, AKeptRowRemovedByAnotherConnectionMatchesNoMore) {
  TestDatabase db;
  for (int i = 0; i < 200; ++i) db.AddListRow(u"host" + IntToDecimalStr(i) + u".example", -1, 1);
  const int64_t pattern = db.AddListRow(u"*bad.example/*", -1, 1);
  const int64_t other = db.AddListRow(u"CASINO.Example/x", -1, 1);
  Kept kept;
  CheckAndRead(db, kept, u"www.bad.example/a", 18);
  EXPECT_EQ(CheckAgainst(db, 1, u"casino.example/x", &kept).type, 12);

  db.AddListRow(u"*.added.example/*", 0, 1);
  std::shared_ptr<const PolicyListEntries> read = CheckAndRead(db, kept, u"x.added.example/a", 19);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->reading().whole);
  EXPECT_EQ(read->reading().rows, 3u) << "the two kept rows and the new one";

  db.Exec("DELETE FROM USysTable17 WHERE Field1 IN (" + std::to_string(pattern) + "," + std::to_string(other) + ")");
  read = CheckAndRead(db, kept, u"www.bad.example/a", 5);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->reading().whole);
  EXPECT_EQ(CheckAgainst(db, 1, u"casino.example/x", &kept).type, 5);
  EXPECT_EQ(CheckAgainst(db, 1, u"x.added.example/a", &kept).type, 19);
}

// A check whose snapshot was taken before a commit, that reads the entries after a check of
// a later snapshot read them, cannot read them by what changed since that later reading
// (rows it lacks may be in this snapshot): it reads them whole.
TEST(ListCheck, ACheckOfAnOlderSnapshotDoesNotReadFromANewerReading) {
  TestDatabase db;
  const int64_t pattern = db.AddListRow(u"*.w.example/*", -1, 1);
  db.AddListRow(u"*.other.example/*", 0, 1);
  Kept kept;
  const uint32_t database = kept.changes.DatabaseId(db.path(), 1);
  CheckAndRead(db, kept, u"a.w.example/x", 18);

  CSessionWrapper older = db.OpenSession();
  ReadTransaction transaction(older);
  ConnectionWatch watch;
  const StateStamp made = kept.changes.Current();
  kept.changes.Look(database, older, watch);  // its snapshot: the pattern is there
  db.Exec("DELETE FROM USysTable17 WHERE Field1=" + std::to_string(pattern));
  CheckAndRead(db, kept, u"a.w.example/x", 5);  // a later snapshot, read and kept
  db.AddListRow(u"unrelated.example", -1, 2);

  EncryptedTextCache texts;
  const ListCheckContext context{.session = older,
                                 .cipher = db.cipher(),
                                 .texts = texts,
                                 .lists = kept.lists,
                                 .database = database,
                                 .made = made,
                                 .current = kept.changes.Current(),
                                 .watch = &watch};
  _CHECK_PARAMS p{};
  PresetCheckParams(p);
  CheckListUrlByPolicy(1, NormalizeAddress(u"a.w.example/x"), p, context);
  EXPECT_EQ(p.typeDomain, 18) << "as the older snapshot holds the pattern";
}

// A table whose ids may have been given again is read whole: the rows that took old ids
// lie below the largest id read before, where a reading of what changed would not look.
TEST(ListCheck, ATableWhoseIdsStartedAgainIsReadWhole) {
  struct Case {
    const char* name;
    const char* reset;
    int rowsAfter;  // the new rows, the first two of which take the ids of rows read before
  };
  const Case cases[] = {
      {"emptied, its sequence set back", "DELETE FROM USysTable17; UPDATE sqlite_sequence SET seq=0 WHERE name='USysTable17'", 2},
      {"emptied, its sequence dropped", "DELETE FROM USysTable17; DELETE FROM sqlite_sequence WHERE name='USysTable17'", 2},
      {"emptied, set back and filled past the last row read",
       "DELETE FROM USysTable17; UPDATE sqlite_sequence SET seq=0 WHERE name='USysTable17'", 6},
      {"made again", "DROP TABLE USysTable17; CREATE TABLE USysTable17 (Field1 INTEGER PRIMARY KEY AUTOINCREMENT,"
                     " Field2 TEXT, Field3 TEXT, Field4 TEXT, Field5 TEXT, Field6 INTEGER)", 2},
  };
  for (const Case& c : cases) {
    TestDatabase db;
    for (int i = 0; i < 3; ++i) db.AddListRow(u"plain" + IntToDecimalStr(i) + u".example", -1, 1);
    Kept kept;
    CheckAndRead(db, kept, u"www.new.example/a", 5);
    CheckAndRead(db, kept, u"new.example/x", 5);
    db.Exec(std::string("BEGIN; ") + c.reset + ";");
    db.AddListRow(u"*new.example/*", -1, 1);
    db.AddListRow(u"NEW.Example/x", 0, 1);
    for (int i = 2; i < c.rowsAfter; ++i) db.AddListRow(u"more" + IntToDecimalStr(i) + u".example", -1, 1);
    db.Exec("COMMIT");
    const std::shared_ptr<const PolicyListEntries> read = CheckAndRead(db, kept, u"www.new.example/a", 18);
    ASSERT_NE(read, nullptr) << c.name;
    EXPECT_TRUE(read->reading().whole) << c.name;
    EXPECT_EQ(CheckAgainst(db, 1, u"new.example/x", &kept).type, 13) << c.name;
  }
}

}  // namespace

namespace {

using testing_support::ChildProcess;

// Entries and addresses from a small alphabet, so that patterns and addresses meet often,
// in other forms than the normal one too.
CString RandomText(std::mt19937& rng, int length) {
  static const std::u16string kChars = u"ab.c/?E:#@&1.2";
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
    auto inAnotherProcess = [&](const std::string& sql) {
      const std::string path = db.path();
      ChildProcess child([&] {
        sqlite3* other = nullptr;
        if (sqlite3_open(path.c_str(), &other) != SQLITE_OK) return 1;
        const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(other);
        return rc == SQLITE_OK ? 0 : 2;
      });
      ASSERT_EQ(child.Wait(), 0) << sql;
    };
    const uint32_t database = kept.changes.DatabaseId(db.path(), 1);
    int changesRead = 0;
    for (int i = 0; i < 40; ++i) add(1 + i % 2);
    for (int step = 0; step < 120; ++step) {
      const CString url = RandomText(rng, 1 + static_cast<int>(rng() % 6));
      const NormalAddress address = NormalizeAddress(url.str());
      const CString& normal = address.text;
      const std::optional<CString> dotted = DottedIpv4Spelling(address);
      const CString* also = dotted.has_value() ? &*dotted : nullptr;
      CSessionWrapper session = db.OpenSession();
      const ReferenceListOutcome expected =
          asStored ? ReferenceListCheck(session, db.cipher(), 1, normal, nullptr, also)
                   : ReferenceListCheckInNormalForm(session, db.cipher(), 1, normal, also);
      const StateStamp before = kept.changes.Current();
      const Outcome got = CheckAgainst(db, 1, url, &kept);
      ASSERT_EQ(got.type, expected.type) << "seed " << seed << " step " << step << " url " << url;
      ASSERT_EQ(got.allow, expected.allowed) << "seed " << seed << " step " << step << " url " << url;
      if (const auto read = kept.lists.Find(database, 1, before); read != nullptr && !read->reading().whole) {
        ++changesRead;
      }
      // Rows are only inserted and deleted, as every writer of the lists does; an entry
      // edited goes and comes back as a new row.
      const std::string someRow = std::to_string(rows[rng() % rows.size()]);
      switch (rng() % 8) {
        case 0: add(1); break;
        case 1: db.Exec("DELETE FROM USysTable17 WHERE Field1=" + someRow); break;
        case 2:
          db.Exec("BEGIN; DELETE FROM USysTable17 WHERE Field1=" + someRow + ";");
          add(1);
          db.Exec("COMMIT");
          break;
        case 3:
          inAnotherProcess("INSERT INTO USysTable17 (Field2,Field3,Field6) VALUES(" + db.Enc(entry()) + "," +
                           db.EncInt(-1) + ",1)");
          break;
        case 4: inAnotherProcess("DELETE FROM USysTable17 WHERE Field1=" + someRow); break;
        default: break;
      }
    }
    EXPECT_GT(changesRead, 20) << "seed " << seed << ": the readings after a commit read what changed";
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
