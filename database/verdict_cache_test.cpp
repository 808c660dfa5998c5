/*
 * Drives a VerdictCache through the cycle a check follows: take a StateStamp from DatabaseChanges,
 * keep an answer under it with the hashes of the hosts it was decided from, then find it with the
 * stamp current by then. Between keep and find the tests move the state by commits, host writes or
 * another connection's insert, and expect stale answers to be missed and unaffected ones to stay
 * found. Others press on the byte budget, on oversized keys and category lists, and on threads.
 * Repeated finds on one thread bring its own copies into play, which must obey the same rules.
 */
#include "database/verdict_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/database_fixture.h"

namespace {

constexpr std::u16string_view kSid = u"S-1-5-21-1-2-3-1001";

// The parity of the type sets allowed: 6 makes an allowed answer, 5 a refused one. Tests that must
// tell answers apart give each its own type and compare that.
KeptVerdict Verdict(int32_t type, std::vector<int32_t> categories = {}) {
  KeptVerdict v;
  v.allowed = type % 2 == 0;
  v.logged = true;
  v.type = type;
  v.policyId = 3;
  v.categories = std::move(categories);
  return v;
}

// The letter comes round every 26 numbers, so Host(0) and Host(26) are both hosta.example. A
// caller that needs distinct addresses has to add something of its own.
std::u16string Host(int i) { return u"host" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".example"; }

TEST(VerdictCache, AnAnswerIsFoundForItsStateOnly) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  const uint64_t hosts[] = {HostHash(u"a.example"), HostHash(u"example")};
  // Taken before the answer is kept, as a check takes it before deciding, so that a change in
  // between shows as a difference of stamps.
  const StateStamp made = changes.Current();
  cache.Keep(1, kSid, u"a.example", made, hosts, Verdict(6, {10, 11}));
  KeptVerdict found;
  ASSERT_TRUE(cache.Find(1, kSid, u"a.example", changes.Current(), &found));
  EXPECT_EQ(found.type, 6);
  EXPECT_EQ(found.categories, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(found.policyId, 3);
  EXPECT_FALSE(cache.Find(2, kSid, u"a.example", changes.Current(), &found)) << "another database's";
  EXPECT_FALSE(cache.Find(1, u"S-1-5-21-1-2-3-1002", u"a.example", changes.Current(), &found)) << "another user's";
  EXPECT_FALSE(cache.Find(1, kSid, u"a.example/path", changes.Current(), &found)) << "another address";

  changes.Committed(DataChange::kLists);
  EXPECT_FALSE(cache.Find(1, kSid, u"a.example", changes.Current(), &found)) << "the state moved on";
  EXPECT_EQ(cache.size(), 0u) << "a stale answer is dropped when met";
}

// A SID and an address were joined by a separator that either could hold.
TEST(VerdictCache, TheSidAndTheAddressNeverRunIntoEachOther) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  // Joined with a zero unit, both pairs would read S-1, 0, x, 0, y: here the SID holds the first
  // zero, in the find below the address holds the second. The strings are put together from pieces
  // because a plain literal would be cut at its embedded zero.
  const std::u16string sid = std::u16string(u"S-1") + u'\0' + u"x";
  cache.Keep(1, sid, u"y", changes.Current(), {}, Verdict(1));
  KeptVerdict found;
  EXPECT_FALSE(cache.Find(1, u"S-1", std::u16string(u"x") + u'\0' + u"y", changes.Current(), &found));
  EXPECT_TRUE(cache.Find(1, sid, u"y", changes.Current(), &found));
}

TEST(VerdictCache, AHostWrittenClearsTheAnswersDecidedFromItAlone) {
  testing_support::TestDatabase db;
  DatabaseChanges changes;
  VerdictCache cache(changes);
  // The context pool passes the key generation where this passes 1. The number returned must be
  // the one used for both the keeps and the write, or the write would not concern these answers.
  const uint32_t database = changes.DatabaseId(db.path(), 1);
  const uint64_t a[] = {HostHash(u"www.a.example"), HostHash(u"a.example"), HostHash(u"example")};
  const uint64_t b[] = {HostHash(u"b.example"), HostHash(u"example")};
  const StateStamp before = changes.Current();
  cache.Keep(database, kSid, u"www.a.example", before, a, Verdict(1));
  cache.Keep(database, kSid, u"b.example", before, b, Verdict(3));
  // a.example is among the three hosts of the first answer and not among the two of the second.
  // The parent, example, is in both lists, so writing it could not tell the two answers apart.
  const uint64_t written[] = {HostHash(u"a.example")};
  // The callback stores nothing and kNothing reports no wider change, which leaves the list of
  // written hosts as the one reason for an answer to go stale.
  changes.Write(database, DataChange::kNothing, written, [](CSessionWrapper&) {});
  KeptVerdict found;
  EXPECT_FALSE(cache.Find(database, kSid, u"www.a.example", changes.Current(), &found)) << "decided from a.example";
  EXPECT_TRUE(cache.Find(database, kSid, u"b.example", changes.Current(), &found)) << "nothing of it was written";
  // Plays a check that was still deciding while the write happened: its answer arrives late, under
  // the stamp from before.
  cache.Keep(database, kSid, u"www.a.example", before, a, Verdict(1));
  EXPECT_FALSE(cache.Find(database, kSid, u"www.a.example", changes.Current(), &found))
      << "decided before the write and kept after it";
  cache.Keep(database, kSid, u"www.a.example", changes.Current(), a, Verdict(1));
  EXPECT_TRUE(cache.Find(database, kSid, u"www.a.example", changes.Current(), &found)) << "decided after it";
}

TEST(VerdictCache, MemoryStaysWithinTheBudgetLeastRecentlyUsedOutFirst) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  cache.SetBudget(64 * 1024);
  // Each address has 36 units (1 + 20 + 1 + 13 + 1), so 5000 of them are 360,000 bytes of text
  // alone against a budget of 65,536, and most must go. The last unit, 0x100 + i, makes each
  // address distinct, since the digit and the host letter repeat together every 130 numbers.
  for (int i = 0; i < 5000; ++i) {
    cache.Keep(1, kSid, u"x" + std::u16string(20, u'a') + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                            Host(i) + std::u16string(1, static_cast<char16_t>(0x100 + i)),
               changes.Current(), {}, Verdict(5));
  }
  EXPECT_LE(cache.bytes(), 64u * 1024);
  // Rules out a cache that meets the budget by throwing nearly everything away.
  EXPECT_GT(cache.size(), 100u);
  KeptVerdict found;
  // Must be built exactly as in the loop: for 4999 the digit is 9, the host hosth.example and the
  // last unit 0x1487.
  const std::u16string last = u"x" + std::u16string(20, u'a') + std::u16string(1, static_cast<char16_t>(u'0' + 4999 % 10)) +
                              Host(4999) + std::u16string(1, static_cast<char16_t>(0x100 + 4999));
  EXPECT_TRUE(cache.Find(1, kSid, last, changes.Current(), &found)) << "the newest stays";
  const std::u16string first =
      u"x" + std::u16string(20, u'a') + u"0" + Host(0) + std::u16string(1, static_cast<char16_t>(0x100));
  EXPECT_FALSE(cache.Find(1, kSid, first, changes.Current(), &found)) << "the oldest went first";

  cache.SetBudget(0);
  EXPECT_EQ(cache.size(), 0u);
  cache.Keep(1, kSid, u"a.example", changes.Current(), {}, Verdict(5));
  EXPECT_FALSE(cache.Find(1, kSid, u"a.example", changes.Current(), &found)) << "a budget of 0 keeps nothing";
}

// Answers let go from anywhere in the shards' tables (stale ones, met by a find) leave every
// other answer found, from a thread that holds no copies.
TEST(VerdictCache, AnswersLetGoFromAmongOthersLeaveTheOthersFound) {
  testing_support::TestDatabase db;
  DatabaseChanges changes;
  VerdictCache cache(changes);
  const uint32_t database = changes.DatabaseId(db.path(), 1);
  constexpr int kKeys = 3000;
  // Units from 0x100 to 0xCB7 for 0 to 2999, all below the surrogates, so each number gives a host
  // of its own.
  auto host = [](int i) { return u"h" + std::u16string(1, static_cast<char16_t>(0x100 + i)) + u".example"; };
  std::vector<uint64_t> written;
  for (int i = 0; i < kKeys; ++i) {
    const uint64_t hosts[] = {HostHash(host(i))};
    // Type and categories both follow from i, so a find that lands on a neighbour's entry is
    // noticed: key 4 must give type 4 with categories 4 and 5.
    cache.Keep(database, kSid, host(i), changes.Current(), hosts, Verdict(i, {i, i + 1}));
    if (i % 3 == 0) written.push_back(hosts[0]);
  }
  ASSERT_EQ(cache.size(), static_cast<size_t>(kKeys));
  changes.Write(database, DataChange::kNothing, written, [](CSessionWrapper&) {});
  KeptVerdict found;
  for (int i = 0; i < kKeys; i += 3) EXPECT_FALSE(cache.Find(database, kSid, host(i), changes.Current(), &found));
  // The 1000 written hosts are 0, 3, up to 2997; the finds above met their answers and dropped
  // them, which leaves 2000.
  EXPECT_EQ(cache.size(), static_cast<size_t>(kKeys - kKeys / 3));
  int wrong = 0, missed = 0;
  // Plain ints are enough for the counters, because this thread waits in join and reads them only
  // afterwards.
  std::thread([&] {
    for (int i = 0; i < kKeys; ++i) {
      if (i % 3 == 0) continue;
      KeptVerdict answer;
      if (!cache.Find(database, kSid, host(i), changes.Current(), &answer)) ++missed;
      else if (answer.type != i || answer.categories != std::vector<int32_t>{i, i + 1}) ++wrong;
    }
  }).join();
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(wrong, 0);
}

TEST(VerdictCache, WhatIsTooLargeIsDecidedWithoutTheCache) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  // An address of exactly this length is already refused together with the SID.
  const std::u16string longHost(kMaxVerdictKeyChars, u'a');
  cache.Keep(1, kSid, longHost, changes.Current(), {}, Verdict(5));
  // One category over the limit; the key itself is short, so the list alone is the reason for the
  // refusal.
  cache.Keep(1, kSid, u"many.example", changes.Current(), {}, Verdict(6, std::vector<int32_t>(kMaxVerdictCategories + 1, 7)));
  EXPECT_EQ(cache.size(), 0u);
  KeptVerdict found;
  EXPECT_FALSE(cache.Find(1, kSid, longHost, changes.Current(), &found));
}

TEST(VerdictCache, AnAnswerDecidedBeforeTheStateMovedIsNotKept) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  const StateStamp made = changes.Current();
  changes.Committed(DataChange::kUrlCache);
  // Keep itself has to turn the answer away: no find comes before the size is read that could have
  // dropped it.
  cache.Keep(1, kSid, u"a.example", made, {}, Verdict(1));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(VerdictCache, ManyThreadsFindAndKeepTheirOwnAnswers) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The SIDs end in 0 to 7, one for each thread, so no two threads use the same key although
      // they share the cache and the database number.
      const std::u16string sid = u"S-1-5-21-1-1-1-" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < 2000; ++i) {
        const std::u16string host = Host(i) + std::u16string(1, static_cast<char16_t>(0x100 + i % 300));
        KeptVerdict found;
        if (cache.Find(1, sid, host, changes.Current(), &found)) {
          if (found.type != t * 1000 + i % 300) ++wrong;
        } else {
          cache.Keep(1, sid, host, changes.Current(), {}, Verdict(t * 1000 + i % 300));
        }
        // Thread 0 moves the state at 0, 500, 1000 and 1500, while the other threads are finding
        // and keeping.
        if (i % 500 == 0 && t == 0) changes.Committed(DataChange::kLists);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Each way the state moves, met after the answer was found often enough on this thread for
// the thread's own copy to answer: the copy answers by the same rule as the shared answer.
TEST(VerdictCache, AThreadsCopyNeverAnswersAfterTheStateMoved) {
  // A check's connection, which has looked once before the answer is kept.
  struct Connection {
    // The members are initialised in the order they are declared, so the session is open before
    // the body looks through it.
    Connection(testing_support::TestDatabase& db, DatabaseChanges& changes, uint32_t database)
        : session(db.OpenSession()), changes(changes), database(database) {
      Look();
    }
    void Look() {
      // Lasts only for this look, so the connection holds no read transaction while a case makes
      // its change.
      ReadTransaction transaction(session);
      changes.Look(database, session, watch);
    }
    CSessionWrapper session;
    DatabaseChanges& changes;
    uint32_t database;
    ConnectionWatch watch;
  };
  struct Case {
    const char* change;
    bool stale;  // whether the answer decided from a.example is stale after it
    // A plain function pointer: the lambdas below capture nothing and get all they act on as
    // arguments.
    void (*apply)(DatabaseChanges&, uint32_t, testing_support::TestDatabase&, Connection&);
  };
  const Case cases[] = {
      {"nothing", false, [](DatabaseChanges&, uint32_t, testing_support::TestDatabase&, Connection& c) { c.Look(); }},
      {"a commit of the process's Manager", true,
       [](DatabaseChanges& changes, uint32_t, testing_support::TestDatabase&, Connection&) {
         changes.Committed(DataChange::kLists);
       }},
      {"a traffic commit, which no answer rests on", false,
       [](DatabaseChanges& changes, uint32_t, testing_support::TestDatabase&, Connection&) {
         changes.Committed(DataChange::kTraffic);
       }},
      {"the writer's cache write of a host decided from", true,
       [](DatabaseChanges& changes, uint32_t database, testing_support::TestDatabase&, Connection&) {
         // The middle one of the answer's three hosts, so a write of a parent domain must count,
         // not just one of the address's own host.
         const uint64_t written[] = {HostHash(u"a.example")};
         changes.Write(database, DataChange::kNothing, written, [](CSessionWrapper&) {});
       }},
      {"the writer's cache write of another host", false,
       [](DatabaseChanges& changes, uint32_t database, testing_support::TestDatabase&, Connection&) {
         const uint64_t written[] = {HostHash(u"b.example")};
         changes.Write(database, DataChange::kNothing, written, [](CSessionWrapper&) {});
       }},
      {"a commit of another connection, seen by the next look", true,
       [](DatabaseChanges&, uint32_t, testing_support::TestDatabase& db, Connection& c) {
         // This insert does not go through changes, so the look that follows is what brings it to
         // the stamp. The first case makes the same look with nothing committed and expects the
         // answer to stay.
         db.Exec("INSERT INTO USysTable9 (Field1) VALUES (7)");
         c.Look();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    testing_support::TestDatabase db;
    DatabaseChanges changes;
    VerdictCache cache(changes);
    const uint32_t database = changes.DatabaseId(db.path(), 1);
    Connection connection(db, changes, database);
    const uint64_t hosts[] = {HostHash(u"www.a.example"), HostHash(u"a.example"), HostHash(u"example")};
    cache.Keep(database, kSid, u"www.a.example", changes.Current(), hosts, Verdict(6, {10}));
    KeptVerdict found;
    // Finds it often enough for the thread's own copy to take over, so that the find after the
    // change puts that copy to the test.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cache.Find(database, kSid, u"www.a.example", changes.Current(), &found));
    c.apply(changes, database, db, connection);
    EXPECT_EQ(cache.Find(database, kSid, u"www.a.example", changes.Current(), &found), !c.stale);
    if (!c.stale) continue;
    // Decided anew for the new state: that answer, not the copy of the old one.
    cache.Keep(database, kSid, u"www.a.example", changes.Current(), hosts, Verdict(8, {12, 13}));
    ASSERT_TRUE(cache.Find(database, kSid, u"www.a.example", changes.Current(), &found));
    // The old answer had type 6 and category 10, so a copy that outlived the change would show
    // here.
    EXPECT_EQ(found.type, 8);
    EXPECT_EQ(found.categories, (std::vector<int32_t>{12, 13}));
  }
}

// A thread's copies carry the cache they came from, and a new budget retires them: an
// answer the shared cache let go is not given from a copy.
TEST(VerdictCache, AThreadsCopyAnswersOnlyForItsCacheAndBudget) {
  DatabaseChanges changes;
  KeptVerdict found;
  {
    // Two caches on one DatabaseChanges give equal stamps for equal keys, so only the cache itself
    // can tell their answers apart.
    VerdictCache first(changes), second(changes);
    first.Keep(1, kSid, u"a.example", changes.Current(), {}, Verdict(6));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(first.Find(1, kSid, u"a.example", changes.Current(), &found));
    EXPECT_FALSE(second.Find(1, kSid, u"a.example", changes.Current(), &found)) << "another cache's answer";

    first.SetBudget(first.budget());
    EXPECT_TRUE(first.Find(1, kSid, u"a.example", changes.Current(), &found)) << "the same budget keeps them";
    // Raising the budget again must not bring back what 0 let go, even though the key and the
    // stamp are still the same.
    first.SetBudget(0);
    first.SetBudget(1024 * 1024);
    EXPECT_FALSE(first.Find(1, kSid, u"a.example", changes.Current(), &found)) << "let go by a budget of 0";
  }
  // A cache made where another was must not meet that one's copies.
  VerdictCache third(changes);
  EXPECT_FALSE(third.Find(1, kSid, u"a.example", changes.Current(), &found));
}

// Keys that share the thread's table place by place: each finds its own answer, whichever
// keeps the place.
TEST(VerdictCache, AnswersThatShareAThreadsPlaceEachFindTheirOwn) {
  DatabaseChanges changes;
  VerdictCache cache(changes);
  // Four keys for each answer a thread can hold, so places must be shared and copies must displace
  // each other.
  constexpr int kKeys = static_cast<int>(VerdictCache::kThreadAnswers) * 4;
  auto host = [](int i) { return u"h" + std::u16string(1, static_cast<char16_t>(0x100 + i)) + u".example"; };
  for (int i = 0; i < kKeys; ++i) cache.Keep(1, kSid, host(i), changes.Current(), {}, Verdict(i));
  int wrong = 0, missed = 0;
  // From the second round on, the places already hold copies of other keys, so a copy given
  // without comparing its key would count as wrong.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      KeptVerdict found;
      if (!cache.Find(1, kSid, host(i), changes.Current(), &found)) ++missed;
      else if (found.type != i) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(missed, 0);
}

}  // namespace
