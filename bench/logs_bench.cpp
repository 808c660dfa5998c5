// The URL log: batches of 1,000 visits with three categories each, written through the
// record tables over CLogUrlAccessor and CLogCatUrlAccessor (the database layer) and through
// ILogs2::PutLogUrls of a Logs object, one transaction per batch; and the read of 10,000
// rows not sent yet through ILogs2::GetNotSendLogUrls. Each runs over a log that already
// holds 10,000 or 1,000,000 visits. Items per second count visits (URL-log rows).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/statistics.h"
#include "filter/logs.h"
#include "platform/com_object.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

constexpr int kVisits = 1000;
constexpr int kCategories = 3;
constexpr int kNotSent = 10000;

// A database whose log holds `stored` visits with three categories each, all sent but the
// newest kNotSent, and a Logs object on it. One per size, made once per process; the last
// one made is the one the process-wide settings name, so a benchmark asks for its own first.
struct LogDatabase {
  explicit LogDatabase(int stored) {
    db.AddSettingsRow(2);
    db.Exec("BEGIN");
    db.Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<" + std::to_string(stored) +
            ") INSERT INTO USysTable12 (Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,"
            "Field12) SELECT 'S-1-5-21-1-2-3-1001','www.site'||(x%97)||'.example','/news/today/index.html',"
            "'id=42&ref=front','browser.exe',x%2,1000+x,1600000000+x,CASE WHEN x>" +
            std::to_string(stored - kNotSent) + " THEN 0 ELSE 1 END,0,1 FROM n");
    db.Exec("INSERT INTO USysTable18 (Field2,Field3) SELECT Field1,100+(Field1%40) FROM USysTable12");
    db.Exec("INSERT INTO USysTable18 (Field2,Field3) SELECT Field1,101+(Field1%40) FROM USysTable12");
    db.Exec("INSERT INTO USysTable18 (Field2,Field3) SELECT Field1,102+(Field1%40) FROM USysTable12");
    db.Exec("COMMIT");
    void* logs = nullptr;
    if (FAILED(CreateComObject<CLogs>(IID_ILogs2, &logs, testing_support::Services()))) throw std::runtime_error("no Logs object");
    object = static_cast<ILogs2*>(logs);
  }
  ~LogDatabase() { object->Release(); }

  TestDatabase db;
  ILogs2* object = nullptr;
};

LogDatabase& DatabaseOf(int stored) {
  static std::map<int, std::unique_ptr<LogDatabase>> made;
  auto& slot = made[stored];
  if (slot == nullptr) slot = std::make_unique<LogDatabase>(stored);
  return *slot;
}

template <size_t B>
void Put(WStrColumn<B>& column, const CString& text) {
  SetWideText(column, text.GetString(), static_cast<size_t>(text.GetLength()));
}

template <typename C>
void Put(C& column, decltype(column.value) value) {
  column.value = value;
  column.status = DBSTATUS_S_OK;
}

void WriteBatch(CSessionWrapper& session, int batch) {
  session.BeginTrans();
  OLEDBRecordTable<CLogUrlAccessor> log(&session);
  log.OpenQuery(nullptr);
  OLEDBRecordTable<CLogCatUrlAccessor> categories(&session);
  categories.OpenDefault();
  const CString user(u"S-1-5-21-1-2-3-1001");
  for (int i = 0; i < kVisits; ++i) {
    log.SetStatus(DBSTATUS_S_IGNORE);
    Put(log.Field2, user);
    Put(log.Field3, CString::FromUtf8("www.site" + std::to_string(i % 97) + ".example"));
    Put(log.Field4, CString(u"/news/today/index.html"));
    Put(log.Field5, CString(u"id=42&ref=front"));
    Put(log.Field6, CString(u"browser.exe"));
    Put(log.Field7, i % 2);
    Put(log.Field8, 1000 + i);
    Put(log.Field9, 1700000000 + batch * kVisits + i);
    Put(log.Field10, 0);
    Put(log.Field11, 0);
    Put(log.Field12, 1);
    log.Insert();
    OLEDBRecordSet<CLastIdentityAccessor> last(&session, u"SELECT MAX(Field1) FROM USysTable12");
    last.MoveFirst();
    for (int c = 0; c < kCategories; ++c) {
      categories.SetStatus(DBSTATUS_S_IGNORE);
      Put(categories.Field2, last.id.value);
      Put(categories.Field3, 100 + (i + c) % 40);
      categories.Insert();
    }
  }
  session.CommitTrans();
}

void UrlLogWrite(benchmark::State& state) {
  LogDatabase& data = DatabaseOf(static_cast<int>(state.range(0)));
  CSessionWrapper session = data.db.OpenSession();
  int batch = 0;
  for (auto _ : state) WriteBatch(session, batch++);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVisits);
  state.SetLabel("database layer, URL-log rows with 3 category rows each");
}
BENCHMARK(UrlLogWrite)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One batch as the filter service hands it over.
class VisitBatch {
 public:
  VisitBatch() : visits_(kVisits) {
    for (int i = 0; i < kVisits; ++i) {
      LOG_URL& v = visits_[i];
      v.m_username = Keep(u"S-1-5-21-1-2-3-1001");
      v.m_domain = Keep(CString::FromUtf8("www.site" + std::to_string(i % 97) + ".example"));
      v.m_page = Keep(u"/news/today/index.html");
      v.m_params = Keep(u"id=42&ref=front");
      v.m_process = Keep(u"browser.exe");
      v.m_allowAct = static_cast<signed char>(i % 2);
      v.m_traffic = 1000 + i;
      v.m_datetime = 45000.5 + i / 86400.0;
      v.m_search = 0;
      v.m_scheme = HTTP;
      v.m_nCategories = kCategories;
      for (int c = 0; c < kCategories; ++c) v.m_categories[c] = 100 + (i + c) % 40;
    }
  }
  LOG_URL* data() { return visits_.data(); }

 private:
  BSTR Keep(const CString& text) { return strings_.emplace_back(text.str()); }

  std::vector<LOG_URL> visits_;
  std::vector<CComBSTR> strings_;
};

void PutLogUrls(benchmark::State& state) {
  ILogs2* logs = DatabaseOf(static_cast<int>(state.range(0))).object;
  VisitBatch batch;
  for (auto _ : state) {
    if (FAILED(logs->PutLogUrls(kVisits, batch.data()))) state.SkipWithError("PutLogUrls failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVisits);
  state.SetLabel("ILogs2::PutLogUrls, 3 categories each");
}
BENCHMARK(PutLogUrls)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void GetNotSendLogUrls(benchmark::State& state) {
  ILogs2* logs = DatabaseOf(static_cast<int>(state.range(0))).object;
  // The writer benchmarks above added not-sent rows; the newest ones stay the ones read.
  std::vector<LOG_URL> rows(kNotSent);
  std::vector<INT> categories(kNotSent * (kCategories + 1));
  for (auto _ : state) {
    INT n = kNotSent;
    if (FAILED(logs->GetNotSendLogUrls(&n, rows.data(), static_cast<INT>(categories.size()), categories.data())) ||
        n != kNotSent) {
      state.SkipWithError("GetNotSendLogUrls failed");
      break;
    }
    state.PauseTiming();
    for (LOG_URL& r : rows) {
      for (BSTR s : {r.m_username, r.m_domain, r.m_page, r.m_params, r.m_process}) SysFreeString(s);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNotSent);
  state.SetLabel("ILogs2::GetNotSendLogUrls of 10,000 rows, packed categories");
}
BENCHMARK(GetNotSendLogUrls)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
