#include "database/database_changes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TestDatabase;

// A connection of a check: its session, what it saw at its last look, and the database's
// number in the process.
struct Checker {
  Checker(TestDatabase& db, DatabaseChanges& changes)
      : session(db.OpenSession()), changes(changes), database(changes.DatabaseId(db.path(), 1)) {}
  // A look in a read transaction of its own; the generations after it.
  StateStamp Look() {
    ReadTransaction transaction(session);
    changes.Look(database, session, watch);
    return changes.Current();
  }
  CSessionWrapper session;
  DatabaseChanges& changes;
  uint32_t database;
  ConnectionWatch watch;
};

void InsertCacheRow(CSessionWrapper& session, const std::string& host) {
  ASSERT_EQ(sqlite3_exec(session.session->handle(),
                         ("INSERT INTO USysTable15 (Field2,Field3,Field4) VALUES('" + host + "','t','y')").c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
}

TEST(DatabaseChanges, ACommitOfAnotherConnectionMovesEveryGeneration) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker checker(db, changes);
  const StateStamp first = checker.Look();
  EXPECT_EQ(checker.Look(), first) << "nothing committed: nothing moves";
  db.Exec("INSERT INTO USysTable9 (Field1) VALUES (7)");
  const StateStamp after = checker.Look();
  EXPECT_NE(after.verdicts, first.verdicts);
  EXPECT_NE(after.facts, first.facts);
  EXPECT_NE(after.lists, first.lists);
  EXPECT_NE(after.settings, first.settings);
  EXPECT_EQ(checker.Look(), after);
}

// Another process commits between two looks: the data-version counter of the connection
// tells, with no timer involved.
TEST(DatabaseChanges, ACommitOfAnotherProcessIsSeenByTheNextLook) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker checker(db, changes);
  const StateStamp first = checker.Look();
  const std::string path = db.path();
  ChildProcess child([&] {
    sqlite3* other = nullptr;
    if (sqlite3_open(path.c_str(), &other) != SQLITE_OK) return 1;
    const int rc = sqlite3_exec(other, "UPDATE USysTable9 SET Field1=Field1", nullptr, nullptr, nullptr);
    sqlite3_exec(other, "INSERT INTO USysTable11 (Field1) VALUES ('x')", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return rc == SQLITE_OK ? 0 : 2;
  });
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_NE(checker.Look().verdicts, first.verdicts);
}

// The look without a read transaction vouches only for a connection that looked and saw
// nothing committed since: a commit of another connection, of the writer or of another
// process makes it say no until the next look.
TEST(DatabaseChanges, TheUnlockedLookSaysNoAfterEveryCommit) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker checker(db, changes);
  EXPECT_FALSE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch)) << "never looked";
  checker.Look();
  EXPECT_TRUE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch));
  EXPECT_TRUE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch)) << "reading changes nothing";

  db.Exec("INSERT INTO USysTable9 (Field1) VALUES (7)");
  EXPECT_FALSE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch)) << "another connection";
  EXPECT_FALSE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch)) << "until the next look";
  checker.Look();
  EXPECT_TRUE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch));

  const uint64_t host[] = {HostHash(u"a.example")};
  changes.Write(checker.database, DataChange::kNothing, host,
                [](CSessionWrapper& session) { InsertCacheRow(session, "a"); });
  EXPECT_FALSE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch)) << "the process's writer";
  checker.Look();

  const std::string path = db.path();
  ChildProcess child([&] {
    sqlite3* other = nullptr;
    if (sqlite3_open(path.c_str(), &other) != SQLITE_OK) return 1;
    const int rc = sqlite3_exec(other, "DELETE FROM USysTable9", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return rc == SQLITE_OK ? 0 : 2;
  });
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_FALSE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch)) << "another process";
  checker.Look();
  EXPECT_TRUE(DatabaseChanges::UnchangedSinceLook(checker.session, checker.watch));
}

// The process's writer tells its own writes apart: they clear the answers of the hosts they
// wrote and nothing else, for this connection and for every other connection that looks.
TEST(DatabaseChanges, AWriteThroughTheWriterClearsOnlyItsHosts) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker one(db, changes), two(db, changes);
  one.Look();
  const StateStamp before = two.Look();
  const uint64_t written[] = {HostHash(u"written.example")};
  const uint64_t other[] = {HostHash(u"other.example")};
  changes.Write(one.database, DataChange::kNothing, written,
                [](CSessionWrapper& session) { InsertCacheRow(session, "E(written)"); });
  EXPECT_EQ(one.Look().verdicts, before.verdicts) << "the writer's own write";
  EXPECT_EQ(two.Look().verdicts, before.verdicts) << "seen by another connection, vouched for by the writer";
  EXPECT_EQ(two.Look().facts, before.facts);
  EXPECT_FALSE(changes.HostsUnchangedSince(before, written));
  EXPECT_TRUE(changes.HostsUnchangedSince(before, other));
  EXPECT_TRUE(changes.HostsUnchangedSince(changes.Current(), written)) << "decided after the write";

  // Another connection's commit after it, and the writer's word is no longer enough.
  db.Exec("INSERT INTO USysTable11 (Field1) VALUES ('x')");
  EXPECT_NE(two.Look().verdicts, before.verdicts);
}

// Among many written hosts, those written since a stamp are told from the rest exactly,
// also where their slots of the lock-free look are shared with hosts written before.
TEST(DatabaseChanges, HostsWrittenSinceAStampAreToldFromTheRestAmongMany) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker one(db, changes);
  one.Look();
  std::vector<uint64_t> early, late, never;
  for (int i = 0; i < 3000; ++i) early.push_back(HostHash(CString::FromUtf8("e" + std::to_string(i)).str()));
  for (int i = 0; i < 50; ++i) late.push_back(HostHash(CString::FromUtf8("l" + std::to_string(i)).str()));
  for (int i = 0; i < 3000; ++i) never.push_back(HostHash(CString::FromUtf8("n" + std::to_string(i)).str()));
  changes.Write(one.database, DataChange::kNothing, early, [](CSessionWrapper&) {});
  const StateStamp between = changes.Current();
  changes.Write(one.database, DataChange::kNothing, late, [](CSessionWrapper&) {});
  for (const uint64_t h : early) ASSERT_TRUE(changes.HostsUnchangedSince(between, std::span(&h, 1)));
  for (const uint64_t h : never) ASSERT_TRUE(changes.HostsUnchangedSince(between, std::span(&h, 1)));
  for (const uint64_t h : late) ASSERT_FALSE(changes.HostsUnchangedSince(between, std::span(&h, 1)));
  EXPECT_FALSE(changes.HostsUnchangedSince(between, std::vector<uint64_t>{early[0], late[7], never[0]}));
  EXPECT_TRUE(changes.HostsUnchangedSince(changes.Current(), late));
}

// A connection that never looked, or a writer busy writing, cannot say what changed.
TEST(DatabaseChanges, WhatNoOneCanVouchForMovesEverything) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker one(db, changes);
  const StateStamp before = one.Look();
  Checker fresh(db, changes);
  EXPECT_EQ(fresh.Look().verdicts, before.verdicts) << "the writer vouches for the new connection";

  StateStamp during;
  changes.Write(one.database, DataChange::kNothing, {}, [&](CSessionWrapper&) {
    // While the writer writes, a commit elsewhere and a look that cannot ask it.
    db.Exec("INSERT INTO USysTable11 (Field1) VALUES ('y')");
    std::thread([&] { during = one.Look(); }).join();
  });
  EXPECT_NE(during.verdicts, before.verdicts);
}

// Threads that open connections at once (a burst of new checking threads) each settle with
// the writer in turn: with nothing committed, nothing kept is dropped.
TEST(DatabaseChanges, FirstLooksAtOnceKeepWhatNothingChanged) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker first(db, changes);
  const StateStamp before = first.Look();
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<Checker>> checkers;
    for (int i = 0; i < 8; ++i) checkers.push_back(std::make_unique<Checker>(db, changes));
    std::vector<std::thread> threads;
    for (auto& checker : checkers) threads.emplace_back([&checker] { checker->Look(); });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(changes.Current(), before);
}

TEST(DatabaseChanges, TheSeamMovesWhatRestsOnTheChange) {
  DatabaseChanges changes;
  struct Case {
    DataChange what;
    bool verdicts, facts, lists, settings, traffic;
  };
  const Case cases[] = {
      {DataChange::kLists, true, false, true, false, false},
      {DataChange::kPolicies, true, true, false, false, false},
      {DataChange::kUrlCache, true, false, false, false, false},
      {DataChange::kCategories, true, false, false, false, false},
      {DataChange::kSettings, true, false, false, true, false},
      {DataChange::kTraffic, false, false, false, false, true},
      {DataChange::kLists | DataChange::kPolicies, true, true, true, false, false},
      {DataChange::kTraffic | DataChange::kPolicies, true, true, false, false, true},
      {DataChange::kEverything, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    const StateStamp before = changes.Current();
    changes.Committed(c.what);
    const StateStamp after = changes.Current();
    EXPECT_EQ(after.verdicts != before.verdicts, c.verdicts) << static_cast<uint32_t>(c.what);
    EXPECT_EQ(after.facts != before.facts, c.facts) << static_cast<uint32_t>(c.what);
    EXPECT_EQ(after.lists != before.lists, c.lists) << static_cast<uint32_t>(c.what);
    EXPECT_EQ(after.settings != before.settings, c.settings) << static_cast<uint32_t>(c.what);
    EXPECT_EQ(after.traffic != before.traffic, c.traffic) << static_cast<uint32_t>(c.what);
  }
  const StateStamp before = changes.Current();
  changes.Committed(DataChange::kNothing);
  EXPECT_EQ(changes.Current(), before);
}

// A write that throws inside its transaction leaves the writer out of it: nothing of it is
// committed, the next write runs, and what it would have changed is cleared all the same.
TEST(DatabaseChanges, AWriteThatThrowsLeavesTheWriterOutOfItsTransaction) {
  TestDatabase db;
  DatabaseChanges changes;
  Checker one(db, changes);
  const StateStamp before = one.Look();
  EXPECT_THROW(changes.Write(one.database, DataChange::kTraffic, {},
                             [](CSessionWrapper& session) {
                               session.BeginTrans();
                               session.BeginTrans();
                               InsertCacheRow(session, "E(lost)");
                               throw std::runtime_error("half way");
                             }),
               std::runtime_error);
  EXPECT_EQ(changes.Current().traffic, before.traffic + 1);
  EXPECT_EQ(db.Count("USysTable15"), 0) << "rolled back";
  changes.Write(one.database, DataChange::kNothing, {}, [](CSessionWrapper& session) {
    EXPECT_EQ(session.transactionDepth, 0);
    session.BeginTrans();
    InsertCacheRow(session, "E(kept)");
    session.CommitTrans();
  });
  EXPECT_EQ(db.Count("USysTable15"), 1);
  EXPECT_EQ(one.Look().verdicts, before.verdicts) << "the writer vouches for both";
}

TEST(DatabaseChanges, AnAnnouncementTellsOfRowsWrittenAndOfNothingElse) {
  TestDatabase db;
  DatabaseChanges changes;
  CSessionWrapper session = db.OpenSession();
  StateStamp before = changes.Current();
  { const WritesAnnouncement announce(changes, session); }
  EXPECT_EQ(changes.Current(), before) << "nothing written";
  {
    const WritesAnnouncement announce(changes, session, DataChange::kLists);
    InsertCacheRow(session, "E(x)");
  }
  EXPECT_NE(changes.Current().lists, before.lists);
  EXPECT_EQ(changes.Current().facts, before.facts);
}

}  // namespace
