/*
 * Checks that work times and filter times land in the right columns, come back unchanged, and are
 * deleted or replaced without touching other rows. Windows are passed around as day, start and
 * end, and the fixture's helpers translate between that order and the different column layout of
 * each table. Replacing the filter times is done in the fixture as one transaction, so that a
 * failure in the middle can be tested.
 */
#include "database/time_windows.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "database/sql_values.h"
#include "support/exceptions.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using QEB::OLEDB::DBSTATUS_S_IGNORE;
using Window = std::tuple<int32_t, int32_t, int32_t>;  // day, start, end

class TimeWindows : public ::testing::Test {
 protected:
  void AddWorkTime(int32_t policy, const Window& w) {
    OLEDBCryptoRecordTable<CWorkTimesAccessor> row(&session_, &db_.cipher());
    row.SetStatus(DBSTATUS_S_IGNORE);
    // The tuple has the day first but the setter takes it last, hence the element order 1, 2, 0.
    InsertWorkTime(SetWorkTimeValues(row, policy, std::get<1>(w), std::get<2>(w), std::get<0>(w)));
  }
  std::vector<Window> WorkTimes(int32_t policy) {
    OLEDBCryptoRecordSet<CWorkTimesAccessor> rows(&session_, &db_.cipher());
    std::vector<Window> out;
    // Requery runs the stored query for the policy and already stands on the first row when it
    // returns true, so no MoveFirst is needed.
    for (bool row = rows.Requery(policy); row; row = rows.MoveNext() == S_OK) {
      EXPECT_EQ(rows.Field2.value, policy);
      out.emplace_back(db_.DecInt(rows.Field3.value), db_.DecInt(rows.Field4.value), db_.DecInt(rows.Field5.value));
    }
    return out;
  }
  // The filter times' replacement as its callers run it: one transaction.
  void ReplaceFilterTimes(const std::vector<Window>& windows) {
    session_.BeginTrans();
    try {
      OLEDBCryptoRecordTable<CFilterTimesAccessor> rows(&session_, &db_.cipher());
      rows.Open(u"DELETE FROM USysTable25", false);
      rows.OpenQuery(nullptr);
      for (const auto& [day, start, end] : windows) {
        // The record is reused for each window, so its statuses are reset before the next values
        // are set.
        rows.SetStatus(DBSTATUS_S_IGNORE);
        rows.SetEncryptedInt(start, rows.Field3);
        rows.SetEncryptedInt(end, rows.Field4);
        rows.SetEncryptedInt(day, rows.Field2);
        InsertFilterTime(rows);
      }
      session_.CommitTrans();
    } catch (...) {
      session_.RollbackTrans();
      // Thrown again after the rollback, so that the test can expect the exception.
      throw;
    }
  }
  std::vector<Window> FilterTimes() {
    OLEDBCryptoRecordSet<CFilterTimesAccessor> rows(&session_, &db_.cipher());
    std::vector<Window> out;
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      out.emplace_back(db_.DecInt(rows.Field2.value), db_.DecInt(rows.Field3.value), db_.DecInt(rows.Field4.value));
    }
    return out;
  }

  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(TimeWindows, EachTableKeepsTheDayStartAndEndInItsOwnColumns) {
  // Day 2, 3600 (01:00) and 7200 (02:00) are three different values, so swapping two columns would
  // be noticed.
  AddWorkTime(4, {2, 3600, 7200});
  EXPECT_EQ(db_.Count("USysTable2 WHERE Field2=4 AND Field3=" + db_.EncInt(2) + " AND Field4=" + db_.EncInt(3600) +
                      " AND Field5=" + db_.EncInt(7200)),
            1);
  EXPECT_EQ(WorkTimes(4), (std::vector<Window>{{2, 3600, 7200}}));
  ReplaceFilterTimes({{2, 3600, 7200}});
  EXPECT_EQ(db_.Count("USysTable25 WHERE Field2=" + db_.EncInt(2) + " AND Field3=" + db_.EncInt(3600) +
                      " AND Field4=" + db_.EncInt(7200)),
            1);
  EXPECT_EQ(FilterTimes(), (std::vector<Window>{{2, 3600, 7200}}));
}

TEST_F(TimeWindows, APolicysWorkTimesAreDeletedAloneAndInOrder) {
  // 86400 is 24 * 3600, the end of a full day, so the first two windows cover the whole range.
  const std::vector<Window> week = {{0, 0, 86400}, {1, 0, 86400}, {6, 28800, 64800}};
  for (const Window& w : week) AddWorkTime(1, w);
  AddWorkTime(2, {3, 60, 120});
  EXPECT_EQ(WorkTimes(1), week);
  OLEDBCryptoRecordTable<CWorkTimesAccessor> rows(&session_, &db_.cipher());
  DeletePolicyWorkTimes(rows, 1);
  DeletePolicyWorkTimes(rows, 77);
  EXPECT_TRUE(WorkTimes(1).empty());
  EXPECT_EQ(WorkTimes(2), (std::vector<Window>{{3, 60, 120}}));
}

TEST_F(TimeWindows, FilterTimesAreReplacedWholeOrNotAtAll) {
  ReplaceFilterTimes({{0, 0, 86400}, {5, 100, 200}});
  // Refuses day 6 only. That is the second window of the replacement below, so the delete and one
  // insert have already happened when it fails.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable25 WHEN NEW.Field2=" + db_.EncInt(6) +
           " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(ReplaceFilterTimes({{1, 0, 10}, {6, 0, 10}}), QEB::OLEDB::ExceptionDB);
  EXPECT_EQ(FilterTimes(), (std::vector<Window>{{0, 0, 86400}, {5, 100, 200}}));
  // An empty list leaves just the delete, which the insert trigger does not hinder.
  ReplaceFilterTimes({});
  EXPECT_EQ(db_.Count("USysTable25"), 0);
}

}  // namespace
