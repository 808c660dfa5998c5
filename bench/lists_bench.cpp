// The black and white lists through the loaded library: a whole black list of 100,000
// entries replaced by PutBlackURLs, and a list change seen by the next URL check (an entry
// added, the host checked, the entry removed, the host checked again, on one Filter object)
// in a policy of 10,000 and one of 1,000,000 list rows. The change must not grow with the
// list; the first change of a policy, which reads its rows whole, is counted apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "interfaces/group_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"

namespace {

using testing_support::CreateFromModule;
using testing_support::TestDatabase;

constexpr int kPutEntries = 100000;
constexpr const char16_t* kCheckedHost = u"bench.example";

// One database for every benchmark of the process: the library loads its settings once.
struct ListsDatabase {
  ListsDatabase() {
    const int64_t server = db.AddServerRow();
    db.AddSettingsRow(2, static_cast<int32_t>(server));
    const int64_t allow = db.AddAction(true, true);
    putPolicy = PolicyGuid(db.AddPolicy(allow, allow, allow));
    db.SetDefaultPolicy(db.AddPolicy(allow, allow, allow));
    db.AddCacheRow(kCheckedHost, 0);
    for (int rows : {10000, 1000000}) {
      const int64_t policy = db.AddPolicy(allow, allow, allow);
      const CString sid = CString::FromUtf8("S-1-5-21-1-2-3-" + std::to_string(rows));
      db.AddUser(sid, db.AddGroup(policy));
      // Rows that no check of the benchmark looks at, of one entry in normal form: a text
      // that does not decrypt would be a row every pass over the list must meet.
      db.Exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<" + std::to_string(rows) +
              ") INSERT INTO USysTable17(Field2,Field3,Field4,Field5,Field6) SELECT " + db.Enc(u"filler.example") +
              "," + db.EncInt(-1) + "," + db.EncDouble(0.0) + "," + db.EncDouble(0.0) + "," + std::to_string(policy) +
              " FROM c");
      users[rows] = sid;
      policies[rows] = PolicyGuid(policy);
    }
    CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter));
    IAuthorize* login = nullptr;
    CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login));
    CComBSTR admin(u"S-1-5-21-1-2-3-500"), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
    BOOL accepted = 0;
    login->Authorize(admin, gui, &accepted);
    login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&manager));
    login->Release();
  }
  GUID PolicyGuid(int64_t policy) {
    GUID guid{};
    IIDFromString(db.DecStr(db.StoredRow("USysTable4 WHERE Field1=" + std::to_string(policy))[17].c_str()), &guid);
    return guid;
  }
  // The list face of a policy, which becomes the Manager's current one.
  IListUrls* ListsOf(const GUID& guid) {
    IPolicy* policy = nullptr;
    IListUrls* lists = nullptr;
    manager->GetPolicy(guid, &policy);
    if (policy != nullptr) {
      policy->get_ListUrls(&lists);
      policy->Release();
    }
    return lists;
  }

  TestDatabase db;
  GUID putPolicy{};
  std::map<int, CString> users;
  std::map<int, GUID> policies;
  IFilter2* filter = nullptr;
  IManager2* manager = nullptr;
};

ListsDatabase& Database() {
  static ListsDatabase* database = new ListsDatabase();
  return *database;
}

void BM_PutBlackURLs(benchmark::State& state) {
  ListsDatabase& d = Database();
  std::vector<CComBSTR> texts;
  std::vector<LIST_URL> entries;
  texts.reserve(kPutEntries);
  for (int i = 0; i < kPutEntries; ++i) {
    texts.emplace_back(CString::FromUtf8("http://Host" + std::to_string(i) + ".Example/page?b=2&a=1").str());
    entries.push_back({texts.back().m_str, 0.0, 0.0});
  }
  IListUrls* lists = d.ListsOf(d.putPolicy);
  for (auto _ : state) {
    if (lists->PutBlackURLs(kPutEntries, entries.data()) != S_OK) state.SkipWithError("PutBlackURLs failed");
  }
  lists->Release();
  state.SetItemsProcessed(state.iterations() * kPutEntries);
  state.SetLabel("entries");
}
BENCHMARK(BM_PutBlackURLs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool Allowed(IFilter2* filter, const CString& user) {
  _CHECK_PARAMS p{};
  CComBSTR sid(user.str()), address(kCheckedHost);
  return SUCCEEDED(filter->CheckURL(sid, address, &p)) && p.bCheckSuccess == VARIANT_TRUE;
}

void BM_ListChangeSeenByTheNextCheck(benchmark::State& state) {
  ListsDatabase& d = Database();
  const int rows = static_cast<int>(state.range(0));
  const CString& user = d.users[rows];
  IListUrls* lists = d.ListsOf(d.policies[rows]);
  CComBSTR entry(u"Bench.Example");
  auto change = [&] {
    lists->AddBlackURL(entry);
    if (Allowed(d.filter, user)) state.SkipWithError("the new black entry was not seen");
    lists->RemoveBlackURL(entry);
    if (!Allowed(d.filter, user)) state.SkipWithError("the removal was not seen");
  };
  // The first change of the policy reads its rows whole, on each side: counted apart, once
  // in the process however often the benchmark runs.
  static std::map<int, double> firstChange;
  if (firstChange.count(rows) == 0) {
    const auto start = std::chrono::steady_clock::now();
    change();
    firstChange[rows] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["first_change_ms"] = firstChange[rows];
  for (auto _ : state) change();
  lists->Release();
  state.SetLabel(std::to_string(rows) + " list rows");
}
BENCHMARK(BM_ListChangeSeenByTheNextCheck)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
