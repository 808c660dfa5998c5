// The URL decision on a populated database: 100,000 cached hosts (a third categorised),
// 10,000 black and white list rows, 1,000 users in 50 groups with 50 policies. Microseconds
// per decision for a cached host, a listed host and an unknown host, with the system's own
// statement (a text per call) and the production statement (prepared once, bound).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "database/decision_query.h"
#include "database/encrypted_text_cache.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

struct Populated {
  Populated() {
    db.Exec("BEGIN");
    const int64_t actions[] = {db.AddAction(false, true), db.AddAction(false, false), db.AddAction(true, true),
                               db.AddAction(true, false)};
    int64_t categories[20];
    for (int i = 0; i < 20; ++i) categories[i] = db.AddCategory(100 + i);
    int64_t policies[50];
    for (int i = 0; i < 50; ++i) {
      policies[i] = db.AddPolicy(actions[i % 4], actions[(i + 1) % 4], actions[(i + 2) % 4]);
      for (int c = 0; c < 20; c += 1 + i % 3) db.ListCategory(policies[i], categories[c]);
    }
    db.SetDefaultPolicy(policies[0]);
    int64_t groups[50];
    for (int i = 0; i < 50; ++i) groups[i] = db.AddGroup(policies[i]);
    for (int u = 0; u < 1000; ++u) db.AddUser(Sid(u), groups[u % 50]);
    for (int h = 0; h < 100000; ++h) {
      if (h % 3 == 0) {
        db.AddCacheRow(Host("cached", h), 6, {categories[h % 20], categories[(h + 7) % 20]});
      } else {
        db.AddCacheRow(Host("cached", h), h % 3 == 1 ? 0 : 5);
      }
    }
    for (int l = 0; l < 10000; ++l) db.AddListRow(Host("listed", l), l % 2 == 0 ? -1 : 0, policies[l % 50]);
    db.Exec("COMMIT");
    db.Exec("ANALYZE");
    session = db.OpenSession();
  }
  static CString Sid(int u) { return CString::FromUtf8("S-1-5-21-1-2-3-" + std::to_string(1000 + u)); }
  static CString Host(const char* kind, int n) {
    return CString::FromUtf8(std::string("www.") + kind + std::to_string(n) + ".example.com");
  }

  TestDatabase db;
  CSessionWrapper session;
};

Populated& Database() {
  static Populated* p = new Populated();
  return *p;
}

CString HostOf(int kind, int i) {
  switch (kind) {
    case 0: return Populated::Host("cached", (i * 7919) % 100000);
    case 1: return Populated::Host("listed", (i * 131) % 10000) ;
    default: return Populated::Host("unknown", i);
  }
}

void Production(benchmark::State& state) {
  Populated& p = Database();
  const int kind = static_cast<int>(state.range(0));
  int i = 0;
  UrlDecision d;
  for (auto _ : state) {
    const CString host = HostOf(kind, i);
    // The listed host's policy: its list rows belong to policy l % 50, the group of user l % 50.
    const CString sid = Populated::Sid(kind == 1 ? (i * 131) % 10000 % 50 : i % 1000);
    benchmark::DoNotOptimize(UrlDecisionQuery::Run(p.session, p.db.cipher(), sid, host, &d));
    ++i;
  }
  state.SetLabel(kind == 0 ? "cached host" : kind == 1 ? "listed host" : "unknown host");
}
BENCHMARK(Production)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// As the URL check runs it: SIDs and parent domains come from a cache of cipher texts, so a
// new host costs one or two encryptions.
void ProductionWithTextCache(benchmark::State& state) {
  Populated& p = Database();
  const int kind = static_cast<int>(state.range(0));
  EncryptedTextCache cache;
  int i = 0;
  UrlDecision d;
  std::vector<std::string> hosts;
  for (auto _ : state) {
    const CString host = HostOf(kind, i);
    const CString sid = Populated::Sid(kind == 1 ? (i * 131) % 10000 % 50 : i % 1000);
    hosts.clear();
    for (const CString& h : HostAndParents(host)) hosts.push_back(cache.Get(p.db.cipher(), h));
    benchmark::DoNotOptimize(UrlDecisionQuery::Run(p.session, p.db.cipher(), cache.Get(p.db.cipher(), sid), hosts, &d));
    ++i;
  }
  state.SetLabel(kind == 0 ? "cached host" : kind == 1 ? "listed host" : "unknown host");
}
BENCHMARK(ProductionWithTextCache)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void SystemStatement(benchmark::State& state) {
  Populated& p = Database();
  const int kind = static_cast<int>(state.range(0));
  int i = 0;
  for (auto _ : state) {
    const CString host = HostOf(kind, i);
    const CString sid = Populated::Sid(kind == 1 ? (i * 131) % 10000 % 50 : i % 1000);
    const CString sql = MakeCheckAllowForKnownUrlSql(sid, host, p.db.cipher());
    OLEDBCryptoRecordSet<CCheckAllowForKnownUrlAccessor> set(&p.session, sql.GetString(), &p.db.cipher());
    benchmark::DoNotOptimize(set.MoveFirst());
    ++i;
  }
  state.SetLabel(kind == 0 ? "cached host" : kind == 1 ? "listed host" : "unknown host");
}
BENCHMARK(SystemStatement)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  testing_support::UseFreshStateFolder();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
