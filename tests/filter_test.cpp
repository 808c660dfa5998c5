// The Filter object through the loaded library: a database made by the fixture builder, the
// local category service answering unknown hosts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"
#include "testing/scripted_peer.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CategoryService;
using testing_support::CreateFromModule;
using testing_support::RunShell;
using testing_support::Module;
using testing_support::ScriptedUdpPeer;
using testing_support::SetSetting;
using testing_support::TestDatabase;

// Has a row and a group with a policy. kStranger below has neither and can be served only by the
// default policy.
constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";
constexpr const char16_t* kStranger = u"S-1-5-21-10-20-30-1002";

// Starts as a failure with nothing allowed, so an answer that was never filled in cannot pass for
// a good one.
struct Answer {
  HRESULT hr = E_FAIL;
  bool allow = false, log = false, processed = false;
  int type = 0;
  std::vector<int> categories;
};

// Calls CheckURL once and copies the result into plain C++ values. It also checks the rules for
// the caller's buffer on every call, including calls that fail.
Answer Check(IFilter2* filter, const CString& sid, const CString& url, UINT capacity = 64) {
  // One element more than the object is told about. With capacity 2 the buffer holds three, and
  // the third must still be 12345 afterwards.
  std::vector<INT> buffer(capacity + 1, 12345);
  _CHECK_PARAMS p{};
  // An impossible count, so the object has to overwrite it even when it returns an error.
  // Otherwise the comparison with the capacity below fails.
  p.nCategories = 999;
  p.maxCategories = capacity;
  // Capacity 0 is passed with a null pointer, so this case also shows that no buffer is needed
  // when no codes are wanted.
  p.categories = capacity > 0 ? buffer.data() : nullptr;
  CComBSTR usid(sid.str()), address(url.str());
  Answer a;
  a.hr = filter->CheckURL(usid, address, &p);
  // VARIANT_TRUE is -1, not 1, so the flags are compared with the constant.
  a.allow = p.bCheckSuccess == VARIANT_TRUE;
  a.log = p.bMonitoring == VARIANT_TRUE;
  a.processed = p.bUrlIsProccess == VARIANT_TRUE;
  a.type = p.typeDomain;
  EXPECT_LE(p.nCategories, capacity) << "never more than the caller's capacity";
  // The count is cut again here because a failed EXPECT_LE does not stop the function, and a count
  // that is too large would read beyond the buffer.
  a.categories.assign(buffer.begin(), buffer.begin() + std::min<UINT>(p.nCategories, capacity));
  EXPECT_EQ(buffer[capacity], 12345) << "nothing written past the capacity";
  return a;
}

// A database with a policy that allows and logs categories 10 and 11 and blocks others,
// blocks hosts cached without categories and allows (without logging) unknown hosts; a
// category service that knows news.example (10), sport.example (11) and casino.example (66).
class FilterObject : public ::testing::Test {
 protected:
  // Database rows, service and settings all come before the object, because creating the Filter
  // object starts its choice of a category server from those settings.
  void SetUp() override {
    db_.AddSettingsRow(2);
    const int64_t blockLog = db_.AddAction(false, true), block = db_.AddAction(false, false),
                  allowLog = db_.AddAction(true, true), allow = db_.AddAction(true, false);
    (void)block;
    // The three actions are for listed categories, for other determined hosts and for undetermined
    // ones, in that order. Each gives a different pair of allow and log, so an answer shows which
    // one was used.
    policy_ = db_.AddPolicy(allowLog, blockLog, allow);
    db_.SetDefaultPolicy(policy_);
    db_.AddUser(kUser, db_.AddGroup(policy_));
    news_ = db_.AddCategory(10);
    sport_ = db_.AddCategory(11);
    casino_ = db_.AddCategory(66);
    // Only 10 and 11 are listed for the policy. Code 66 exists but is not listed, so
    // casino.example falls to the blocking action.
    db_.ListCategory(policy_, news_);
    db_.ListCategory(policy_, sport_);
    service_ = std::make_unique<CategoryService>(
        std::vector<std::string>{"news.example=10", "sport.example=11", "casino.example=66", "mixed.example=10,66"});
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_->dnsPort());
    testing_support::AwaitEachServerChoice();
    // A failed ASSERT here skips the test body, but TearDown still runs, which is why it tests the
    // pointer for null.
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter_)), S_OK);
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
  }

  // Declared first and therefore destroyed last. TearDown has released the filter object by then.
  TestDatabase db_;
  // Tests reset this pointer to make the service fall silent while the filter object lives on.
  std::unique_ptr<CategoryService> service_;
  IFilter2* filter_ = nullptr;
  int64_t policy_ = 0, news_ = 0, sport_ = 0, casino_ = 0;
};

// One address with its full expected answer. The same table drives the test on the object and the
// one through the host tool, so both must agree.
struct Case {
  const char16_t* url;
  bool allow, log, processed;
  int type;
  std::vector<int> categories;
};

// Cached, listed, categorised by the service, unknown everywhere, an IPv4 literal and a
// whole-address override; `AddCaseRows` gives them their rows.
void AddCaseRows(TestDatabase& db, int64_t policy, int64_t news, int64_t casino) {
  db.AddCacheRow(u"cached.example", 6, {news});
  db.AddListRow(u"blocked.example", -1, policy);
  db.AddListRow(u"1.0.0.10.IN-ADDR.ARPA", -1, policy);
  // The host is blocked by category 66, and the list row for it opens just the addresses under
  // /free. So games.example/paid stays blocked while games.example/free/x is allowed as type 19.
  db.AddCacheRow(u"games.example", 6, {casino});
  db.AddListRow(u"*games.example/free*", 0, policy);
}

// The host tool test uses the first entry by its index, so cached.example/page must stay in front.
// The type tells how the answer was found: 6 by categories, -1 by a blocking list entry, 5
// unknown, 19 by the whole-address override.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {u"cached.example/page", true, true, true, 6, {10}},
      {u"www.cached.example", true, true, true, 6, {10}},
      {u"blocked.example/x?y", false, true, true, -1, {-1}},
      {u"News.Example/today", true, true, true, 6, {10}},  // unknown, then categorised by the service
      {u"casino.example", false, true, true, 6, {66}},
      {u"nowhere.example", false, true, true, 5, {}},  // the service knows nothing: cached as type 5
      {u"10.0.0.1/index.html", false, true, true, -1, {-1}},  // decided by its reverse name
      {u"games.example/free/x", true, true, true, 19, {66}},   // categories as computed before the override
      {u"games.example/paid", false, true, true, 6, {66}},
  };
  return cases;
}

TEST_F(FilterObject, AnswersFromTheCacheTheListsAndTheService) {
  AddCaseRows(db_, policy_, news_, casino_);
  for (const Case& c : Cases()) {
    const Answer a = Check(filter_, kUser, c.url);
    EXPECT_EQ(a.hr, S_OK) << CString(c.url);
    EXPECT_EQ(a.allow, c.allow) << CString(c.url);
    EXPECT_EQ(a.log, c.log) << CString(c.url);
    EXPECT_EQ(a.processed, c.processed) << CString(c.url);
    EXPECT_EQ(a.type, c.type) << CString(c.url);
    EXPECT_EQ(a.categories, c.categories) << CString(c.url);
  }
  // The address was given as News.Example. Searching by the encoded text works because the same
  // text encodes to the same stored value, and a count of 1 shows a single row under the
  // lower-case name.
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field2=" + db_.Enc(u"news.example")), 1) << "the folded host was cached";
}

// A silent service differs from one that answers without knowing the host. Here the third action
// applies, allowed and not logged, whereas nowhere.example got the second one, blocked and logged.
TEST_F(FilterObject, AFailingLookupLeavesTheUndeterminedAction) {
  service_.reset();  // nothing answers any more
  const Answer a = Check(filter_, kUser, u"unknown.example/");
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_TRUE(a.allow) << "the policy's action for undetermined hosts";
  EXPECT_FALSE(a.log);
  EXPECT_FALSE(a.processed);
  EXPECT_EQ(a.type, 5);
  EXPECT_TRUE(a.categories.empty());
  // The failure leaves no cache row, so it is not remembered as a result for the host.
  EXPECT_EQ(db_.Count("USysTable15"), 0);
}

TEST_F(FilterObject, CategoriesAreCutToTheCallersCapacity) {
  const int64_t other = db_.AddCategory(12);
  // Three codes for one host, read with room for 64, 2 and 0: the expected sizes are 3, 2 and 0. A
  // buffer that is too small shortens the list and is not an error.
  db_.AddCacheRow(u"many.example", 6, {news_, sport_, other});
  EXPECT_EQ(Check(filter_, kUser, u"many.example", 64).categories.size(), 3u);
  EXPECT_EQ(Check(filter_, kUser, u"many.example", 2).categories.size(), 2u);
  std::vector<INT> unused;
  EXPECT_EQ(Check(filter_, kUser, u"many.example", 0).categories.size(), 0u);
}

// The count said how many codes there were although no buffer was given for them.
TEST_F(FilterObject, NoBufferGetsNoCategoryCountAsInTheListCheck) {
  db_.AddCacheRow(u"many.example", 6, {news_, sport_});
  db_.AddListRow(u"many.example/list", 0, policy_);
  CComBSTR usid(kUser), url(u"many.example/list");
  // Both methods get the same address and the same parameters, so they must treat a missing buffer
  // alike.
  for (const bool listOnly : {false, true}) {
    _CHECK_PARAMS p{};
    p.nCategories = 999;
    // The capacity claims room for four codes while the pointer is null. The pointer decides: the
    // count must come back as 0.
    p.maxCategories = 4;
    p.categories = nullptr;
    ASSERT_EQ(listOnly ? filter_->CheckLocalList(usid, url, &p) : filter_->CheckURL(usid, url, &p), S_OK);
    // 13 is the type for an address that equals a list entry as a whole, here many.example/list.
    EXPECT_EQ(p.typeDomain, 13) << listOnly;
    EXPECT_EQ(p.nCategories, 0u) << listOnly;
  }
}

TEST_F(FilterObject, AUserWithoutPolicyIsNotFound) {
  // Takes the default policy away. The group's own policy is stored elsewhere, so kUser is still
  // served and kStranger is not.
  db_.Exec("DELETE FROM USysTable9");
  EXPECT_EQ(Check(filter_, kStranger, u"news.example").hr, DB_E_NOTFOUND);
  EXPECT_EQ(Check(filter_, kUser, u"news.example").hr, S_OK) << "the group's policy still applies";
  _CHECK_PARAMS p{};
  CComBSTR usid(u"x"), url(u"y");
  // A missing parameter block is reported as E_POINTER, before the user or the address matters.
  EXPECT_EQ(filter_->CheckURL(usid, url, nullptr), E_POINTER);
  (void)p;
}

TEST_F(FilterObject, LocalListsAloneAnswerCheckLocalList) {
  db_.AddListRow(u"shop.example/cart", 0, policy_);
  db_.AddListRow(u"*.bad.example", -1, policy_);
  // Any value other than 0 would do: the allowing list entry must write its code 0 over it.
  INT code = 7;
  _CHECK_PARAMS p{};
  p.maxCategories = 1;
  p.categories = &code;
  CComBSTR usid(kUser), exact(u"shop.example/cart"), wild(u"www.bad.example"), none(u"other.example");
  // The same block p serves all three calls without being cleared. Each call must therefore write
  // its own results, or values of the previous address would show through.
  ASSERT_EQ(filter_->CheckLocalList(usid, exact, &p), S_OK);
  EXPECT_EQ(p.typeDomain, 13);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p.nCategories, 1u);
  ASSERT_EQ(filter_->CheckLocalList(usid, wild, &p), S_OK);
  // A match through a pattern, here *.bad.example, has type 18, in contrast to 13 for an exact
  // entry.
  EXPECT_EQ(p.typeDomain, 18);
  EXPECT_EQ(p.bCheckSuccess, VARIANT_FALSE);
  ASSERT_EQ(filter_->CheckLocalList(usid, none, &p), S_OK);
  EXPECT_EQ(p.typeDomain, 5);
  // The first call left a count of 1, so 0 here proves that an address without a match resets it.
  EXPECT_EQ(p.nCategories, 0u);
}

TEST_F(FilterObject, ManyThreadsOnOneObjectAndOnObjectsOfTheirOwn) {
  db_.AddCacheRow(u"cached.example", 6, {news_});
  db_.AddListRow(u"blocked.example", -1, policy_);
  // The threads count their errors here and the main thread judges the total once, after all of
  // them have been joined.
  std::atomic<int> wrong{0};
  auto work = [&](IFilter2* filter, int seed) {
    for (int i = 0; i < 40; ++i) {
      // The seed shifts the starting address: thread 0 begins with the cached host, thread 1 with
      // the blocked one, thread 2 with sport.example. Different kinds of checks thus overlap from
      // the start.
      const int k = (seed + i) % 3;
      // sport.example has no cache row at first, so several threads can ask the service and store
      // the same host at once. Whichever source answers, the result must be type 6 and allowed.
      const Answer a = Check(filter, kUser, k == 0 ? u"cached.example/a" : k == 1 ? u"blocked.example" : u"sport.example");
      const bool right = a.hr == S_OK && (k == 1 ? !a.allow && a.type == -1 : a.allow && a.type == 6);
      if (!right) ++wrong;
    }
  };
  std::vector<std::thread> threads;
  // First round: sixteen threads share filter_, which tests the object's own state. The second
  // round gives each thread an object, which tests creation, release and what the objects share
  // within the module.
  for (int t = 0; t < 16; ++t) threads.emplace_back(work, filter_, t);
  for (auto& t : threads) t.join();
  threads.clear();
  for (int t = 0; t < 16; ++t) {
    // t is captured by value because the loop goes on changing it while the thread starts. The
    // rest may be captured by reference, since the threads are joined before the function ends.
    threads.emplace_back([&, t] {
      IFilter2* own = nullptr;
      // A failed creation is counted and the thread ends, as there is no object to work with.
      if (FAILED(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&own)))) {
        ++wrong;
        return;
      }
      work(own, t);
      own->Release();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FilterObject, TheModuleStaysWhileAnObjectLives) {
  EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
  filter_->Release();
  // Tells TearDown that the reference is already gone. Without this the object would be released
  // twice.
  filter_ = nullptr;
  // S_OK needs the count of living objects to be zero, so an object leaked through this module
  // would show up here as well.
  EXPECT_EQ(Module().CanUnloadNow(), S_OK);
}

TEST_F(FilterObject, APolicyFaceKeepsTheModuleAfterItsFilterObjectGoes) {
  IPolicyInfo* own = nullptr;
  // The Filter object itself can be asked for this interface. The extra reference is given back at
  // once, or the module would stay loaded at the end.
  ASSERT_EQ(filter_->QueryInterface(IID_IPolicyInfo, reinterpret_cast<void**>(&own)), S_OK);
  own->Release();
  CComBSTR usid(kUser);
  IPolicyInfo* info = nullptr;
  ASSERT_EQ(filter_->get_PolicyInfo(usid, &info), S_OK);
  // From here on info is the only reference the test holds. It must keep both its data and the
  // module alive without the object it came from.
  filter_->Release();
  filter_ = nullptr;
  EXPECT_EQ(Module().CanUnloadNow(), S_FALSE);
  // -1 cannot be a count, so the 0 below has really been written. It is 0 because the fixture adds
  // no terms to the policy.
  INT terms = -1;
  EXPECT_EQ(info->GetCountTerms(&terms), S_OK);
  EXPECT_EQ(terms, 0);
  info->Release();
  EXPECT_EQ(Module().CanUnloadNow(), S_OK);
}

// The same answers through brenvik-host, the way an administrator or a proxy helper sees them.
std::string JsonLine(const Case& c) {
  // Codes are joined by commas without spaces: 10 and 66 give 10,66, and no codes leave the
  // brackets empty. The text has to match the tool's output byte for byte.
  std::string codes;
  for (size_t i = 0; i < c.categories.size(); ++i) codes += (i > 0 ? "," : "") + std::to_string(c.categories[i]);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"hr\":\"0x00000000\",\"allow\":") + flag(c.allow) + ",\"log\":" + flag(c.log) +
         ",\"processed\":" + flag(c.processed) + ",\"type\":" + std::to_string(c.type) + ",\"categories\":[" + codes +
         "]}\n";
}

TEST_F(FilterObject, TheHostToolAnswersOneJsonLinePerAddress) {
  AddCaseRows(db_, policy_, news_, casino_);
  const std::string host = BRENVIK_HOST, sid = text::ToUtf8Lossy(kUser);
  // The address is cached.example/a, not the table's /page. The answer is the same because the
  // cache row belongs to the host and not to the path.
  EXPECT_EQ(RunShell(host + " check-url " + sid + " cached.example/a").out, JsonLine(Cases()[0]));
  std::string urls, expected;
  // Input and expected output are built in the same order, since the tool must answer a stream
  // line by line in the order given.
  for (const Case& c : Cases()) {
    urls += text::ToUtf8Lossy(c.url) + "\n";
    expected += JsonLine(c);
  }
  // The final dash makes the tool read addresses from standard input. printf takes the list as its
  // format, inside single quotes, so an address added to Cases must contain no percent sign,
  // backslash or single quote.
  EXPECT_EQ(RunShell("printf '" + urls + "' | " + host + " check-url " + sid + " -").out, expected);
  service_.reset();
  SetSetting(settings::kDnsQueryTimeout, 200);  // a silent server need not be waited for long
  EXPECT_EQ(RunShell(host + " check-url " + sid + " unknown.example/").out,
            "{\"hr\":\"0x00000000\",\"allow\":true,\"log\":false,\"processed\":false,\"type\":5,\"categories\":[]}\n")
      << "a failing lookup leaves the undetermined action";
  // Neither the default policy nor a row for the SID used below is left, so the check has no
  // policy to apply.
  db_.Exec("DELETE FROM USysTable9");
  // RunShell's output holds what the shell prints, so the exit status is echoed into it and
  // compared together with the JSON line. 0x80040e19 is DB_E_NOTFOUND, the code the object itself
  // returns in this case.
  EXPECT_EQ(RunShell(host + " check-url S-1-5-21-1-1-1-1 x.example; echo \"exit $?\"").out,
            "{\"hr\":\"0x80040e19\",\"error\":\"CheckURL failed: no policy applies to the user; put the user in a group "
            "that has a policy, or give the database a default policy\",\"reason\":\"no policy applies to the user\"}\n"
            "exit 1\n");
}

}  // namespace

namespace {

TEST(FilterConstruction, NeedsNoSettingsRowButAnOpenableDatabase) {
  {
    // The inner block limits the life of the database: its destructor removes it before the second
    // creation is tried.
    TestDatabase db;  // no settings row: nothing to switch, no server chosen
    IFilter2* filter = nullptr;
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter)), S_OK);
    // Released inside the block, while the database it was opened on still exists.
    filter->Release();
  }
  // The database file is gone: the object cannot be made.
  IFilter2* filter = nullptr;
  EXPECT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter)), E_FAIL);
  EXPECT_EQ(filter, nullptr);
  // The attempt counted towards the module's living objects, and a failed creation must take that
  // back. Otherwise the module could never be unloaded.
  EXPECT_EQ(Module().CanUnloadNow(), S_OK) << "a failed object gives its share back";
}

TEST(FilterConstruction, TheEventLogSwitchTurnsTheObjectsEntriesOn) {
  TestDatabase db;
  db.AddSettingsRow(2);
  db.Exec("UPDATE USysTable1 SET Field4=" + db.EncInt(1) + ", Field20=''");  // an empty proxy port reads as 0
  IFilter2* filter = nullptr;
  ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter)), S_OK);
  // Without a user row and a default policy this check must fail, and that failure is what
  // produces the entries looked for below.
  EXPECT_EQ(Check(filter, u"S-1-5-21-1-1-1-1", u"no.policy.example").hr, DB_E_NOTFOUND);
  filter->Release();
  bool noPolicy = false, failure = false;
  // The log may hold other entries, so each one is examined and the two flags collect what was
  // found. Their order does not matter.
  for (const EventLogRecord& e : ReadEventLog()) {
    noPolicy |= e.message == u"Ошибка получения политики для пользователя во время проверки ссылки <no.policy.example>";
    // Compared only up to the colon, because the text after it describes the error.
    failure |= e.message.find(u"Ошибка при проверке ссылки <no.policy.example>: ") == 0;
    // Applies to every entry that mentions the address, not just the two that are searched for.
    if (e.message.find(u"no.policy.example") != std::u16string::npos) {
      EXPECT_EQ(e.userSid, u"S-1-5-21-1-1-1-1") << "the caller's SID";
    }
  }
  EXPECT_TRUE(noPolicy);
  EXPECT_TRUE(failure);
}

// With no category server answering, a host waited at its exit for the probes of the server
// choice its Filter object started: seconds after its last answer, up to the probes' time-outs.
// The exit now ends the probe in flight.
TEST(FilterHostExit, EndsTheServerChoiceInFlight) {
  TestDatabase db;
  db.AddSettingsRow(2);
  // Both this counter and the promise are declared before the peer whose handler refers to them,
  // so they are destroyed after it.
  std::atomic<int> queries{0};
  std::promise<void> probed;
  ScriptedUdpPeer silent([&](int, const std::vector<uint8_t>&, const sockaddr_in&) {
    // The handler never replies, which leaves the probe waiting. The promise is set for the first
    // query only, as setting it a second time would throw.
    if (queries++ == 0) probed.set_value();
  });
  SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
  SetSetting(settings::kCategoryDnsPort, silent.port());
  constexpr DWORD kPatienceMs = 60000;  // only a failing test waits this long
  // Far longer than the test should take. A host that waited out its probe would be held for a
  // minute, and one that tried again would raise the query count.
  SetSetting(settings::kDnsQueryTimeout, kPatienceMs);
  // A stream of addresses, still open while its Filter object probes.
  FILE* host = popen((std::string(BRENVIK_HOST) + " check-url " + text::ToUtf8Lossy(kUser) + " - >/dev/null").c_str(),
                     "w");
  // The test writes no address to the pipe, so the one query it expects can come only from the
  // choice of the server.
  ASSERT_NE(host, nullptr);
  // Waiting for the first query puts the probe in flight before the stream is closed. Closing
  // earlier could let the host leave before it had started to probe.
  const bool inFlight =
      probed.get_future().wait_for(std::chrono::milliseconds(kPatienceMs)) == std::future_status::ready;
  const int status = pclose(host);  // the stream ends, and with it the host
  // Tested only after pclose, so the child process has been waited for even when no query arrived.
  ASSERT_TRUE(inFlight);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(queries.load(), 1) << "the probe ended with the host, not at its time-out";
  SetSetting(settings::kDnsQueryTimeout, settings::kDnsQueryTimeout.defaultValue);
}

}  // namespace
