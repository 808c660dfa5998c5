/*
 * Checks how lists of day, start and end windows are replaced and read back: the work times, kept
 * per policy in USysTable2, and the filter times, one list in USysTable25. The first fixture puts
 * rows in by SQL and calls the manager's replace methods directly. The second goes through the two
 * interfaces of one object and also checks result codes, capacities, refused windows, rollback and
 * log lines. WorkTimes and FilterTimes read the stored rows back and decrypt them, so what a test
 * sees does not depend on the reading methods under test. Work times need a stored policy to be
 * current first; filter times belong to no policy.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "database/time_windows.h"
#include "manager/manager.h"
#include "manager/settings_session_fixture.h"
#include "platform/com_object.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace {

using testing_support::TestDatabase;
using Window = std::tuple<int32_t, int32_t, int32_t>;  // day, start, end

constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";

// The windows as stored: of one policy's work times, and the filter times.
std::vector<Window> WorkTimes(TestDatabase& db, int policy) {
  std::vector<Window> out;
  OLEDBCryptoRecordSet<CWorkTimesAccessor> rows(&db.session(), &db.cipher());
  // Requery answers a bool for the first row and MoveNext an HRESULT, so the two are brought to
  // one condition; a policy without rows gives an empty vector.
  for (bool row = rows.Requery(policy); row; row = rows.MoveNext() == S_OK) {
    // Field2 holds the policy id, so the window starts at Field3.
    out.emplace_back(db.DecInt(rows.Field3.value), db.DecInt(rows.Field4.value), db.DecInt(rows.Field5.value));
  }
  return out;
}
std::vector<Window> FilterTimes(TestDatabase& db) {
  std::vector<Window> out;
  OLEDBCryptoRecordSet<CFilterTimesAccessor> rows(&db.session(), &db.cipher());
  // This table has no policy column: the whole of it is the list, and its window starts one column
  // earlier, at Field2.
  for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
    out.emplace_back(db.DecInt(rows.Field2.value), db.DecInt(rows.Field3.value), db.DecInt(rows.Field4.value));
  }
  return out;
}

// A manager logged in on a database with two policies' work times and a filter-time list.
class TimeReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    IAuthorize* manager = nullptr;
    ASSERT_EQ(
        CreateComObject<CManager>(IID_IAuthorize, reinterpret_cast<void**>(&manager), testing_support::Services()),
        S_OK);
    manager_ = ComPtr<IAuthorize>::Adopt(manager);
    CComBSTR user(u"S-1-5-21-10-20-30-1001"), id(kGui);
    BOOL accepted = 0;
    ASSERT_EQ(manager_->Authorize(user, id, &accepted), S_OK);
    ASSERT_NE(accepted, 0);
    // Both policies get the same window, {3, 100, 200}, so a replace that reaches past its own
    // policy shows in the other one's rows. The policy id is stored plain, the three window values
    // encrypted.
    for (int policy : {1, 2}) {
      db_.Exec("INSERT INTO USysTable2(Field2,Field3,Field4,Field5) VALUES(" + std::to_string(policy) + "," +
               db_.EncInt(3) + "," + db_.EncInt(100) + "," + db_.EncInt(200) + ")");
    }
    db_.Exec("INSERT INTO USysTable25(Field2,Field3,Field4) VALUES(" + db_.EncInt(4) + "," + db_.EncInt(5) + "," +
             db_.EncInt(6) + ")");
  }
  // The cast down is valid because SetUp created the object as a CManager.
  CManager& manager() { return *static_cast<CManager*>(manager_.get()); }

  // Declared before manager_, so it is destroyed after it: the manager is released while its
  // database still exists.
  TestDatabase db_;
  ComPtr<IAuthorize> manager_;
};

TEST_F(TimeReplacement, WorkTimesOfOnePolicyAreReplacedInTheirColumnsAndOthersStay) {
  // The days come out of order, 6 before 0, so the comparison also shows that rows read back in
  // the order given, not sorted by day. The second window is a whole day, 0 to 24 * 3600 = 86400.
  const WORKTIME windows[] = {{6, 3600, 7200}, {0, 0, 86400}};
  manager().ReplaceWorkTimes(1, 2, windows);
  EXPECT_EQ(WorkTimes(db_, 1), (std::vector<Window>{{6, 3600, 7200}, {0, 0, 86400}}));
  EXPECT_EQ(WorkTimes(db_, 2), (std::vector<Window>{{3, 100, 200}})) << "another policy's windows";

  manager().ReplaceWorkTimes(1, 0, nullptr);
  EXPECT_TRUE(WorkTimes(db_, 1).empty()) << "no windows leaves none";
  // Policy 2 still has its first window here, so an empty list can only come from this call.
  manager().ReplaceWorkTimes(2, -1, nullptr);
  EXPECT_TRUE(WorkTimes(db_, 2).empty()) << "a negative count is none";
}

TEST_F(TimeReplacement, FilterTimesAreReplacedWholeInTheirColumns) {
  const WORKTIME windows[] = {{6, 3600, 7200}, {1, 28800, 43200}};
  // No policy is passed: the row {4, 5, 6} from SetUp must be gone as well, whoever put it there.
  manager().ReplaceFilterTimes(2, windows);
  EXPECT_EQ(FilterTimes(db_), (std::vector<Window>{{6, 3600, 7200}, {1, 28800, 43200}}));
  manager().ReplaceFilterTimes(0, nullptr);
  EXPECT_TRUE(FilterTimes(db_).empty());
}

}  // namespace

namespace {

using testing_support::SettingsSession;
using testing_support::TestDatabase;

// The two faces over one object logged in as the administration program, a policy current.
class TimeFaces : public SettingsSession {
 protected:
  void SetUp() override {
    SettingsSession::SetUp();
    policyId_ = PolicyId(StorePolicy(u"Windows"));
  }
  // Both interfaces have methods of the same names, so the cast chooses which list a call works
  // on. The pointer is borrowed: no reference is added and none must be released.
  IWorkTimes* work() { return static_cast<IWorkTimes*>(&object()); }
  IFilterTimes* filter() { return static_cast<IFilterTimes*>(&object()); }
  // Reads one list through its interface. The count goes in as the capacity and comes back as the
  // number of windows filled in.
  std::vector<Window> Read(bool filterTimes, INT capacity, INT* count) {
    // One element more than the capacity, all set to -9, a value no stored window has. With a
    // capacity of 3 the buffer has 4 elements, and the last must still be -9 after the call. The
    // extra element also keeps the pointer valid for a capacity of 0.
    std::vector<WORKTIME> buffer(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, WORKTIME{-9, -9, -9});
    *count = capacity;
    const HRESULT hr = filterTimes ? filter()->GetWorkTimes(count, buffer.data()) : work()->GetWorkTimes(count, buffer.data());
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(buffer.back().m_dayOfWeek, -9) << "nothing past the capacity";
    std::vector<Window> out;
    for (INT i = 0; i < *count; ++i) out.emplace_back(buffer[i].m_dayOfWeek, buffer[i].m_timeFrom, buffer[i].m_timeTo);
    return out;
  }

  int32_t policyId_ = 0;
};

TEST_F(TimeFaces, BothListsAreReplacedAndReadBackWithinTheCapacity) {
  std::vector<WORKTIME> week;
  // Day d runs from 3600 * d for half an hour, so each window is different: day 2 is 7200 to 9000.
  for (int d = 0; d < 7; ++d) week.push_back({d, 3600 * d, 3600 * d + 1800});
  for (bool filterTimes : {false, true}) {
    const HRESULT set = filterTimes ? filter()->SetWorkTimes(7, week.data()) : work()->SetWorkTimes(7, week.data());
    ASSERT_EQ(set, S_OK);
    INT count = 0;
    EXPECT_EQ(filterTimes ? filter()->get_CountTimeParts(&count) : work()->get_CountTimeParts(&count), S_OK);
    EXPECT_EQ(count, 7);
    // Seven are stored but only three fit: the first three come back and the count becomes 3, not
    // the 7 that exist.
    EXPECT_EQ(Read(filterTimes, 3, &count), (std::vector<Window>{{0, 0, 1800}, {1, 3600, 5400}, {2, 7200, 9000}}));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(Read(filterTimes, 0, &count).empty());
    EXPECT_EQ(count, 0);
    // A capacity above the length is lowered to what was filled in, 10 to 7.
    EXPECT_EQ(Read(filterTimes, 10, &count).size(), 7u);
    EXPECT_EQ(filterTimes ? filter()->SetWorkTimes(0, nullptr) : work()->SetWorkTimes(0, nullptr), S_OK);
    EXPECT_TRUE(Read(filterTimes, 10, &count).empty()) << "no windows deletes them all";
  }
}

// A negative count was refused; it names no window, as 0 does, and empties either list.
TEST_F(TimeFaces, ANegativeCountEmptiesTheList) {
  WORKTIME good[] = {{2, 0, 86400}};
  for (bool filterTimes : {false, true}) {
    ASSERT_EQ(filterTimes ? filter()->SetWorkTimes(1, good) : work()->SetWorkTimes(1, good), S_OK);
    // A valid array is passed along, so it is the count alone that empties the list.
    EXPECT_EQ(filterTimes ? filter()->SetWorkTimes(-1, good) : work()->SetWorkTimes(-1, good), S_OK);
    INT count = -1;
    EXPECT_TRUE(Read(filterTimes, 10, &count).empty()) << filterTimes;
    EXPECT_EQ(count, 0);
  }
}

// The work times count their days from Monday, the filter times from Sunday: each list keeps
// the day as it is given, in its own column, for the check that reads it.
TEST_F(TimeFaces, EachListKeepsTheDayInItsOwnColumn) {
  WORKTIME sunday[] = {{6, 3600, 7200}};
  ASSERT_EQ(work()->SetWorkTimes(1, sunday), S_OK);
  // The row comes with all its columns from Field1 on, so row[n] is Field n+1: row[2] is Field3.
  const std::vector<std::string> row = db_.StoredRow("USysTable2 WHERE Field2=" + std::to_string(policyId_));
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(db_.DecInt(row[2].c_str()), 6) << "Field3: the day, 6 being Sunday for the work-time check";
  EXPECT_EQ(db_.DecInt(row[3].c_str()), 3600);
  EXPECT_EQ(db_.DecInt(row[4].c_str()), 7200);

  WORKTIME monday[] = {{1, 3600, 7200}};
  ASSERT_EQ(filter()->SetWorkTimes(1, monday), S_OK);
  // No condition is needed: the one filter window set above is the only row of the table.
  const std::vector<std::string> filterRow = db_.StoredRow("USysTable25");
  EXPECT_EQ(db_.DecInt(filterRow[1].c_str()), 1) << "Field2: the day, 1 being Monday for the filter status";
  EXPECT_EQ(db_.DecInt(filterRow[2].c_str()), 3600);
  EXPECT_EQ(db_.DecInt(filterRow[3].c_str()), 7200);
}

TEST_F(TimeFaces, BadWindowsAreRefusedAndTheListStays) {
  WORKTIME good[] = {{2, 0, 86400}};
  ASSERT_EQ(work()->SetWorkTimes(1, good), S_OK);
  ASSERT_EQ(filter()->SetWorkTimes(1, good), S_OK);
  // Each case breaks one bound: the day is 0 to 6, the start is at least 0 and before the end, and
  // the end is at most 86400. The window in good sits on two of the limits, 0 and 86400, and is
  // accepted.
  const struct {
    const char* what;
    WORKTIME window;
  } cases[] = {{"day before Sunday or Monday", {-1, 0, 60}}, {"day 7", {7, 0, 60}},
               {"start at its end", {1, 60, 60}},           {"start after its end", {1, 120, 60}},
               {"end past the day", {1, 0, 86401}},          {"start before the day", {1, -60, 60}}};
  for (const auto& c : cases) {
    // The bad window comes second. A method that stored windows as it checked them would leave {3,
    // 0, 60} behind, and the list comparison below would show it.
    WORKTIME windows[] = {{3, 0, 60}, c.window};
    EXPECT_EQ(work()->SetWorkTimes(2, windows), E_INVALIDARG) << c.what;
    EXPECT_EQ(filter()->SetWorkTimes(2, windows), E_INVALIDARG) << c.what;
  }
  EXPECT_EQ(filter()->SetWorkTimes(2, nullptr), E_INVALIDARG) << "no array for a count";
  EXPECT_EQ(WorkTimes(db_, policyId_), (std::vector<Window>{{2, 0, 86400}}));
  EXPECT_EQ(FilterTimes(db_), (std::vector<Window>{{2, 0, 86400}}));
  INT count = 3;
  // The count is valid and above 0 here, so the missing array is what is refused.
  EXPECT_EQ(work()->GetWorkTimes(&count, nullptr), E_POINTER);
  EXPECT_EQ(filter()->get_CountTimeParts(nullptr), E_POINTER);
}

TEST_F(TimeFaces, AFailedReplaceLeavesTheOldListAndNamesTheGroup) {
  WORKTIME old[] = {{2, 0, 86400}};
  ASSERT_EQ(work()->SetWorkTimes(1, old), S_OK);
  ASSERT_EQ(filter()->SetWorkTimes(1, old), S_OK);
  // The second new window of either list cannot be stored.
  for (const char* table : {"USysTable2", "USysTable25"}) {
    // The old row is deleted first, so the first insert finds an empty table and passes; the
    // second finds one row and is aborted. The failure thus comes after the delete and one insert,
    // and only a rollback can bring the old window back. Each table needs a trigger name of its
    // own.
    db_.Exec(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table + " WHEN (SELECT COUNT(*) FROM " +
             table + ") >= 1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  WORKTIME windows[] = {{3, 0, 60}, {4, 0, 60}};
  EXPECT_NE(work()->SetWorkTimes(2, windows), S_OK);
  EXPECT_NE(filter()->SetWorkTimes(2, windows), S_OK);
  EXPECT_EQ(WorkTimes(db_, policyId_), (std::vector<Window>{{2, 0, 86400}}));
  EXPECT_EQ(FilterTimes(db_), (std::vector<Window>{{2, 0, 86400}}));
  // Both texts must be found in the log: one names the group by its number, 0 here, the other goes
  // straight on to the OLE DB error record.
  EXPECT_TRUE(LoggedPrefix(u"Установка временного интервала для группы №0: "));
  EXPECT_TRUE(LoggedPrefix(u"Установка временного интервала OLE DB Error Record"));
}

TEST_F(TimeFaces, WorkTimesNeedAStoredPolicy) {
  ComPtr<IManager2> other = OtherManager();
  // The two interfaces are not related to each other, so the cast goes down to the object and up
  // again.
  IWorkTimes* times = static_cast<IWorkTimes*>(static_cast<CManager*>(other.get()));
  WORKTIME windows[] = {{1, 0, 60}};
  EXPECT_EQ(times->SetWorkTimes(1, windows), E_FAIL) << "no policy is current";
  // Counted over the whole table, so a row stored under some other policy id would show too.
  EXPECT_EQ(db_.Count("USysTable2"), 0);
}

TEST_F(TimeFaces, AGroupShowsTheWorkTimesOfItsPolicy) {
  const int64_t first = db_.AddGroup(policyId_, u"first"), second = db_.AddGroup(policyId_, u"second");
  IGroup* group = nullptr;
  ASSERT_EQ(manager_->GetGroup(static_cast<LONG>(first), &group), S_OK);
  IWorkTimes* times = nullptr;
  ASSERT_EQ(group->get_WorkTimes(&times), S_OK);
  WORKTIME windows[] = {{0, 0, 3600}};
  ASSERT_EQ(times->SetWorkTimes(1, windows), S_OK);
  // The interface pointer was taken while the first group was open and is used again after the
  // second is fetched; both groups have the same policy, so it must show the same single window.
  ASSERT_EQ(manager_->GetGroup(static_cast<LONG>(second), &group), S_OK);
  INT count = 0;
  EXPECT_EQ(times->get_CountTimeParts(&count), S_OK);
  EXPECT_EQ(count, 1) << "the other group of the same policy";
  times->Release();
  // GetGroup was called twice into one variable, so two references are given back. This relies on
  // both calls having returned the same pointer.
  group->Release();
  group->Release();
}

}  // namespace
