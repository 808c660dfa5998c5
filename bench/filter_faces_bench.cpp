// The Filter object's other faces on a database of 1,000 users in 50 groups with 50
// policies (each with 14 work-time windows, a daily, a weekly and a monthly traffic limit,
// ports, terms, extensions, file types and process rules): get_PolicyInfo with every getter,
// a policy list, and CheckWorkTimes, on one thread and on eight; and CheckTrafficLimit over
// 90 days of hourly traffic per user, for 5, 100 and 463 users with traffic (10,800, 216,000
// and 1,000,080 rows), in the middle of a month (Wednesday 2024-05-15 12:00: the month's sum
// reads 348 hours) and at its end (Friday 2024-05-31 23:00: 744 hours); also after a commit
// of another connection and after a visit logged through a Logs object of the process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "filter/filter.h"
#include "filter/logs.h"
#include "platform/clock.h"
#include "platform/com_object.h"
#include "testing/database_fixture.h"
#include "testing/local_date.h"
#include "testing/process_objects.h"

namespace {

using testing_support::LocalDate;
using testing_support::TestDatabase;

constexpr int kUsers = 1000;
constexpr int kPolicies = 50;
constexpr int kDays = 90;

std::string Sid(int u) { return "S-1-5-21-1-2-3-" + std::to_string(1000 + u); }

class FacesDatabase {
 public:
  FacesDatabase() {
    db_.Exec("BEGIN");
    const int64_t action = db_.AddAction(true, false);
    int64_t categories[20];
    for (int c = 0; c < 20; ++c) categories[c] = db_.AddCategory(100 + c);
    for (int p = 0; p < 50; ++p) {
      db_.Exec("INSERT INTO USysTable22 (Field2,Field3,Field4) VALUES(" + db_.EncInt(1000 + p) + ",0,0)");
    }
    for (int t = 0; t < 200; ++t) {
      db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES(" +
               db_.Enc(CString::FromUtf8("term" + std::to_string(t))) + "," + std::to_string(categories[t % 20]) + ")");
    }
    for (int e = 0; e < 50; ++e) {
      db_.Exec("INSERT INTO USysTable20 (Field2,Field3,Field4) VALUES(0," +
               db_.Enc(CString::FromUtf8(".x" + std::to_string(e))) + ",0)");
    }
    for (int f = 0; f < 20; ++f) db_.Exec("INSERT INTO USysTable19 (Field2,Field3) VALUES(0," + db_.EncInt(f) + ")");
    int64_t groups[kPolicies];
    for (int p = 0; p < kPolicies; ++p) {
      const int64_t policy = db_.AddPolicy(action, action, action);
      const std::string id = std::to_string(policy);
      if (p == 0) db_.SetDefaultPolicy(policy);
      for (int c = 0; c < 20; c += 1 + p % 3) db_.ListCategory(policy, categories[c]);
      for (int day = 0; day < 7; ++day) {
        for (const auto& [from, to] : {std::pair{8 * 3600, 12 * 3600}, std::pair{13 * 3600, 17 * 3600}}) {
          db_.Exec("INSERT INTO USysTable2 (Field2,Field4,Field5,Field3) VALUES(" + id + "," + db_.EncInt(from) + "," +
                   db_.EncInt(to) + "," + db_.EncInt(day) + ")");
        }
      }
      for (int type = 1; type <= 3; ++type) {  // limits never reached: every period is summed
        const auto limit = static_cast<int32_t>(static_cast<uint32_t>(type) * 1000000000u);
        db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(" + id + "," + db_.EncInt(type) + "," +
                 db_.EncInt(limit) + "," + db_.EncInt(0) + ")");
      }
      for (int link = p % 5; link < 50; link += 5) {
        db_.Exec("INSERT INTO USysTable23 (Field1,Field2) VALUES(" + id + "," + std::to_string(link + 1) + ")");
      }
      for (int f = 1; f <= 20; f += 2) {
        db_.Exec("INSERT INTO USysTable31 (Field1,Field2,Field3) VALUES(" + id + "," + std::to_string(f) + "," +
                 db_.EncInt(f % 2) + ")");
      }
      for (int r = 0; r < 5; ++r) {
        db_.Exec("INSERT INTO USysTable34 (Field2,Field3,Field4) VALUES(" + id + "," +
                 db_.Enc(CString::FromUtf8("app" + std::to_string(r) + ".exe")) + "," + db_.EncShort(r % 3) + ")");
      }
      groups[p] = db_.AddGroup(policy);
    }
    for (int u = 0; u < kUsers; ++u) db_.AddUser(CString::FromUtf8(Sid(u)), groups[u % kPolicies]);
    db_.Exec("COMMIT");
    SetClock(15, 12);
    void* p = nullptr;
    if (FAILED(CreateComObject<CFilter>(IID_IFilter2, &p, testing_support::Services()))) throw std::runtime_error("no Filter object");
    filter_ = static_cast<IFilter2*>(p);
  }

  IFilter2* filter() { return filter_; }

  // One visit into the URL log through a Logs object of the process, as the filter service
  // stores it.
  bool LogVisit() {
    if (logs_ == nullptr) {
      void* p = nullptr;
      if (FAILED(CreateComObject<CLogs>(IID_ILogs2, &p, testing_support::Services()))) return false;
      logs_ = static_cast<ILogs2*>(p);
    }
    CComBSTR user(CString::FromUtf8(Sid(0)).str()), domain(u"news.example"), page(u"/"), params(u""),
        process(u"browser");
    LOG_URL visit{user, domain, page, params, process, 1, 1500, LocalDate(2024, 5, 15, 11), 0, 0, HTTPS, {}};
    return SUCCEEDED(logs_->PutLogUrls(1, &visit));
  }

  // A commit on another connection that changes nothing the checks read: what the checks
  // kept is stale after it all the same.
  void Commit() { db_.Exec("UPDATE USysTable22 SET Field4=1-Field4 WHERE Field1=(SELECT MIN(Field1) FROM USysTable22)"); }

  static void SetClock(int day, int hour) {
    int64_t now = 0;
    UnixTimeFromDate(LocalDate(2024, 5, day, hour), &now);
    clock_source::SetUnixSecondsForTesting([now] { return now; });
  }

  // Hourly traffic of the 90 days up to 2024-05-31 23:00 for the first `users` users.
  void TrafficFor(int users) {
    if (users <= trafficUsers_) return;
    const DATE first = LocalDate(2024, 5, 31, 23) - kDays;
    db_.Exec("BEGIN");
    db_.Exec("WITH RECURSIVE u(x) AS (SELECT " + std::to_string(trafficUsers_) +
             " UNION ALL SELECT x+1 FROM u WHERE x<" + std::to_string(users - 1) +
             "), h(y) AS (SELECT 0 UNION ALL SELECT y+1 FROM h WHERE y<" +
             std::to_string(kDays * 24 - 1) +
             ") INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) SELECT 'S-1-5-21-1-2-3-'||(1000+x)," +
             std::to_string(first) + "+y/24.0,100000+(y%7)*1000,20000 FROM u,h");
    db_.Exec("COMMIT");
    db_.Exec("ANALYZE");
    trafficUsers_ = users;
  }

 private:
  TestDatabase db_;
  IFilter2* filter_ = nullptr;
  ILogs2* logs_ = nullptr;  // made on first use
  int trafficUsers_ = 0;
};

FacesDatabase& Database() {
  static FacesDatabase* db = new FacesDatabase();
  return *db;
}

void PolicyInfoWithGetters(benchmark::State& state) {
  IFilter2* filter = Database().filter();
  int u = state.thread_index() * 137;
  for (auto _ : state) {
    CComBSTR usid(CString::FromUtf8(Sid(u++ % kUsers)).str());
    IPolicyInfo* info = nullptr;
    if (filter->get_PolicyInfo(usid, &info) != S_OK) {
      state.SkipWithError("get_PolicyInfo failed");
      break;
    }
    GUID id;
    VARIANT_BOOL flag;
    LONG number;
    INT count;
    BSTR text = nullptr;
    info->get_GUID(&id);
    info->get_GUIDBase(&id);
    info->get_CountPorts(&count);
    for (auto getter :
         {&IPolicyInfo::get_ViewBanner, &IPolicyInfo::get_AllowCookies, &IPolicyInfo::get_ViewHtmlInfo,
          &IPolicyInfo::get_PostQuery, &IPolicyInfo::get_ProcessingURL, &IPolicyInfo::get_ContentFiltering,
          &IPolicyInfo::get_StealthMode, &IPolicyInfo::get_SafeSearchRedirect}) {
      (info->*getter)(&flag);
    }
    info->get_DynamicFiltration(&number);
    info->get_TextOnBlockPage(&text);
    SysFreeString(text);
    info->get_UrlRedirect(&text);
    SysFreeString(text);
    info->Release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PolicyInfoWithGetters)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PolicyInfoWithGetters)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PolicyTerms(benchmark::State& state) {
  IFilter2* filter = Database().filter();
  CComBSTR usid(CString::FromUtf8(Sid(7)).str());
  IPolicyInfo* info = nullptr;
  filter->get_PolicyInfo(usid, &info);
  BSTR terms[256];
  for (auto _ : state) {
    INT n = 256;
    if (info->GetTerms(&n, terms) != S_OK) {
      state.SkipWithError("GetTerms failed");
      break;
    }
    for (INT i = 0; i < n; ++i) SysFreeString(terms[i]);
    state.counters["terms"] = n;
  }
  info->Release();
}
BENCHMARK(PolicyTerms)->Unit(benchmark::kMicrosecond)->UseRealTime();

void WorkTimes(benchmark::State& state) {
  IFilter2* filter = Database().filter();
  int u = state.thread_index() * 137;
  for (auto _ : state) {
    CComBSTR usid(CString::FromUtf8(Sid(u++ % kUsers)).str());
    VARIANT_BOOL allow;
    if (filter->CheckWorkTimes(usid, &allow) != S_OK) {
      state.SkipWithError("CheckWorkTimes failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WorkTimes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WorkTimes)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Args: the users with traffic (5, 100, 463), and the day of May (15 at noon, 31 at 23:00).
// Checks one after another keep what they read while the database stays as it is; after a
// commit (TrafficLimitAfterACommit, the commit not timed) a check reads anew.
enum class Between { kNothing, kCommit, kLoggedVisit };

void CheckTraffic(benchmark::State& state, Between between) {
  const int users = static_cast<int>(state.range(0));
  const int day = static_cast<int>(state.range(1));
  Database().TrafficFor(users);
  FacesDatabase::SetClock(day, day == 15 ? 12 : 23);
  IFilter2* filter = Database().filter();
  int u = 0;
  for (auto _ : state) {
    if (between != Between::kNothing) {
      state.PauseTiming();
      if (between == Between::kCommit) {
        Database().Commit();
      } else if (!Database().LogVisit()) {
        state.SkipWithError("PutLogUrls failed");
      }
      state.ResumeTiming();
    }
    CComBSTR usid(CString::FromUtf8(Sid(u++ % users)).str());
    _CHECK_TRAFFIC result{};
    if (filter->CheckTrafficLimit(usid, &result) != S_OK) {
      state.SkipWithError("CheckTrafficLimit failed");
      break;
    }
  }
  FacesDatabase::SetClock(15, 12);
  state.counters["rows"] = users * kDays * 24;
  state.SetItemsProcessed(state.iterations());
}
void TrafficLimit(benchmark::State& state) { CheckTraffic(state, Between::kNothing); }
void TrafficLimitAfterACommit(benchmark::State& state) { CheckTraffic(state, Between::kCommit); }
void TrafficLimitAfterALoggedVisit(benchmark::State& state) { CheckTraffic(state, Between::kLoggedVisit); }
BENCHMARK(TrafficLimit)
    ->ArgsProduct({{5, 100, 463}, {15, 31}})
    ->ArgNames({"users", "may"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(TrafficLimitAfterACommit)
    ->ArgsProduct({{5, 100, 463}, {15, 31}})
    ->ArgNames({"users", "may"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK(TrafficLimitAfterALoggedVisit)
    ->ArgsProduct({{5, 100, 463}, {15, 31}})
    ->ArgNames({"users", "may"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
