// The URL decision on a populated database: 100,000 cached hosts (a third categorised),
// 10,000 black and white list rows, 1,000 users in 50 groups with 50 policies. Microseconds
// per decision for a cached host, a listed host and an unknown host, with the system's own
// statement (a text per call) and the production statement (prepared once, bound).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/populated_database.h"
#include "database/decision_query.h"
#include "database/encrypted_text_cache.h"
#include "database/sql_values.h"
#include "testing/reference_decision.h"

namespace {

using bench_support::Database;
using bench_support::HostOf;
using bench_support::KindLabel;
using bench_support::Populated;
using bench_support::SidFor;

// The SID and every host of the list encrypted for each decision.
void Production(benchmark::State& state) {
  Populated& p = Database();
  const int kind = static_cast<int>(state.range(0));
  const std::shared_ptr<const UrlDecisionTexts> texts = UrlDecisionQuery::MakeTexts(p.db.cipher());
  int i = 0;
  UrlDecision d;
  std::vector<std::string> hosts;
  for (auto _ : state) {
    const CString host = HostOf(kind, i);
    const CString sid = SidFor(kind, i);
    hosts.clear();
    for (const CString& h : HostAndParents(host)) hosts.push_back(EncryptedStrText(p.db.cipher(), h).ToUtf8());
    const std::string encryptedSid = EncryptedStrText(p.db.cipher(), sid).ToUtf8();
    benchmark::DoNotOptimize(UrlDecisionQuery::Run(p.session, *texts, encryptedSid, hosts, &d));
    ++i;
  }
  state.SetLabel(KindLabel(kind));
}
BENCHMARK(Production)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// As the URL check runs it: SIDs and parent domains come from a cache of cipher texts, so a
// new host costs one or two encryptions, and the statement texts are held by the caller.
void ProductionWithTextCache(benchmark::State& state) {
  Populated& p = Database();
  const int kind = static_cast<int>(state.range(0));
  const std::shared_ptr<const UrlDecisionTexts> texts = UrlDecisionQuery::MakeTexts(p.db.cipher());
  EncryptedTextCache cache;
  int i = 0;
  UrlDecision d;
  std::vector<std::string> hosts;
  for (auto _ : state) {
    const CString host = HostOf(kind, i);
    const CString sid = SidFor(kind, i);
    hosts.clear();
    for (const CString& h : HostAndParents(host)) hosts.push_back(cache.Get(p.db.cipher(), h));
    benchmark::DoNotOptimize(UrlDecisionQuery::Run(p.session, *texts, cache.Get(p.db.cipher(), sid), hosts, &d));
    ++i;
  }
  state.SetLabel(KindLabel(kind));
}
BENCHMARK(ProductionWithTextCache)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void SystemStatement(benchmark::State& state) {
  Populated& p = Database();
  const int kind = static_cast<int>(state.range(0));
  int i = 0;
  for (auto _ : state) {
    const CString host = HostOf(kind, i);
    const CString sid = SidFor(kind, i);
    const CString sql = MakeCheckAllowForKnownUrlSql(sid, host, p.db.cipher());
    OLEDBCryptoRecordSet<CCheckAllowForKnownUrlAccessor> set(&p.session, sql.GetString(), &p.db.cipher());
    benchmark::DoNotOptimize(set.MoveFirst());
    ++i;
  }
  state.SetLabel(KindLabel(kind));
}
BENCHMARK(SystemStatement)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
