// The Manager's settings methods beside large tables, at 10,000 and 1,000,000 rows: the last
// blocked address taken from a table of unblock requests, a traffic limit put and read among
// the limits of other policies, and the error-domain queue saved, read and marked beside
// reported names. None of them should grow with the rows of the table.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/manager_sessions.h"
#include "interfaces/policy_interfaces.h"
#include "manager/manager.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-1-2-3-1001";

// One database of the given size with a logged-in manager and the traffic limits of a policy
// created through it. All benchmarks of one size share it, so rows written by one are still there
// for the next.
struct Session {
  explicit Session(int rows) {
    const int64_t server = db.AddServerRow();
    db.AddSettingsRow(2, static_cast<int32_t>(server));
    const int64_t policy = db.AddPolicy(0, 0, 0);
    db.SetDefaultPolicy(policy);
    db.AddUser(kUser, db.AddGroup(policy));
    const std::string n = std::to_string(rows);
    const std::string count = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<" + n + ") ";
    // Rows that are never decrypted: plain markers do.
    db.Exec("BEGIN");
    db.Exec(count + "INSERT INTO USysTable24(Field2,Field3) SELECT 'request'||n,'user' FROM c");
    // At 10,000 rows the first column runs from 1001 to 11,000, so the limit under test lies among
    // rows of other policies.
    db.Exec(count + "INSERT INTO USysTable28(Field2,Field3,Field4,Field5) SELECT n+1000,'t','i','o' FROM c");
    db.Exec(count + "INSERT INTO USysTable36(Field2,Field3) SELECT 'reported'||n||'.example',1 FROM c");
    db.Exec("COMMIT");
    // Logged in only after the commit, so the manager starts with the filler rows in place.
    manager = bench_support::LoggedInManager();
    CComBSTR name(u"bench"), description(u"");
    _POLICY_INFO info{};
    CoCreateGuid(&info.m_idPolicy);
    // The structure only borrows the two strings, so name and description must live until
    // put_Params has returned.
    info.m_name = name.m_str;
    info.m_description = description.m_str;
    IPolicy* created = nullptr;
    manager->CreatePolicy(&created);
    created->put_Params(info);
    created->get_TrafficLimit(&limits);
    // The limits pointer carries a reference of its own and stays usable after the policy's is
    // given back.
    created->Release();
    request = "INSERT INTO USysTable24(Field2,Field3) VALUES(" + db.Enc(u"blocked.example/page") + "," + db.Enc(kUser) + ")";
  }
  // The body runs before the members are destroyed, so both objects are released while the
  // database still exists.
  ~Session() {
    limits->Release();
    manager->Release();
  }

  TestDatabase db;
  IManager2* manager = nullptr;
  ITrafficLimit* limits = nullptr;
  std::string request;
};

void BM_LastBlockedUrl(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  INT categories[8];
  for (auto _ : state) {
    // The insert stands outside the timing: each pass needs a fresh request row to be the last
    // one, but only the reading is measured.
    state.PauseTiming();
    s.db.Exec(s.request);
    state.ResumeTiming();
    BSTR url = nullptr, usid = nullptr;
    // The room in categories, set anew for each pass because the call is given its address.
    INT count = 8;
    if (s.manager->GetLastBlockedURL(&url, &usid, &count, categories) != S_OK) state.SkipWithError("failed");
    SysFreeString(url);
    SysFreeString(usid);
  }
}

void BM_PutAndGetLimit(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  ULONG value = 0, in = 0, out = 0;
  for (auto _ : state) {
    // A new value each time, so no put repeats the limit stored by the pass before.
    ++value;
    if (s.limits->PutLimit(Month, value, value) != S_OK) state.SkipWithError("PutLimit failed");
    if (s.limits->GetLimit(Month, &in, &out) != S_OK) state.SkipWithError("GetLimit failed");
  }
}

void BM_ErrorDomainQueue(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    CComBSTR name(CString::FromUtf8("new" + std::to_string(++n) + ".example").str());
    BOOL saved = 0;
    BSTR text = nullptr;
    LONG last = 0;
    // The order matters: the name is saved first, the read then delivers last, and the update
    // takes that number. The || operators keep this order and stop at the first failure.
    if (s.manager->SaveErrorDomain(name, &saved) != S_OK || s.manager->GetErrorDomains(&text, &last) != S_OK ||
        s.manager->UpdateErrorDomains(last) != S_OK) {
      state.SkipWithError("the queue failed");
    }
    SysFreeString(text);
  }
}

BENCHMARK(BM_LastBlockedUrl)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutAndGetLimit)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ErrorDomainQueue)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
