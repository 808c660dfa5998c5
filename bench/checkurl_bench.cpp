// IFilter2::CheckURL on the populated database (bench/populated_database.h) with a list of
// 10,000 and of 1,000,000 entries, for an address that is a host alone and for one with a
// path (which adds the whole-address list check), on one thread and on eight:
//  - cold: every host is new to the process (each benchmark takes hosts of its own), a
//    cached or a listed host, for a user whose policy facts are known;
//  - warm: 100,000 requests drawn from 20,000 (user, host) pairs by a Zipf law, as browsing
//    repeats hosts; half of the pairs name cached hosts, half listed ones;
//  - the reading of the rows the decision keeps in memory, first and again, and the checks
//    made beside a reading after a commit of another connection;
//  - warm with logging: the same, one thread, with a visit logged through a Logs object of
//    the process every 100 checks (the write not timed), as the filter service logs.
// Each list size gets a database and a Filter object of its own, made in the process with
// the process's objects, one size after the other.
//
//   bench_checkurl [--list_entries=10000,1000000] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/populated_database.h"
#include "database/decision_index.h"
#include "filter/filter.h"
#include "filter/logs.h"
#include "platform/bstr.h"
#include "platform/com_object.h"
#include "testing/process_objects.h"
#include "testing/temp_folder.h"

namespace {

using namespace bench_support;

constexpr const char16_t* kPath = u"/news/today.html?id=1";
constexpr int kWarmPairs = 20000;
constexpr int kWarmRequests = 100000;

struct Request {
  CComBSTR sid;
  CComBSTR url;
};

// The database and Filter object of one list size; one at a time, since the process's
// settings name one database.
struct Prepared {
  explicit Prepared(int entries) : data(std::make_unique<Populated>(entries)) {
    if (!testing_support::Services().databaseSettings.Load()) throw std::runtime_error("settings not loaded");
    void* object = nullptr;
    if (FAILED(CreateComObject<CFilter>(IID_IFilter2, &object, testing_support::Services()))) {
      throw std::runtime_error("no Filter object");
    }
    filter = static_cast<IFilter2*>(object);
    // The first whole-address check of the list's policy reads its entries, and the first
    // look of the process moves every generation, so the check after it reads them once more
    // (without decrypting); that is not what any benchmark here measures.
    for (int i = 0; i < 2; ++i) {
      Check(Request{CComBSTR(ListUserSid(0).str()), CComBSTR((HostOf(1, i, entries) + kPath).str())});
    }
    // Nor is the reading of the rows the decision keeps in memory, which a check makes once
    // enough checks have asked the statements since the database changed: a host that no
    // row names, whose lookup fails, is decided anew each time.
    const Request unknown{CComBSTR(ListUserSid(0).str()), CComBSTR(HostOf(2, 0).str())};
    ObjectServices services = testing_support::Services();
    for (int i = 0; i < 1000000 && !services.checkCaches.index.Serving(services.databaseChanges.Current()); ++i) {
      Check(unknown);
    }
  }
  ~Prepared() {
    filter->Release();
    if (logs != nullptr) logs->Release();
  }

  // One visit into the URL log, as the filter service stores it.
  bool LogVisit() {
    if (logs == nullptr) {
      void* object = nullptr;
      if (FAILED(CreateComObject<CLogs>(IID_ILogs2, &object, testing_support::Services()))) return false;
      logs = static_cast<ILogs2*>(object);
    }
    CComBSTR user(ListUserSid(0).str()), domain(u"news.example"), page(u"/today"), params(u""), process(u"browser");
    LOG_URL visit{user, domain, page, params, process, 1, 1500, 45000.5, 0, 0, HTTPS, {}};
    return SUCCEEDED(logs->PutLogUrls(1, &visit));
  }

  bool Check(const Request& r) const {
    INT categories[64];
    _CHECK_PARAMS p{};
    p.maxCategories = 64;
    p.categories = categories;
    return SUCCEEDED(filter->CheckURL(r.sid, r.url, &p));
  }

  std::unique_ptr<Populated> data;
  IFilter2* filter = nullptr;
  ILogs2* logs = nullptr;
  std::vector<Request> warm;  // the Zipf requests, made on first use
  bool warmedHost = false, warmedPath = false;
};

std::mutex g_prepareLock;
std::unique_ptr<Prepared> g_prepared;

Prepared& PrepareFor(int entries) {
  std::lock_guard lock(g_prepareLock);
  if (g_prepared == nullptr || g_prepared->data->listEntries != entries) {
    g_prepared.reset();
    g_prepared = std::make_unique<Prepared>(entries);
  }
  return *g_prepared;
}

Request MakeRequest(int kind, int64_t n, int entries, bool path) {
  const int hosts = kind == 0 ? kCachedHosts : entries;
  const auto host = static_cast<int>(n % hosts);
  const auto user = static_cast<int>(n / hosts);
  CString url = HostOf(kind, host, entries);
  if (path) url += kPath;
  const CString sid = kind == 0 ? Populated::Sid(user % kUsers) : ListUserSid(user);
  return Request{CComBSTR(sid.str()), CComBSTR(url.str())};
}

// The hosts of a kind are shared out among the cold benchmarks of one list size, a quarter
// each (the host alone or with a path, on one thread or eight), and among their threads.
constexpr int kColdShares = 4;
int ColdHosts(int kind, int entries) { return (kind == 0 ? kCachedHosts : entries) / kColdShares; }

void Cold(benchmark::State& state, int entries, int kind, bool path, int share) {
  Prepared& prepared = PrepareFor(entries);
  const int64_t perThread = ColdHosts(kind, entries) / state.threads();
  const int64_t first = share * int64_t{ColdHosts(kind, entries)} + state.thread_index() * perThread;
  // Made before the clock runs; the users' policy facts are read before it too, from hosts
  // of no share.
  std::vector<Request> requests;
  for (int64_t n = first; n < first + perThread; ++n) {
    requests.push_back(MakeRequest(kind, n, entries, path));
    const CString sid = kind == 0 ? Populated::Sid(static_cast<int>(n % kUsers)) : ListUserSid(static_cast<int>(n));
    requests.back().sid = CComBSTR(sid.str());
  }
  const CComBSTR known(HostOf(0, 0).str());
  for (int u = 0; u < kUsers; ++u) prepared.Check(Request{CComBSTR(Populated::Sid(u).str()), known});
  size_t i = 0;
  for (auto _ : state) {
    if (i >= requests.size()) {
      state.SkipWithError("out of new hosts");
      break;
    }
    if (!prepared.Check(requests[i++])) state.SkipWithError("CheckURL failed");
  }
  state.SetItemsProcessed(state.iterations());
}

std::vector<Request> ZipfRequests(int entries, bool path) {
  std::mt19937 rng(20240607);
  std::vector<int> pairs(kWarmPairs);
  for (int i = 0; i < kWarmPairs; ++i) pairs[i] = i;
  std::shuffle(pairs.begin(), pairs.end(), rng);
  std::vector<double> weights(kWarmPairs);
  for (int rank = 0; rank < kWarmPairs; ++rank) weights[rank] = 1.0 / (rank + 1);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  std::vector<Request> requests;
  requests.reserve(kWarmRequests);
  for (int i = 0; i < kWarmRequests; ++i) {
    const int pair = pairs[zipf(rng)];
    // Pair p: a cached host for even p, a listed one for odd p, each with its own user.
    requests.push_back(MakeRequest(pair % 2, pair / 2, entries, path));
  }
  return requests;
}

constexpr int kChecksPerLoggedVisit = 100;

void Warm(benchmark::State& state, int entries, bool path, bool logging) {
  Prepared& prepared = PrepareFor(entries);
  static std::mutex made;
  {
    std::lock_guard lock(made);
    bool& warmed = path ? prepared.warmedPath : prepared.warmedHost;
    if (prepared.warm.empty() || !warmed) {
      prepared.warm = ZipfRequests(entries, path);
      // One pass before measuring, bounded in time for a check that keeps nothing.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (const Request& r : prepared.warm) {
        if (std::chrono::steady_clock::now() > until) break;
        prepared.Check(r);
      }
      prepared.warmedHost = !path;
      prepared.warmedPath = path;
    }
  }
  const std::vector<Request>& requests = prepared.warm;
  size_t i = static_cast<size_t>(state.thread_index()) * 12347;
  for (auto _ : state) {
    if (logging && i % kChecksPerLoggedVisit == 0) {
      state.PauseTiming();
      if (!prepared.LogVisit()) state.SkipWithError("PutLogUrls failed");
      state.ResumeTiming();
    }
    if (!prepared.Check(requests[i % requests.size()])) state.SkipWithError("CheckURL failed");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// After a commit of another connection, the checks decide through the statements until the
// rows the decision keeps in memory are read again, beside them: how long that takes, how
// many checks ask meanwhile, the first of them (whose look finds the commit) and the
// slowest of the others.
void AfterChange(benchmark::State& state, int entries, bool path) {
  Prepared& prepared = PrepareFor(entries);
  ObjectServices services = testing_support::Services();
  int64_t next = 0;
  double first = 0, slowest = 0, checks = 0, reading = 0;
  for (auto _ : state) {
    // A link of no cache row: every answer kept goes, none changes.
    prepared.data->db.Exec("INSERT INTO USysTable16 (Field1,Field2) VALUES(-1,-1)");
    const auto changed = std::chrono::steady_clock::now();
    int64_t asked = 0;
    for (;;) {
      const Request request = MakeRequest(1, next++ % entries, entries, path);
      const auto before = std::chrono::steady_clock::now();
      if (!prepared.Check(request)) state.SkipWithError("CheckURL failed");
      const auto after = std::chrono::steady_clock::now();
      const double took = std::chrono::duration<double, std::micro>(after - before).count();
      if (asked == 0) first = std::max(first, took);
      else slowest = std::max(slowest, took);
      ++asked;
      // The first check looks and moves the generations; from then on an index serves only
      // once read again.
      if (asked > 1 && services.checkCaches.index.Serving(services.databaseChanges.Current())) break;
      if (asked > 10000000) {
        state.SkipWithError("the rows were not read again");
        break;
      }
    }
    reading += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed).count();
    checks += static_cast<double>(asked);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["first_check_us"] = first;
  state.counters["slowest_other_us"] = slowest;
  state.counters["checks_until_read"] = checks / runs;
  state.counters["until_read_ms"] = reading / runs;
}

// Reading the rows the decision keeps in memory, as a check does once the database changed:
// the first time (every host decrypted) and again (the hosts taken from the index before).
void IndexRead(benchmark::State& state, int entries, bool again) {
  Prepared& prepared = PrepareFor(entries);
  CSessionWrapper& session = prepared.data->session;
  CFieldCipher& cipher = prepared.data->db.cipher();
  size_t rows = 0;
  std::shared_ptr<const DecisionIndex> before;
  if (again) before = DecisionIndex::Read(session, cipher, StateStamp{}, DecisionIndexStore::kDefaultMaxRows, nullptr, &rows);
  for (auto _ : state) {
    auto index = DecisionIndex::Read(session, cipher, StateStamp{}, DecisionIndexStore::kDefaultMaxRows, before.get(), &rows);
    if (index == nullptr) state.SkipWithError("no index");
  }
  state.counters["rows"] = static_cast<double>(rows);
}

std::vector<int> ListSizes(int* argc, char** argv) {
  std::vector<int> sizes{10000, 1000000};
  const std::string flag = "--list_entries=";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(flag, 0) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    sizes.clear();
    for (size_t at = flag.size(); at <= arg.size();) {
      const size_t comma = std::min(arg.find(',', at), arg.size());
      sizes.push_back(std::stoi(arg.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  *argc = kept;
  return sizes;
}

void Register(const std::vector<int>& sizes) {
  for (const int entries : sizes) {
    for (const bool again : {false, true}) {
      benchmark::RegisterBenchmark(("CheckUrl/IndexRead/" + std::string(again ? "again" : "first") + "/" +
                                    std::to_string(entries)).c_str(), IndexRead, entries, again)
          ->Iterations(again ? 3 : 1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (const int path : {0, 1}) {
      for (const int threads : {1, 8}) {
        const std::string tail = std::string(path ? "/path" : "/host") + "/" + std::to_string(entries);
        const int share = path * 2 + (threads == 1 ? 0 : 1);
        for (const int kind : {0, 1}) {
          // As many checks as the share has new hosts, and no more.
          const int64_t iterations = std::min(ColdHosts(kind, entries), 20000) / threads;
          benchmark::RegisterBenchmark(("CheckUrl/Cold/" + std::string(kind == 0 ? "cached" : "listed") + tail).c_str(),
                                       Cold, entries, kind, path != 0, share)
              ->Threads(threads)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("CheckUrl/Warm/zipf" + tail).c_str(), Warm, entries, path != 0, false)
            ->Threads(threads)->UseRealTime()->Unit(benchmark::kMicrosecond);
        if (threads == 1) {
          benchmark::RegisterBenchmark(("CheckUrl/WarmLogging/zipf" + tail).c_str(), Warm, entries, path != 0, true)
              ->UseRealTime()->Unit(benchmark::kMicrosecond);
        }
      }
    }
    // Last of its size: its commits end what the others keep.
    for (const bool path : {false, true}) {
      benchmark::RegisterBenchmark(
          ("CheckUrl/AfterChange/" + std::string(path ? "path/" : "host/") + std::to_string(entries)).c_str(),
          AfterChange, entries, path)
          ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::UseFreshStateFolder();
  Register(ListSizes(&argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_prepared.reset();
  return 0;
}
