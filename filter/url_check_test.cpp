// The URL check of a Filter object with the process's kept answers, against the system's own
// statements: the decision, the categories and the pass over the list rows, read anew for
// every check. Writes from another connection and from another process come between the
// checks; no check may answer by a state before them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "categoryclient/dns_test_messages.h"
#include "categoryclient/service_state_events.h"
#include "database/decision_index.h"
#include "database/normal_address.h"
#include "support/oledb_ids.h"
#include "database/url_types.h"
#include "filter/filter.h"
#include "filter/logs.h"
#include "platform/bstr.h"
#include "platform/com_object.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/child_process.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"
#include "testing/reference_decision.h"
#include "testing/reference_list_check.h"
#include "testing/required.h"
#include "testing/scripted_peer.h"

namespace {

using testing_support::CategoryService;
using testing_support::ChildProcess;
using testing_support::SetSetting;
using testing_support::TestDatabase;

struct Answer {
  static Answer Failed(HRESULT hr) {
    Answer a;
    a.hr = hr;
    return a;
  }
  HRESULT hr = E_FAIL;
  bool allow = false, log = false, processed = false;
  int32_t type = 0;
  std::vector<int32_t> categories;
  friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << "{hr " << std::hex << a.hr << std::dec << ", allow " << a.allow << ", log " << a.log << ", processed "
     << a.processed << ", type " << a.type << ", categories";
  for (const int32_t c : a.categories) os << " " << c;
  return os << "}";
}

Answer Check(IFilter2* filter, const CString& sid, const CString& url) {
  INT buffer[64];
  _CHECK_PARAMS p{};
  p.maxCategories = 64;
  p.categories = buffer;
  CComBSTR usid(sid.str()), address(url.str());
  Answer a;
  a.hr = filter->CheckURL(usid, address, &p);
  if (FAILED(a.hr)) return Answer::Failed(a.hr);
  a.allow = p.bCheckSuccess == VARIANT_TRUE;
  a.log = p.bMonitoring == VARIANT_TRUE;
  a.processed = p.bUrlIsProccess == VARIANT_TRUE;
  a.type = p.typeDomain;
  a.categories.assign(buffer, buffer + p.nCategories);
  std::sort(a.categories.begin(), a.categories.end());
  return a;
}

// Every list row stored in another form than the normal form it reads in is stored in that
// form instead, on `session` (inside the caller's transaction).
void StoreListRowsInNormalForm(TestDatabase& db, CSessionWrapper& session) {
  std::vector<std::pair<int64_t, CString>> rewritten;
  {
    QEB::OLEDB::StatementLease rows;
    ASSERT_EQ(session.session->Prepare("SELECT Field1,Field2 FROM USysTable17", IID_ICommand, &rows), S_OK);
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
      std::u16string plain;
      if (text == nullptr || !db.cipher().DecryptExactStr(text, &plain)) continue;
      const CString normal = NormalizeListEntry(plain).text;
      if (!(normal == CString(plain))) rewritten.emplace_back(sqlite3_column_int64(rows.get(), 0), normal);
    }
  }
  for (const auto& [id, normal] : rewritten) {
    const std::string sql = "UPDATE USysTable17 SET Field2=" + db.Enc(normal) + " WHERE Field1=" + std::to_string(id);
    ASSERT_EQ(sqlite3_exec(session.session->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

// What the system's statements answer for the state the database is in now, for the
// address in normal form, with every list row in normal form (rewritten so for the answer
// alone, and rolled back).
Answer Expected(TestDatabase& db, const CString& sid, const CString& url) {
  CSessionWrapper session = db.OpenSession();
  session.BeginTrans();
  StoreListRowsInNormalForm(db, session);
  struct RollBack {
    CSessionWrapper& session;
    ~RollBack() { session.RollbackTrans(); }
  } rollBack{session};
  const NormalAddress normal = NormalizeAddress(url.str());
  const CString host(normal.Host());
  OLEDBCryptoRecordSet<CCheckAllowForKnownUrlAccessor> decision(
      &session, MakeCheckAllowForKnownUrlSql(sid, host, db.cipher()).GetString(), &db.cipher());
  if (!decision.MoveFirst()) return Answer::Failed(DB_E_NOTFOUND);
  const int32_t verdict = decision.verdict.value;
  Answer a = Answer::Failed(S_OK);
  a.type = db.DecInt(decision.type.value);
  a.processed = !VerdictIsUnknownHost(verdict);
  a.allow = VerdictAllows(verdict);
  a.log = VerdictLogs(verdict);
  if (a.processed) {
    OLEDBCryptoRecordSet<CCacheCategortCuidAccessor> codes(
        &session, MakeUrlCategoriesSql(host, db.cipher()).GetString(), &db.cipher());
    for (bool more = codes.MoveFirst(); more; more = codes.MoveNext() == S_OK) {
      a.categories.push_back(db.DecInt(codes.code.value));
    }
    if (const auto listed = ListCategory(a.type)) a.categories.push_back(*listed);
  }
  // A host alone is matched by the wildcard entries only when it is an IPv4 literal.
  const std::optional<CString> dotted = DottedIpv4Spelling(normal);
  if (normal.HasMore() || dotted.has_value()) {
    const ReferenceListOutcome list = ReferenceListCheck(session, db.cipher(), decision.policyId.value, normal.text,
                                                         nullptr, dotted.has_value() ? &*dotted : nullptr);
    if (IsListOutcome(list.type) && (normal.HasMore() || list.wildcard)) {
      a.allow = list.allowed;
      a.type = list.type;
    }
  }
  std::sort(a.categories.begin(), a.categories.end());
  return a;
}

// An address and what its answer should let through and name.
struct AddressAnswer {
  const char16_t* url;
  bool allow;
  int32_t type;
};

// A commit made by a process of its own, on a connection of its own.
void CommitInAnotherProcess(const std::string& path, const std::string& sql) {
  ChildProcess child([&] {
    sqlite3* other = nullptr;
    if (sqlite3_open(path.c_str(), &other) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(other, 5000);
    const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return rc == SQLITE_OK ? 0 : 2;
  });
  ASSERT_EQ(child.Wait(), 0) << sql;
}

struct FilterDeleter {
  void operator()(IFilter2* filter) const { filter->Release(); }
};
using FilterPtr = std::unique_ptr<IFilter2, FilterDeleter>;

FilterPtr MakeFilter() {
  void* object = nullptr;
  EXPECT_EQ(CreateComObject<CFilter>(IID_IFilter2, &object, testing_support::Services()), S_OK);
  return FilterPtr(static_cast<IFilter2*>(testing_support::Required(object, "the Filter object")));
}

// The category service answers some hosts, so that checks of hosts nothing is known of
// write the cache themselves.
class UrlCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::Services().databaseSettings.Load();
    db_.AddSettingsRow(2);
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_->dnsPort());
    testing_support::AwaitEachServerChoice();
  }

  // A default policy that lets every address through unlogged, and categorised cache rows
  // of `hosts`.
  int64_t LetThroughPolicy(std::initializer_list<const char16_t*> hosts) {
    const int64_t allow = db_.AddAction(true, false);
    const int64_t policy = db_.AddPolicy(allow, allow, allow);
    db_.SetDefaultPolicy(policy);
    for (const char16_t* host : hosts) db_.AddCacheRow(host, kUrlTypeCategorised);
    return policy;
  }

  std::unique_ptr<CategoryService> service_ = std::make_unique<CategoryService>(
      std::vector<std::string>{"news.example=10", "games.example=11,12", "bad.example=-1", "good.example=0"});
  TestDatabase db_;
};

TEST_F(UrlCheck, KeptAnswersAreTheSystemsAnswersWhateverIsCommittedBetweenChecks) {
  const std::vector<CString> sids = {u"S-1-5-21-7-7-7-1001", u"S-1-5-21-7-7-7-1002", u"S-1-5-21-7-7-7-1003"};
  const std::vector<CString> hosts = {u"www.news.example", u"news.example", u"Games.Example", u"example",
                                      u"bad.example",      u"good.example", u"other.net",     u"10.0.0.1"};
  const std::vector<CString> paths = {u"", u"/", u"/a/b?c=1", u"/free/x"};
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<int64_t> actions;
  for (int i = 0; i < 4; ++i) actions.push_back(db_.AddAction(i % 2 == 0, i < 2));
  std::vector<int64_t> policies;
  for (int i = 0; i < 3; ++i) policies.push_back(db_.AddPolicy(actions[pick(4)], actions[pick(4)], actions[pick(4)]));
  db_.SetDefaultPolicy(policies[0]);
  std::vector<int64_t> groups;
  for (int i = 0; i < 3; ++i) groups.push_back(db_.AddGroup(policies[i]));
  std::vector<int64_t> users;
  for (const CString& sid : sids) users.push_back(db_.AddUser(sid, groups[pick(3)]));
  std::vector<int64_t> categories;
  for (const int32_t code : {10, 11, 12, 13}) categories.push_back(db_.AddCategory(code));
  db_.ListCategory(policies[0], categories[0]);
  db_.AddCacheRow(u"example", kUrlTypeCategorised, {categories[3]});
  FilterPtr filter = MakeFilter();
  const std::string path = db_.path();

  // Each write comes from another connection (the fixture's) or from another process.
  auto commit = [&](const std::string& sql) {
    if (pick(3) == 0) {
      CommitInAnotherProcess(path, sql);
    } else {
      db_.Exec(sql);
    }
  };
  const std::vector<std::function<void()>> writes = {
      [&] {  // a list entry, plain, with a path or a pattern
        CString host = hosts[pick(hosts.size())];
        // and as an older program may have written them, in other forms.
        const CString entries[] = {host.MakeLower(), u"news.example/a/b?c=1", u"*free*",
                                   u"*.example", u"games.example/*", u"1.0.0.10.IN-ADDR.ARPA",
                                   host,  u"http://News.Example/a/b?c=1", u"*.Example", u"10.0.0.1",
                                   u"10.0.*", u"*.0.1"};
        commit("INSERT INTO USysTable17 (Field2,Field3,Field4,Field5,Field6) VALUES(" +
               db_.Enc(entries[pick(std::size(entries))]) + "," + db_.EncInt(pick(2) == 0 ? -1 : 0) + "," +
               db_.EncDouble(0) + "," + db_.EncDouble(0) + "," + std::to_string(policies[pick(3)]) + ")");
      },
      [&] {  // the first list row, or any
        commit(pick(2) == 0 ? "DELETE FROM USysTable17 WHERE Field1=(SELECT min(Field1) FROM USysTable17)"
                            : "DELETE FROM USysTable17 WHERE Field1=(SELECT Field1 FROM USysTable17 ORDER BY Field1 "
                              "LIMIT 1 OFFSET " + std::to_string(pick(8)) + ")");
      },
      [&] {  // a user moved to another group
        commit("UPDATE USysTable10 SET Field3=" + std::to_string(groups[pick(3)]) +
               " WHERE Field1=" + std::to_string(users[pick(users.size())]));
      },
      [&] {  // a policy's categories changed
        const int64_t policy = policies[pick(3)], category = categories[pick(4)];
        commit(pick(2) == 0 ? "INSERT INTO USysTable6 (Field1,Field2) VALUES(" + std::to_string(policy) + "," +
                                  std::to_string(category) + ")"
                            : "DELETE FROM USysTable6 WHERE Field1=" + std::to_string(policy));
      },
      [&] {  // an action's flags
        commit("UPDATE USysTable5 SET Field2=" + db_.EncInt(static_cast<int32_t>(pick(2))) +
               " WHERE Field1=" + std::to_string(actions[pick(4)]));
      },
      [&] {  // the cache: a row dropped, or a link added
        if (pick(2) == 0) {
          commit("DELETE FROM USysTable15 WHERE Field1=(SELECT max(Field1) FROM USysTable15)");
        } else {
          commit("INSERT INTO USysTable16 (Field1,Field2) SELECT max(Field1)," + std::to_string(categories[pick(4)]) +
                 " FROM USysTable15");
        }
      },
      [&] { commit("UPDATE USysTable9 SET Field1=" + std::to_string(policies[pick(3)])); },
  };
  for (int step = 0; step < 400; ++step) {
    if (pick(3) == 0) {
      writes[pick(writes.size())]();
      continue;
    }
    const CString& sid = sids[pick(sids.size())];
    const CString url = hosts[pick(hosts.size())] + paths[pick(paths.size())];
    const Answer got = Check(filter.get(), sid, url);
    // After the check: an unknown host's categories it learnt are part of the state now.
    ASSERT_EQ(got, Expected(db_, sid, url)) << "step " << step << " " << sid << " " << url;
  }
  EXPECT_GT(testing_support::Services().checkCaches.verdicts.size(), 0u) << "answers were kept";
}

// Each change committed by another process between two checks of the same address: the
// second check answers by the new state.
TEST_F(UrlCheck, TheNextCheckAnswersByWhatAnotherProcessCommitted) {
  const CString sid = u"S-1-5-21-7-7-7-1001";
  const int64_t allowLog = db_.AddAction(true, true), blockLog = db_.AddAction(false, true);
  const int64_t lenient = db_.AddPolicy(allowLog, allowLog, allowLog);
  const int64_t strict = db_.AddPolicy(blockLog, blockLog, blockLog);
  db_.SetDefaultPolicy(lenient);
  const int64_t lenientGroup = db_.AddGroup(lenient), strictGroup = db_.AddGroup(strict);
  const int64_t user = db_.AddUser(sid, lenientGroup);
  const int64_t news = db_.AddCategory(10);
  db_.ListCategory(lenient, news);
  db_.AddCacheRow(u"news.example", kUrlTypeCategorised, {news});
  const int64_t listed = db_.AddListRow(u"listed.example", -1, lenient);
  FilterPtr filter = MakeFilter();
  const std::string path = db_.path();
  struct Case {
    const char* what;
    const char16_t* url;
    std::string sql;
  };
  const Case cases[] = {
      {"a list entry added", u"news.example/a",
       "INSERT INTO USysTable17 (Field2,Field3,Field6) VALUES(" + db_.Enc(u"news.example/a") + "," + db_.EncInt(-1) +
           "," + std::to_string(lenient) + ")"},
      {"a list entry removed", u"listed.example", "DELETE FROM USysTable17 WHERE Field1=" + std::to_string(listed)},
      {"the user moved to another group", u"www.news.example",
       "UPDATE USysTable10 SET Field3=" + std::to_string(strictGroup) + " WHERE Field1=" + std::to_string(user)},
      {"the policy's category changed", u"news.example/b",
       "INSERT INTO USysTable6 (Field1,Field2) VALUES(" + std::to_string(strict) + "," + std::to_string(news) + ")"},
  };
  for (const Case& c : cases) {
    const Answer before = Check(filter.get(), sid, c.url);
    EXPECT_EQ(Check(filter.get(), sid, c.url), before) << c.what << ": the same state, the same answer";
    CommitInAnotherProcess(path, c.sql);
    const Answer after = Check(filter.get(), sid, c.url);
    EXPECT_NE(after, before) << c.what;
    EXPECT_EQ(after, Expected(db_, sid, c.url)) << c.what;
  }
}

// The filter service logs the visits it checked through a Logs object of the same process.
// Those writes go through the process's writer connection announcing nothing the checks read,
// so the next check is served from what was kept; a commit of another process still clears it.
TEST_F(UrlCheck, AVisitLoggedByThisProcessLeavesTheKeptAnswers) {
  const CString sid = u"S-1-5-21-7-7-7-1001";
  const int64_t allowLog = db_.AddAction(true, true);
  const int64_t policy = db_.AddPolicy(allowLog, allowLog, allowLog);
  db_.SetDefaultPolicy(policy);
  const int64_t news = db_.AddCategory(10);
  db_.AddCacheRow(u"news.example", kUrlTypeCategorised, {news});
  FilterPtr filter = MakeFilter();
  void* object = nullptr;
  ASSERT_EQ(CreateComObject<CLogs>(IID_ILogs2, &object, testing_support::Services()), S_OK);
  std::unique_ptr<ILogs2, void (*)(ILogs2*)> logs(static_cast<ILogs2*>(object), [](ILogs2* p) { p->Release(); });
  ILogTraffic* traffic = nullptr;
  ASSERT_EQ(logs->QueryInterface(IID_ILogTraffic, reinterpret_cast<void**>(&traffic)), S_OK);
  traffic->Release();  // the object holds it

  DatabaseChanges& changes = testing_support::Services().databaseChanges;
  VerdictCache& verdicts = testing_support::Services().checkCaches.verdicts;
  const DatabaseSettings settings = testing_support::Services().databaseSettings.Get();
  const uint32_t database = changes.DatabaseId(settings.databasePath.ToUtf8(), settings.keyGeneration);
  const auto kept = [&](const char16_t* address) {
    KeptVerdict answer;
    return verdicts.Find(database, sid.str(), address, changes.Current(), &answer);
  };
  const CString url = u"news.example/today";
  const Answer first = Check(filter.get(), sid, url);
  ASSERT_EQ(first, Expected(db_, sid, url));
  // The first look of a connection trusts nothing made before it.
  ASSERT_EQ(Check(filter.get(), sid, url), first);
  ASSERT_TRUE(kept(u"news.example/today"));
  // A reading of the decision's rows that the first checks handed to the reader thread looks
  // at the database too; it ends here, so that it cannot meet the look of the check after
  // the writes, which waits only a little for another look mid-settle and then trusts
  // nothing kept.
  testing_support::Services().checkCaches.index.StopReader();

  CComBSTR user(sid.str()), domain(u"news.example"), page(u"/today"), params(u""), process(u"browser"),
      searched(u"news");
  LOG_URL visit{user, domain, page, params, process, 1, 1500, 45000.5, 0, 1, HTTPS, {10}};
  _LOG_TERM term{user, searched, page, 1, 0, 0, 45000.5};
  const StateStamp before = changes.Current();
  ASSERT_EQ(logs->PutLogUrls(1, &visit), S_OK);
  ASSERT_EQ(logs->PutLogTerms(1, &term), S_OK);
  ASSERT_EQ(traffic->AddTraffic(LOG_TRAFFIC{user, 45000.5, 10, 20}), S_OK);
  const Answer again = Check(filter.get(), sid, url);
  EXPECT_EQ(again, first);
  const StateStamp after = changes.Current();
  EXPECT_EQ(after.verdicts, before.verdicts) << "served from what was kept";
  EXPECT_EQ(after.facts, before.facts);
  EXPECT_EQ(after.traffic, before.traffic + 1) << "the traffic write names what it changed";
  EXPECT_TRUE(kept(u"news.example/today"));
  EXPECT_EQ(db_.Count("USysTable12"), 1);
  EXPECT_EQ(db_.Count("USysTable13"), 1);

  // The same kind of write from another process: nothing kept is trusted.
  CommitInAnotherProcess(db_.path(), "INSERT INTO USysTable13 (Field2,Field3,Field9,Field4,Field5,Field6,Field7) "
                                     "VALUES('u','t','p',0,0,0,45000.5)");
  EXPECT_EQ(Check(filter.get(), sid, url), first);
  EXPECT_NE(changes.Current().verdicts, after.verdicts);
}

// A failed check and an undetermined host leave nothing kept.
TEST_F(UrlCheck, NothingIsKeptForAFailureOrAnUnansweredLookup) {
  db_.SetDefaultPolicy(db_.AddPolicy(db_.AddAction(true, true), db_.AddAction(true, true), db_.AddAction(true, true)));
  const testing_support::ScriptedUdpPeer silent([](int, const std::vector<uint8_t>&, const sockaddr_in&) {});
  SetSetting(settings::kCategoryDnsPort, silent.port());
  SetSetting(settings::kDnsQueryTimeout, 300);  // a silent server need not be waited for long
  FilterPtr filter = MakeFilter();
  VerdictCache& verdicts = testing_support::Services().checkCaches.verdicts;
  const size_t before = verdicts.size();
  const Answer unknown = Check(filter.get(), u"S-1-5-21-7-7-7-1001", u"unknown.example/x");
  EXPECT_EQ(unknown.hr, S_OK);
  EXPECT_FALSE(unknown.processed);
  db_.Exec("DELETE FROM USysTable9");
  EXPECT_EQ(Check(filter.get(), u"S-1-5-21-7-7-7-1001", u"news.example").hr, DB_E_NOTFOUND);
  EXPECT_EQ(verdicts.size(), before);
}

}  // namespace

namespace {

// Checks on eight threads while another connection keeps adding and removing a black entry:
// a check that starts after a commit and ends before the next one answers by that commit.
TEST_F(UrlCheck, NoCheckOnAnyThreadAnswersByAStateBeforeACommitItStartedAfter) {
  const CString sid = u"S-1-5-21-7-7-7-1001";
  const int64_t allow = db_.AddAction(true, false);
  const int64_t policy = db_.AddPolicy(allow, allow, allow);
  db_.SetDefaultPolicy(policy);
  db_.AddCacheRow(u"site.example", kUrlTypeAllowed);
  db_.AddCacheRow(u"other.example", kUrlTypeAllowed);
  FilterPtr filter = MakeFilter();
  // The number of the last commit done, and of the last one begun.
  std::atomic<int> committed{0}, begun{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0}, checks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const CString urls[] = {u"site.example", u"site.example/page", u"www.site.example", u"other.example/x"};
      for (int i = 0; !done.load(); ++i) {
        const CString& url = urls[(i + t) % 4];
        const int before = committed.load();
        const Answer a = Check(filter.get(), sid, url);
        const int after = begun.load();
        ++checks;
        if (before != after || url == u"other.example/x") continue;
        // After an odd number of commits the black entry is there.
        const bool listed = before % 2 == 1;
        if (a.hr != S_OK || a.allow == listed) ++stale;
      }
    });
  }
  for (int k = 1; k <= 60; ++k) {
    begun = k;
    if (k % 2 == 1) {
      db_.AddListRow(u"site.example", -1, policy);
    } else {
      db_.Exec("DELETE FROM USysTable17");
    }
    // Before the next commit, checks begun after this one end, however the threads are
    // scheduled: more than the eight that may have been under way.
    const int seen = checks.load();
    committed = k;
    while (checks.load() <= seen + 8) std::this_thread::yield();
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stale.load(), 0) << "of " << checks.load() << " checks";
  EXPECT_GT(checks.load(), 100);
}

}  // namespace

namespace {

// With no category server answering, a new Filter object waited for all of its probes, and
// every thirtieth unknown host held its check (and, through the client's lock, the checks of
// other threads) for as long again. Here the DNS server holds its first probe unanswered
// until the object is made and the checks are done (and the probe waits longer still): an
// object or a check that waited for the server choice would find it ended.
TEST_F(UrlCheck, NoCheckWaitsForACategoryServerThatDoesNotAnswer) {
  db_.SetDefaultPolicy(db_.AddPolicy(db_.AddAction(true, true), db_.AddAction(true, true), db_.AddAction(true, false)));
  std::promise<void> checked;
  const std::shared_future<void> letGo = checked.get_future().share();
  const testing_support::ScriptedUdpPeer holding([&](int fd, const std::vector<uint8_t>& query, const sockaddr_in& from) {
    // Bounded, so that an object or a check that waits for the choice fails the test, not hangs it.
    letGo.wait_for(std::chrono::seconds(60));
    const std::vector<uint8_t> reply = dns_test::ReplyTo(query, {dns_test::ARecord(127, 0, 0, 2)});
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  });
  SetSetting(settings::kCategoryDnsPort, holding.port());
  SetSetting(settings::kDnsQueryTimeout, 10 * 60 * 1000);
  SetSetting(settings::kServerChoiceWait, settings::kServerChoiceWait.defaultValue);
  FilterPtr filter = MakeFilter();
  for (int i = 0; i < 40; ++i) {
    const Answer a = Check(filter.get(), u"S-1-5-21-7-7-7-1001", CString::FromUtf8("new" + std::to_string(i) + ".example"));
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_FALSE(a.processed) << "the undetermined action";
    EXPECT_TRUE(a.allow);
    EXPECT_FALSE(a.log);
  }
  CategoryClientSettings choice;
  EXPECT_TRUE(testing_support::Services().categoryClient.CopySettings(choice));
  checked.set_value();
  EXPECT_TRUE(choice.choosing) << "the object was made and every check answered while the choice went on";
}

}  // namespace

namespace {

// An address range covers an IPv4 host alone too, unless the host's own entry decides; the
// answer of the host alone, kept, is not the answer an address with its path starts from.
TEST_F(UrlCheck, AnAddressRangeCoversAnIpv4HostAloneUnlessItsOwnEntryDecides) {
  using Case = AddressAnswer;
  const CString sid = u"S-1-5-21-7-7-7-1001";
  const int64_t policy = LetThroughPolicy(
      {u"7.0.0.10.IN-ADDR.ARPA", u"8.0.0.10.IN-ADDR.ARPA", u"9.5.0.10.IN-ADDR.ARPA", u"10.0.0.7.evil.test"});
  db_.AddListRow(u"10.0.0.*", kUrlTypeBlocked, policy);
  db_.AddListRow(u"10.0.0.8", kUrlTypeAllowed, policy);
  db_.AddListRow(u"*.3.2.1.IN-ADDR.ARPA", kUrlTypeBlocked, policy);
  db_.AddListRow(u"*.5.9", kUrlTypeBlocked, policy);
  const Case cases[] = {
      {u"10.0.0.7", false, kPatternBlocked},
      {u"10.0.0.7/a", false, kPatternBlocked},
      {u"http://10.0.0.7:8080/", false, kPatternBlocked},
      {u"10.0.0.8", true, kUrlTypeAllowed},       // its own entry
      {u"10.0.0.8/a", false, kPatternBlocked},    // the range meets the whole address
      {u"10.0.0.7.evil.test", true, kUrlTypeCategorised},
      {u"10.0.0.7.evil.test/a", true, kUrlTypeCategorised},
      {u"1.2.3.4", false, kPatternBlocked},       // a pattern over reverse names
      {u"10.0.5.9", false, kPatternBlocked},      // the whole host alone ends so
      {u"10.0.5.9/a", true, kUrlTypeCategorised}, // the whole address does not
  };
  FilterPtr filter = MakeFilter();
  for (int pass = 0; pass < 2; ++pass) {  // decided, then kept
    for (const Case& c : cases) {
      const Answer a = Check(filter.get(), sid, c.url);
      EXPECT_EQ(a.hr, S_OK) << CString(c.url);
      EXPECT_EQ(a.allow, c.allow) << "pass " << pass << " " << CString(c.url);
      EXPECT_EQ(a.type, c.type) << "pass " << pass << " " << CString(c.url);
      EXPECT_EQ(a, Expected(db_, sid, c.url)) << CString(c.url);
    }
  }
}

// List rows an older program wrote in other forms than the ones they name answer every
// spelling of their address alike, whether the statements decide (a database the kept rows
// do not model) or the rows the decision keeps in memory do.
TEST_F(UrlCheck, RowsInOtherFormsAnswerAlikeThroughTheStatementsAndTheKeptRows) {
  using Case = AddressAnswer;
  const CString sid = u"S-1-5-21-7-7-7-1001";
  const int64_t policy = LetThroughPolicy({u"casino.example", u"www.casino.example", u"trusted.example",
                                           u"shop.example", u"evil.test", u"4.3.2.1.IN-ADDR.ARPA",
                                           u"xn--e1afmkfd.xn--p1ai"});
  db_.AddListRow(u"CASINO.Example:443", kUrlTypeBlocked, policy);
  db_.AddListRow(u"http://Trusted.Example.", kUrlTypeAllowed, policy);
  db_.AddListRow(u"ПРИМЕР.РФ", kUrlTypeBlocked, policy);
  db_.AddListRow(u"1.2.3.4", kUrlTypeBlocked, policy);
  db_.AddListRow(u"shop.example/buy?z=1&a=2", kUrlTypeBlocked, policy);
  const Case cases[] = {
      {u"casino.example", false, kUrlTypeBlocked},       {u"WWW.casino.example:80/x", false, kUrlTypeBlocked},
      {u"trusted.example:8443", true, kUrlTypeAllowed},  {u"пример.рф", false, kUrlTypeBlocked},
      {u"http://1.2.3.4/", false, kUrlTypeBlocked},      {u"shop.example/buy?a=2&z=1", false, kExactBlocked},
      {u"casino.example@evil.test", true, kUrlTypeCategorised},
  };
  DecisionIndexStore& index = testing_support::Services().checkCaches.index;
  DatabaseChanges& changes = testing_support::Services().databaseChanges;
  FilterPtr filter = MakeFilter();
  auto answers = [&](const char* how) {
    for (const Case& c : cases) {
      const Answer a = Check(filter.get(), sid, c.url);
      EXPECT_EQ(a.hr, S_OK) << how << " " << CString(c.url);
      EXPECT_EQ(a.allow, c.allow) << how << " " << CString(c.url);
      EXPECT_EQ(a.type, c.type) << how << " " << CString(c.url);
    }
  };

  // A policy's category that is text: the kept rows would compare it otherwise.
  db_.Exec("INSERT INTO USysTable6 (Field1,Field2) VALUES(" + std::to_string(policy) + ",'x')");
  Check(filter.get(), sid, u"evil.test");
  index.StopReader();  // a reading asked for is through or given up
  ASSERT_FALSE(index.Serving(changes.Current()));
  answers("by the statements");
  ASSERT_FALSE(index.Serving(changes.Current()));

  db_.Exec("DELETE FROM USysTable6 WHERE Field2='x'");
  // A check that decides with no rows kept for its state has them read beside it, and goes
  // on; checks of hosts no answer is kept for go on until a reading serves.
  for (int i = 0; i < 200000 && !index.Serving(changes.Current()); ++i) {
    Check(filter.get(), sid, CString::FromUtf8("r" + std::to_string(i) + ".evil.test"));
  }
  ASSERT_TRUE(index.Serving(changes.Current()));
  answers("by the kept rows");
}

}  // namespace
