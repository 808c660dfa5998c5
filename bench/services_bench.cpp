// The administration services beside large tables, at 10,000 and 1,000,000 rows: the tray's
// statistics of one user among the log rows of others, the time-limited list entry that ends
// first among entries without a window, the catalogue taken in beside a cache of categorised
// hosts, a catalogue's terms added to a category of many, and the cache rows of one type
// cleared beside those of another. Only a catalogue whose codes change reads the categorised
// cache rows (its purge of uncategorised hosts); the others should not grow with the rows of
// the table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/manager_sessions.h"
#include "interfaces/services_interfaces.h"
#include "manager/manager.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-1-2-3-1001";
constexpr int kCatalogueSize = 30;

struct Session {
  explicit Session(int rows) {
    const int64_t server = db.AddServerRow();
    db.AddSettingsRow(2, static_cast<int32_t>(server));
    const int64_t policy = db.AddPolicy(0, 0, 0);
    db.SetDefaultPolicy(policy);
    db.AddUser(kUser, db.AddGroup(policy), u"alice");
    for (int code = 1; code <= kCatalogueSize; ++code) categories.push_back(db.AddCategory(code));
    const std::string n = std::to_string(rows);
    const std::string count = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<" + n + ") ";
    const std::string zero = db.EncDouble(0.0);
    const std::string category = std::to_string(categories.front());
    db.Exec("BEGIN");
    // The others' visits and terms, and the user's hundred of each.
    db.Exec(count + "INSERT INTO USysTable12(Field2,Field7,Field8) SELECT 'user'||(n%1000),n%2,n FROM c");
    db.Exec(count + "INSERT INTO USysTable13(Field2,Field3) SELECT 'user'||(n%1000),'term' FROM c");
    db.Exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<100) "
        "INSERT INTO USysTable12(Field2,Field7,Field8) SELECT 'alice',n%2,n FROM c");
    // List entries without a window (their cipher texts stand, never decrypted), and ten with one.
    db.Exec(count + "INSERT INTO USysTable17(Field2,Field3,Field4,Field5,Field6) SELECT 'e'||n,'t'," + zero + "," +
            zero + "," + std::to_string(policy) + " FROM c");
    for (int i = 1; i <= 10; ++i) db.AddListRow(u"timed.example", -1, policy, 1000.0 + i, 2000.0 + i);
    // Categorised hosts, each linked to the first category.
    db.Exec(count + "INSERT INTO USysTable15(Field2,Field3,Field4) SELECT 'h'||n,'d'," + db.EncInt(6) + " FROM c");
    db.Exec("INSERT INTO USysTable16(Field1,Field2) SELECT Field1," + category + " FROM USysTable15");
    // The first category's terms.
    db.Exec(count + "INSERT INTO USysTable8(Field2,Field3) SELECT 'term'||n," + category + " FROM c");
    db.Exec("COMMIT");
    manager = bench_support::LoggedInManager();
    for (int code = 1; code <= kCatalogueSize; ++code) {
      texts.emplace_back(CString::FromUtf8(std::to_string(code)).str());
      texts.emplace_back(CString::FromUtf8("category " + std::to_string(code)).str());
    }
    for (size_t i = 0; i < texts.size(); i += 2) catalogue.push_back({texts[i].m_str, texts[i + 1].m_str});
  }
  ~Session() { manager->Release(); }

  CManager& object() { return *static_cast<CManager*>(manager); }
  ITray* tray() { return static_cast<ITray*>(&object()); }
  IUpdateData* updates() { return static_cast<IUpdateData*>(&object()); }

  TestDatabase db;
  IManager2* manager = nullptr;
  std::vector<int64_t> categories;
  std::vector<CComBSTR> texts;
  std::vector<_CATEGORY_INFO> catalogue;
};

void BM_TrayStatistics(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  CComBSTR user(kUser);
  for (auto _ : state) {
    BSTR info = nullptr, full = nullptr;
    if (s.tray()->StatInfo(user, &info, &full) != S_OK) state.SkipWithError("StatInfo failed");
    SysFreeString(info);
    SysFreeString(full);
  }
}

void BM_EarliestTimedEntry(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  DATE time = 0.0;
  for (auto _ : state) {
    if (s.updates()->GetEarlyTimeUrl(&time) != S_OK || time != 2001.0) state.SkipWithError("GetEarlyTimeUrl failed");
  }
}

void BM_PutCategories(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (s.updates()->PutCategories(kCatalogueSize, s.catalogue.data()) != S_OK) state.SkipWithError("failed");
  }
}

// A catalogue that drops one code and takes it back on the next call: each call purges the
// categorised hosts left without a category, which reads every categorised host.
void BM_PutCategoriesChangingCodes(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  bool whole = false;
  for (auto _ : state) {
    const INT items = whole ? kCatalogueSize : kCatalogueSize - 1;
    if (s.updates()->PutCategories(items, s.catalogue.data()) != S_OK) state.SkipWithError("failed");
    whole = !whole;
  }
}

void BM_PutTerms(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  std::vector<CComBSTR> texts;
  std::vector<_TERM_INFO> terms;
  CComBSTR code(u"1");
  for (int i = 0; i < 100; ++i) texts.emplace_back(CString::FromUtf8("new term " + std::to_string(i)).str());
  for (const CComBSTR& t : texts) terms.push_back({t.m_str, code.m_str});
  for (auto _ : state) {
    // Stored once, then found stored on every later call.
    if (s.updates()->PutTerms(static_cast<INT>(terms.size()), terms.data()) != S_OK) state.SkipWithError("failed");
  }
}

void BM_ClearCacheOfAType(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    s.db.Exec("BEGIN");
    for (int i = 0; i < 100; ++i) s.db.AddCacheRow(CString::FromUtf8("unknown" + std::to_string(i)), 5);
    s.db.Exec("COMMIT");
    state.ResumeTiming();
    if (s.updates()->ClearCacheURL(0.0, 5) != S_OK) state.SkipWithError("ClearCacheURL failed");
  }
}

BENCHMARK(BM_TrayStatistics)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EarliestTimedEntry)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCategories)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutCategoriesChangingCodes)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutTerms)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearCacheOfAType)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
