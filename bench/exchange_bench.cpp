// The policy exchange of the Manager's settings face: a policy of ordinary size (50 list
// entries, 5 process rules, a week of work times, categories, ports and extensions) exported,
// imported over itself, and its lists written to and read from a list text file, beside
// 10,000 and then 1,000,000 rows of another policy in each of the tables the exchange reads
// by policy (lists, processes, work times, strings). None of them should grow with the other
// policy's rows. And the throughput of a large list: a document of 100,000 entries imported
// over its policy, and exported.
#include <benchmark/benchmark.h>

#include <string>

#include "interfaces/settings_interfaces.h"
#include "manager/manager.h"
#include "platform/com_object.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kMeasured = u"{11111111-2222-3333-4444-555555555555}";
constexpr const char16_t* kLarge = u"{22222222-2222-3333-4444-555555555555}";
constexpr int kLargeEntries = 100000;

GUID Guid(const char16_t* text) {
  GUID guid{};
  IIDFromString(text, &guid);
  return guid;
}

std::u16string Digits(int64_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// One database for the process; the other policy's rows grow from 10,000 to 1,000,000 as the
// benchmarks of the larger size begin.
struct Exchange {
  Exchange() {
    setenv("BRENVIK_CODEPAGE", "UTF-8", 1);
    const int64_t server = db.AddServerRow();
    db.AddSettingsRow(2, static_cast<int32_t>(server));
    action = db.AddAction(true, true);
    db.SetDefaultPolicy(db.AddPolicy(action, action, action));
    other = db.AddPolicy(action, action, action);
    for (int code = 1; code <= 2; ++code) db.AddCategory(code);
    db.Exec("INSERT INTO USysTable22(Field2,Field3,Field4) VALUES(" + db.EncInt(25) + ",0,0)," + "(" + db.EncInt(110) +
            ",0,0)");
    CreateComObject<CManager>(IID_ISettings, reinterpret_cast<void**>(&settings), testing_support::Services());
    CComBSTR admin(u"S-1-5-21-1-2-3-500"), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
    BOOL accepted = 0;
    static_cast<IAuthorize*>(static_cast<CManager*>(settings))->Authorize(admin.m_str, gui.m_str, &accepted);

    const std::u16string a = Digits(action);
    std::u16string lists = u"<lists><blackurls>";
    for (int i = 0; i < 40; ++i) lists += u"<url>black" + Digits(i) + u".example/p?a=1</url>";
    lists += u"</blackurls><whiteurls>";
    for (int i = 0; i < 10; ++i) lists += u"<url>white" + Digits(i) + u".example</url>";
    lists += u"</whiteurls></lists>";
    std::u16string week = u"<worktimes>";
    for (int day = 0; day < 7; ++day) week += u"<time day=\"" + Digits(day) + u"\" from=\"28800\" to=\"64800\"/>";
    week += u"</worktimes>";
    std::u16string processes = u"<processes>";
    for (int i = 0; i < 5; ++i) processes += u"<process access=\"allblock\">p" + Digits(i) + u".exe</process>";
    processes += u"</processes>";
    measured = u"<policy id=\"" + std::u16string(kMeasured) + u"\" known=\"" + a + u"\" unknown=\"" + a +
               u"\" indefinites=\"" + a + u"\" name_ru=\"Measured\"><standby mode=\"standby\" time=\"22:00:00\"/>"
               u"<categories><category guid=\"1\"/><category guid=\"2\"/></categories><ports><port num=\"25\"/>"
               u"<port num=\"110\"/></ports>" +
               week + lists + processes + u"</policy>";
    std::u16string large = u"<policy id=\"" + std::u16string(kLarge) + u"\" known=\"" + a + u"\" unknown=\"" + a +
                           u"\" indefinites=\"" + a + u"\"><lists><blackurls>";
    for (int i = 0; i < kLargeEntries; ++i) large += u"<url>host" + Digits(i) + u".example/path?b=2&amp;a=1</url>";
    largeDocument = large + u"</blackurls></lists></policy>";
    Import(measured);
  }
  ~Exchange() { settings->Release(); }

  HRESULT Import(const std::u16string& xml) {
    CComBSTR text(xml);
    return settings->ImportPolicyFromString(text.m_str, VARIANT_TRUE);
  }

  // Rows of the other policy in every table the exchange reads by policy, up to `rows` each.
  void GrowOtherRows(int rows) {
    if (rows <= otherRows) return;
    const std::string range = "WITH RECURSIVE c(n) AS (SELECT " + std::to_string(otherRows + 1) +
                              " UNION ALL SELECT n+1 FROM c WHERE n<" + std::to_string(rows) + ") ";
    const std::string id = std::to_string(other);
    db.Exec("BEGIN");
    db.Exec(range + "INSERT INTO USysTable17(Field2,Field3,Field4,Field5,Field6) SELECT 'filler'||n," + db.EncInt(-1) +
            "," + db.EncDouble(0.0) + "," + db.EncDouble(0.0) + "," + id + " FROM c");
    db.Exec(range + "INSERT INTO USysTable34(Field2,Field3,Field4) SELECT " + id + ",'filler'||n," + db.EncShort(1) +
            " FROM c");
    db.Exec(range + "INSERT INTO USysTable2(Field2,Field3,Field4,Field5) SELECT " + id + "," + db.EncInt(1) + "," +
            db.EncInt(0) + "," + db.EncInt(60) + " FROM c");
    db.Exec(range + "INSERT INTO USysTable32(Field2,Field3,Field4) SELECT 1000000+n," + db.EncInt(2) +
            ",'filler' FROM c");
    db.Exec("COMMIT");
    otherRows = rows;
  }

  TestDatabase db;
  testing_support::TempFolder folder;
  ISettings* settings = nullptr;
  int64_t action = 0;
  int64_t other = 0;
  int otherRows = 0;
  std::u16string measured;
  std::u16string largeDocument;
};

Exchange& At(benchmark::State& state) {
  static Exchange exchange;
  exchange.GrowOtherRows(static_cast<int>(state.range(0)));
  return exchange;
}

void BM_ExportPolicy(benchmark::State& state) {
  Exchange& e = At(state);
  for (auto _ : state) {
    BSTR text = nullptr;
    if (e.settings->ExportPolicyToString(Guid(kMeasured), &text) != S_OK || SysStringLen(text) == 0) {
      state.SkipWithError("the export failed");
    }
    SysFreeString(text);
  }
}

void BM_ImportPolicyOverItself(benchmark::State& state) {
  Exchange& e = At(state);
  for (auto _ : state) {
    if (e.Import(e.measured) != S_OK) state.SkipWithError("the import failed");
  }
}

void BM_ListFileOutAndIn(benchmark::State& state) {
  Exchange& e = At(state);
  CComBSTR file(CString::FromUtf8(e.folder.File("lists.txt")).str());
  for (auto _ : state) {
    if (e.settings->ExportListsToFile(Guid(kMeasured), file.m_str) != S_OK ||
        e.settings->ImportListsFromFile(Guid(kMeasured), file.m_str) != S_OK) {
      state.SkipWithError("the list file failed");
    }
  }
}

void BM_ImportLargeList(benchmark::State& state) {
  Exchange& e = At(state);
  for (auto _ : state) {
    if (e.Import(e.largeDocument) != S_OK) state.SkipWithError("the import failed");
  }
  state.SetItemsProcessed(state.iterations() * kLargeEntries);
}

void BM_ExportLargeList(benchmark::State& state) {
  Exchange& e = At(state);
  if (e.Import(e.largeDocument) != S_OK) state.SkipWithError("the import failed");
  for (auto _ : state) {
    BSTR text = nullptr;
    if (e.settings->ExportPolicyToString(Guid(kLarge), &text) != S_OK) state.SkipWithError("the export failed");
    SysFreeString(text);
  }
  state.SetItemsProcessed(state.iterations() * kLargeEntries);
}

// Every benchmark of the smaller size runs before the other policy grows.
BENCHMARK(BM_ExportPolicy)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportPolicyOverItself)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFileOutAndIn)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportPolicy)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportPolicyOverItself)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFileOutAndIn)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportLargeList)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLargeList)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
