// Writing the URL log: batches of 1,000 visits with three categories each, written as the log
// object writes them, through the record tables over CLogUrlAccessor and CLogCatUrlAccessor,
// one transaction per batch. Rows per second counts the URL-log rows.
#include <benchmark/benchmark.h>

#include <string>

#include "database/statistics.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

constexpr int kVisits = 1000;
constexpr int kCategories = 3;

template <size_t B>
void Put(WStrColumn<B>& column, const CString& text) {
  SetWideText(column, text.GetString(), static_cast<size_t>(text.GetLength()));
}

void Put(I4Column& column, int32_t value) {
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
  TestDatabase db;
  CSessionWrapper session = db.OpenSession();
  int batch = 0;
  for (auto _ : state) WriteBatch(session, batch++);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVisits);
  state.SetLabel("URL-log rows, 3 category rows each");
}
BENCHMARK(UrlLogWrite)->Unit(benchmark::kMillisecond);

}  // namespace
