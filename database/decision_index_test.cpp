#include "database/decision_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "database/decision_query.h"
#include "database/list_entries.h"
#include "database/url_host.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

std::string Describe(const UrlDecision& d) {
  std::string s = "{verdict " + std::to_string(d.verdict) + ", type " + d.type + ", source " +
                  std::to_string(d.policySource) + ", policy " + std::to_string(d.policyId) + ", categories";
  for (const std::string& c : d.categories) s += " " + c;
  return s + "}";
}

bool Same(const UrlDecision& a, const UrlDecision& b) {
  return a.verdict == b.verdict && a.type == b.type && a.policySource == b.policySource && a.policyId == b.policyId &&
         a.categories == b.categories;
}

// The decision of a SID and host both ways: by the statements (with the list rows stored in
// another form, from the policy's entries as the URL check reads them: from those read
// before, by what changed since) and from the index.
struct BothWays {
  BothWays(TestDatabase& db, CSessionWrapper& session, const DecisionIndex& index,
           std::map<int64_t, std::shared_ptr<const PolicyListEntries>>* entries)
      : db(db), session(session), index(index), texts(UrlDecisionQuery::MakeTexts(db.cipher())), entries(entries) {}

  // False when no policy applies to the user (nothing to compare).
  bool Decide(const CString& sid, const CString& host, UrlDecision* statements, UrlDecision* kept) {
    UserFacts user;
    UrlDecisionQuery::ReadUserFacts(session, *texts, EncryptedStrText(db.cipher(), sid).ToUtf8(), &user);
    if (!user.applies) return false;
    std::vector<std::string> encrypted;
    std::vector<HostKey> keys;
    for (const CString& h : HostAndParents(host)) {
      encrypted.push_back(EncryptedStrText(db.cipher(), h).ToUtf8());
      keys.push_back(HostKeyOf(std::u16string_view(h.str())));
    }
    std::vector<RankedHost> hosts;
    for (size_t i = 0; i < encrypted.size(); ++i) hosts.push_back(RankedHost{static_cast<int>(i), &encrypted[i]});
    std::shared_ptr<const PolicyListEntries> lists;
    std::vector<OtherFormListRow> others;
    if (int64_t policy = 0; user.lists.IsInteger(&policy)) {
      QEB::OLEDB::WalIndexHeader seen;
      const bool known = session.session->ReadWalIndexHeader(&seen);
      ReadTransaction transaction(session);
      std::shared_ptr<const PolicyListEntries>& before = (*entries)[policy];
      before = ListEntriesStore::ReadSince(static_cast<int32_t>(policy), before,
                                           known ? std::optional(seen) : std::nullopt, session, db.cipher());
      lists = before;
      if (!lists->reading().whole) ++changesRead;
    } else if (!user.lists.IsNull()) {
      lists = ListEntriesStore::ReadOnce(user.lists, session, db.cipher());
    }
    if (lists != nullptr) {
      const std::vector<CString> list = HostAndParents(host);
      for (size_t rank = 0; rank < list.size(); ++rank) {
        lists->ForEachInOtherForm(list[rank].str(), [&](const PolicyListEntries::OtherForm& row) {
          others.push_back(OtherFormListRow{static_cast<int>(rank), &row.type});
        });
      }
    }
    UrlDecisionQuery::Decide(session, *texts, user, hosts, others, statements);
    EXPECT_TRUE(UrlDecisionQuery::DecideFromIndex(index, *texts, user, keys, kept));
    return true;
  }

  TestDatabase& db;
  CSessionWrapper& session;
  const DecisionIndex& index;
  std::shared_ptr<const UrlDecisionTexts> texts;
  std::map<int64_t, std::shared_ptr<const PolicyListEntries>>* entries;
  int changesRead = 0;
};

std::shared_ptr<const DecisionIndex> ReadIndex(TestDatabase& db, CSessionWrapper& session,
                                               const DecisionIndex* before = nullptr) {
  size_t rows = 0;
  return DecisionIndex::Read(session, db.cipher(), StateStamp{}, 100000, before, &rows);
}

// Databases of every shape the decision weighs: several cache rows of one host, rows of
// every type and of none, links to categories the catalogue lacks and to none, a policy
// whose categories hold a NULL, list rows of several policies and in other forms than the
// hosts they name, users with and without a group, with and without a default policy.
TEST(DecisionIndex, AnswersAsTheStatementsOnGeneratedDatabases) {
  const std::vector<CString> hosts = {u"a.example.com", u"example.com", u"com",     u"b.example.com",
                                      u"x.a.example.com", u"other.net", u"net",     u"solo",
                                      u"a.example.com.",  u"1.2.3.4",   u"B.Example.COM:8080",
                                      u"http://user@Other.NET/", u"4.3.2.1.IN-ADDR.ARPA", u"*.example.com",
                                      u"ARPA"};
  const std::vector<CString> sids = {u"S-1-5-21-9-9-9-1001", u"S-1-5-21-9-9-9-1002", u"S-1-5-21-9-9-9-1003",
                                     u"S-1-5-21-9-9-9-1004"};
  int compared = 0, changesRead = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    TestDatabase db;
    std::vector<int64_t> actions;
    for (int i = 0; i < 4; ++i) actions.push_back(db.AddAction(pick(2) == 1, pick(2) == 1));
    auto action = [&] { return pick(10) == 0 ? int64_t{99} : actions[pick(4)]; };
    std::vector<int64_t> policies;
    for (int i = 0; i < 3; ++i) policies.push_back(db.AddPolicy(action(), action(), action()));
    if (pick(5) != 0) db.SetDefaultPolicy(policies[pick(3)]);
    std::vector<int64_t> groups;
    for (int i = 0; i < 2; ++i) groups.push_back(db.AddGroup(policies[pick(3)]));
    for (const CString& sid : sids) {
      if (pick(4) != 0) db.AddUser(sid, pick(4) == 0 ? 55 : groups[pick(2)]);
    }
    std::vector<int64_t> categories;
    for (int i = 0; i < 4; ++i) categories.push_back(db.AddCategory(100 + i));
    for (const int64_t p : policies) {
      for (const int64_t c : categories) {
        if (pick(2) == 0) db.ListCategory(p, c);
      }
      if (pick(8) == 0) db.Exec("INSERT INTO USysTable6 (Field1,Field2) VALUES(" + std::to_string(p) + ",NULL)");
    }
    const int32_t types[] = {kUrlTypeBlocked, kUrlTypeAllowed, kUrlTypeConfidence, kUrlTypeNotFound,
                             kUrlTypeCategorised};
    for (const CString& h : hosts) {
      for (int rows = pick(3); rows > 0; --rows) {
        const int32_t type = types[pick(5)];
        const int64_t row = db.AddCacheRow(h, type);
        for (int links = pick(4); links > 0; --links) {
          const int kind = pick(6);
          const std::string category = kind == 0   ? "NULL"
                                       : kind == 1 ? std::to_string(categories[pick(4)] + 50)  // not in the catalogue
                                                   : std::to_string(categories[pick(4)]);
          db.Exec("INSERT INTO USysTable16 (Field1,Field2) VALUES(" + std::to_string(row) + "," + category + ")");
        }
        if (pick(12) == 0) db.Exec("UPDATE USysTable15 SET Field4=NULL WHERE Field1=" + std::to_string(row));
      }
      if (pick(8) == 0) {
        // Ids the rank's ten digits do not hold, either way.
        const char* id = pick(2) == 0 ? "-3" : "12345678901";
        db.Exec("INSERT OR IGNORE INTO USysTable15 (Field1,Field2,Field4) VALUES(" + std::string(id) + "," + db.Enc(h) +
                "," + db.EncInt(types[pick(5)]) + ")");
      }
      for (int rows = pick(3); rows > 0; --rows) {
        const int64_t row = db.AddListRow(h, pick(2) == 0 ? -1 : pick(2) == 0 ? 0 : -5, policies[pick(3)]);
        // A cipher text with a character more, which the decoder passes over, names no host.
        if (pick(10) == 0) db.Exec("UPDATE USysTable17 SET Field2=Field2||char(10) WHERE Field1=" + std::to_string(row));
      }
    }
    CSessionWrapper session = db.OpenSession();
    std::shared_ptr<const DecisionIndex> index = ReadIndex(db, session);
    ASSERT_NE(index, nullptr) << "seed " << seed;
    std::map<int64_t, std::shared_ptr<const PolicyListEntries>> entries;
    auto compare = [&](const char* pass) {
      BothWays both(db, session, *index, &entries);
      for (const CString& sid : sids) {
        for (const CString& h : hosts) {
          UrlDecision statements, kept;
          if (!both.Decide(sid, h, &statements, &kept)) continue;
          ++compared;
          ASSERT_TRUE(Same(kept, statements)) << pass << " seed " << seed << " sid " << sid << " host '" << h
                                              << "'\n kept " << Describe(kept) << "\n statements "
                                              << Describe(statements);
        }
      }
      changesRead += both.changesRead;
    };
    compare("first");
    // Read again after a change, taking the plain texts the index before found.
    db.AddCacheRow(hosts[pick(static_cast<int>(hosts.size()))], types[pick(5)], {categories[pick(4)]});
    db.AddListRow(u"new.example.com", -1, policies[pick(3)]);
    db.AddListRow(hosts[pick(static_cast<int>(hosts.size()))], -1, policies[pick(3)]);
    for (int gone = pick(4); gone > 0; --gone) {
      db.Exec("DELETE FROM USysTable17 WHERE Field1=(SELECT Field1 FROM USysTable17 ORDER BY Field1 LIMIT 1 OFFSET " +
              std::to_string(pick(20)) + ")");
    }
    index = ReadIndex(db, session, index.get());
    ASSERT_NE(index, nullptr);
    compare("again");
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(changesRead, 100) << "the rows in other forms were read by what changed";
}

// Values the statements compare in ways the index does not model leave the database without
// an index, so that its checks ask the statements; a bound on the rows does the same.
TEST(DecisionIndex, NoIndexForValuesItDoesNotModelNorPastItsBound) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"a policy's category that is text", "INSERT INTO USysTable6 (Field1,Field2) VALUES(1,'x')"},
      {"a policy that is a real number", "INSERT INTO USysTable6 (Field1,Field2) VALUES(1.5,2)"},
      {"a link to a real number", "INSERT INTO USysTable16 (Field1,Field2) VALUES(1,2.5)"},
      {"a list row of a text policy", "INSERT INTO USysTable17 (Field2,Field3,Field6) VALUES('QUJD','QUJD','p')"},
      {"a cache row whose type is a blob", "INSERT INTO USysTable15 (Field2,Field4) VALUES('QUJD',x'00')"},
      {"a type holding a NUL", "INSERT INTO USysTable15 (Field2,Field4) VALUES('QUJD','A'||char(0)||'B')"},
  };
  for (const Case& c : cases) {
    TestDatabase db;
    db.AddCacheRow(u"example.com", kUrlTypeCategorised, {db.AddCategory(100)});
    db.Exec(c.sql);
    CSessionWrapper session = db.OpenSession();
    EXPECT_EQ(ReadIndex(db, session), nullptr) << c.name;
  }
  TestDatabase db;
  for (int i = 0; i < 5; ++i) db.AddCacheRow(CString::FromUtf8("h" + std::to_string(i) + ".example.com"), 0);
  CSessionWrapper session = db.OpenSession();
  size_t rows = 0;
  EXPECT_EQ(DecisionIndex::Read(session, db.cipher(), StateStamp{}, 4, nullptr, &rows), nullptr);
  EXPECT_NE(DecisionIndex::Read(session, db.cipher(), StateStamp{}, 5, nullptr, &rows), nullptr);
  EXPECT_EQ(rows, 5u);
}

// A host that is not text never equals a host a check names; a blob of the same bytes is
// not the host.
TEST(DecisionIndex, AHostStoredAsABlobIsNoHost) {
  TestDatabase db;
  const std::string text = db.Enc(u"example.com");  // a quoted literal
  db.Exec("INSERT INTO USysTable15 (Field2,Field4) VALUES(CAST(" + text + " AS BLOB)," + db.EncInt(-1) + ")");
  CSessionWrapper session = db.OpenSession();
  const std::shared_ptr<const DecisionIndex> index = ReadIndex(db, session);
  ASSERT_NE(index, nullptr);
  int found = 0;
  index->ForEachHostRow(HostKeyOf(std::u16string_view(u"example.com")),
                        [&](const DecisionIndex::HostRow&) { ++found; });
  EXPECT_EQ(found, 0);
}

// The reading's snapshot lasts as long as its statements: the caller ends its transaction
// once the rows are read, and the hosts, decrypted after that, are all in the index.
TEST(DecisionIndex, TheSnapshotEndsOnceTheRowsAreReadAndTheHostsAreDecryptedAfterIt) {
  TestDatabase db;
  for (int i = 0; i < 50; ++i) db.AddCacheRow(CString::FromUtf8("h" + std::to_string(i) + ".example.com"), 6);
  CSessionWrapper session = db.OpenSession();
  std::optional<ReadTransaction> transaction(std::in_place, session);
  int ended = 0;
  size_t rows = 0;
  const std::shared_ptr<const DecisionIndex> index =
      DecisionIndex::Read(session, db.cipher(), StateStamp{}, 100000, nullptr, &rows, nullptr, [&] {
        ++ended;
        transaction.reset();
      });
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(sqlite3_get_autocommit(session.session->handle())) << "no transaction left open";
  for (int i = 0; i < 50; ++i) {
    int found = 0;
    const std::u16string host = CString::FromUtf8("h" + std::to_string(i) + ".example.com").str();
    index->ForEachHostRow(HostKeyOf(std::u16string_view(host)), [&](const DecisionIndex::HostRow&) { ++found; });
    EXPECT_EQ(found, 1) << i;
  }
}

// An index serves the state it was read in only; after it went stale, reading one again
// waits until about a check per 64 rows asked the statements, and only one check reads.
TEST(DecisionIndexStore, ServesItsStateAndIsReadAgainWhenThatPays) {
  TestDatabase db;
  for (int i = 0; i < 200; ++i) db.AddCacheRow(CString::FromUtf8("h" + std::to_string(i) + ".example.com"), 0);
  CSessionWrapper session = db.OpenSession();
  DecisionIndexStore store;
  StateStamp first;
  first.verdicts = 7;
  ASSERT_EQ(store.Find(1, first), nullptr);
  ASSERT_TRUE(store.ShouldRead(1));
  EXPECT_FALSE(store.ShouldRead(1)) << "one reader at a time";
  const std::shared_ptr<const DecisionIndex> index = store.Read(1, session, db.cipher(), first);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows(), 200u);
  EXPECT_NE(store.Find(1, first), nullptr);
  EXPECT_EQ(store.Find(2, first), nullptr) << "another database";
  StateStamp later = first;
  later.verdicts = 8;
  EXPECT_EQ(store.Find(1, later), nullptr);
  for (int asked = 1; asked < 4; ++asked) EXPECT_FALSE(store.ShouldRead(1)) << asked;
  EXPECT_TRUE(store.ShouldRead(1)) << "200 rows: the fourth check reads";
  ASSERT_NE(store.Read(1, session, db.cipher(), later), nullptr);
  EXPECT_NE(store.Find(1, later), nullptr);
  // An index read from an older state is not put back over the newer one.
  ASSERT_TRUE(store.ShouldRead(1) || store.ShouldRead(1) || store.ShouldRead(1) || store.ShouldRead(1));
  store.Read(1, session, db.cipher(), first);
  EXPECT_NE(store.Find(1, later), nullptr);
}

// Whether the store lets a check of `database` read again within the checks a failed reading
// waits for: it is not left reading for ever.
bool ReadsAgainLater(DecisionIndexStore& store, uint32_t database) {
  for (int asked = 0; asked < 64; ++asked) {
    if (store.ShouldRead(database)) return true;
  }
  return false;
}

// A database of 50 cached hosts, its store, and the state its readings are made in.
struct FiftyHosts {
  FiftyHosts() {
    for (int i = 0; i < 50; ++i) db.AddCacheRow(CString::FromUtf8("h" + std::to_string(i) + ".example.com"), 0);
    state.verdicts = 3;
  }
  TestDatabase db;
  DecisionIndexStore store;
  StateStamp state;
};

// The check that asks for a reading does not wait for it: it is made on the reader thread,
// in a read transaction of its own, and serves once it is through.
TEST(DecisionIndexStore, AReadingBesideTheChecksServesWhenItIsThrough) {
  FiftyHosts fixture;
  auto& [db, store, state] = fixture;
  ASSERT_TRUE(store.ShouldRead(1));
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::promise<std::thread::id> ranOn;
  std::promise<void> through;
  store.ReadBeside(1, [&] {
    ranOn.set_value(std::this_thread::get_id());
    started.wait();
    CSessionWrapper session = db.OpenSession();
    ReadTransaction transaction(session);
    store.Read(1, session, db.cipher(), state);
    through.set_value();
  });
  const std::thread::id reader = ranOn.get_future().get();
  EXPECT_NE(reader, std::this_thread::get_id());
  EXPECT_EQ(store.Find(1, state), nullptr) << "not yet through";
  EXPECT_FALSE(store.ShouldRead(1)) << "one reading at a time";
  go.set_value();
  through.get_future().wait();
  store.StopReader();
  const std::shared_ptr<const DecisionIndex> index = store.Find(1, state);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows(), 50u);
}

// The reader's stop waited for the reading in hand to be through: at a million rows an exit
// in the middle of one waited seconds for it. That reading now gives up at its next row.
TEST(DecisionIndexStore, AStopGivesUpTheReadingInHand) {
  FiftyHosts fixture;
  auto& [db, store, state] = fixture;
  ASSERT_TRUE(store.ShouldRead(1));
  std::promise<void> inHand;
  std::promise<bool> kept;
  store.ReadBeside(1, [&] {
    CSessionWrapper session = db.OpenSession();
    ReadTransaction transaction(session);
    inHand.set_value();
    // The rows are read only once the stop is asked for, so that it meets the reading.
    while (!store.Stopping()) std::this_thread::yield();
    kept.set_value(store.Read(1, session, db.cipher(), state) != nullptr);
  });
  inHand.get_future().wait();
  store.StopReader();
  EXPECT_FALSE(kept.get_future().get());
  EXPECT_EQ(store.Find(1, state), nullptr);
  EXPECT_TRUE(ReadsAgainLater(store, 1)) << "the reading is given up, not left in hand";

  // Once the stop is over, a reading is read whole.
  CSessionWrapper session = db.OpenSession();
  ReadTransaction transaction(session);
  const std::shared_ptr<const DecisionIndex> index = store.Read(1, session, db.cipher(), state);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->rows(), 50u);
}

// A reading that fails before it reads, or that is still waiting when the reader stops, is
// given up: the checks ask for one again later, and a new reader makes it.
TEST(DecisionIndexStore, AReadingThatThrowsOrIsDroppedIsAskedForAgain) {
  DecisionIndexStore store;
  ASSERT_TRUE(store.ShouldRead(1));
  store.ReadBeside(1, [] { throw std::runtime_error("no session"); });
  store.StopReader();
  EXPECT_TRUE(ReadsAgainLater(store, 1)) << "after a reading that threw";

  std::promise<void> go;
  std::shared_future<void> release = go.get_future().share();
  std::promise<void> running;
  store.ReadBeside(1, [&] {
    running.set_value();
    release.wait();
    throw std::runtime_error("no session");
  });
  running.get_future().wait();
  ASSERT_TRUE(store.ShouldRead(2));
  store.ReadBeside(2, [] { throw std::runtime_error("no session"); });
  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    stopping = true;
    store.StopReader();
  });
  // The stop waits for the reading in hand; the one waiting is dropped (or, should the stop
  // come late, made): either way it is not left in hand.
  while (!stopping) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  go.set_value();
  stopper.join();
  EXPECT_TRUE(ReadsAgainLater(store, 2)) << "after a reading dropped";

  std::promise<void> ran;
  store.ReadBeside(2, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a new reader";
}

}  // namespace
