// The filter status through the Manager: the schedule table with an injected clock, what a
// recompute keeps, the events after the commit, the countdown, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "database/settings_readers.h"
#include "manager/settings_session_fixture.h"
#include "platform/named_event.h"
#include "testing/child_process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::Handshake;
using testing_support::SettingsSession;
using testing_support::StoredStatus;

// Must equal the names in kStatusChangedEvents, in the same order, because the waiting process
// creates the events under these names.
constexpr const char16_t* kFirstEvent = u"Global\\C1028BEE-5DDA-409c-A8C0-E6E2B97F27E8";
constexpr const char16_t* kSecondEvent = u"Global\\8F8AF6A9-2D1D-4DCC-A268-347F6634DF04";
constexpr DWORD kPatienceMs = 10000;
constexpr LONG kHour = 3600;

class FilterStatus : public SettingsSession {
 protected:
  IFilterTimes* times() { return static_cast<IFilterTimes*>(&object()); }
  void SetWindows(const std::vector<WORKTIME>& windows) {
    object().ReplaceFilterTimes(static_cast<INT>(windows.size()), windows.data());
  }
  // The stored triple, written behind the object's back.
  void Store(StatusFilter status, double minutes, DATE time) {
    // The three values are encrypted first, since the Manager decrypts these columns when it reads
    // them. Without a WHERE the update reaches whatever row the settings table holds.
    db_.Exec("UPDATE USysTable1 SET Field13=" + db_.EncInt(status) + ",Field14=" + db_.EncDouble(minutes) +
             ",Field15=" + db_.EncDouble(time));
  }
};

// Monday 08:00-12:00 and 12:00-18:00 (day 1: the filter times count from Sunday).
const std::vector<WORKTIME> kMondayChain = {{1, 8 * kHour, 12 * kHour}, {1, 12 * kHour, 18 * kHour}};

TEST_F(FilterStatus, RequestsAreStoredAsTheScheduleAlignsThem) {
  std::vector<WORKTIME> week;
  for (int d = 0; d < 7; ++d) week.push_back({d, 0, 86400});
  struct Case {
    const char* what;
    std::vector<WORKTIME> windows;
    DATE now;
    StatusFilter status;
    double period;
    int32_t storedStatus;
    double storedMinutes;
  };
  // Stop, Disable and the period -1 pass unaligned, since ApplyStatusRequest consults the windows
  // only for an Active or Pause with a period of 0 or more, and for -7.0. At Monday 19:00 the next
  // window is 157 hours off, which gives the 9420 minutes.
  const Case cases[] = {
      {"no windows: an Active is a pause without end", {}, Monday(10), Active, 0.0, Pause, 0.0},
      {"inside the chain: to its end", kMondayChain, Monday(10), Active, 0.0, Active, 480.0},
      {"after it: through next week's chain", kMondayChain, Monday(19), Active, 0.0, Active, 9420.0 + 35999 / 60.0},
      {"a week of windows", week, Monday(10), Active, 0.0, Active, 0.0},
      {"Stop as given", kMondayChain, Monday(10), Stop, -1.0, Stop, -1.0},
      {"a held pause as given", kMondayChain, Monday(10), Pause, -1.0, Pause, -1.0},
      {"Disable as given", kMondayChain, Monday(10), Disable, 5.0, Disable, 5.0},
      {"the schedule's own state", kMondayChain, Monday(19), Active, -7.0, Pause, 9420.0},
  };
  for (const Case& c : cases) {
    SetWindows(c.windows);
    // Differs from every expected result, so each case is written and its stored time becomes the
    // new clock. A Stop or held pause left from the case before would also turn the -7.0 case into
    // a change of nothing.
    Store(Disable, 0.0, Monday(0));
    SetClock(c.now);
    EXPECT_EQ(manager_->ChangeStatusFilter(c.status, c.period), S_OK) << c.what;
    const StoredStatus s = Stored();
    EXPECT_EQ(s.status, c.storedStatus) << c.what;
    EXPECT_NEAR(s.minutes, c.storedMinutes, 1e-9) << c.what;
    EXPECT_DOUBLE_EQ(s.time, c.now) << c.what;
  }
}

TEST_F(FilterStatus, ARecomputeKeepsStopAndAHeldPause) {
  SetWindows(kMondayChain);
  // Stop is kept whatever its period, here -1 and 30; Pause is kept for its period of -1, which
  // marks it as held.
  for (const auto& [status, minutes] : {std::pair{Stop, -1.0}, std::pair{Pause, -1.0}, std::pair{Stop, 30.0}}) {
    SetClock(Monday(10));
    ASSERT_EQ(manager_->ChangeStatusFilter(status, minutes), S_OK);
    const std::vector<std::string> before = SettingsRow();
    // With the clock nine hours on, a rewrite would at least change the stored time, so comparing
    // whole rows would show it.
    SetClock(Monday(19));
    for (StatusFilter asked : {Active, Pause, Disable}) {
      EXPECT_EQ(manager_->ChangeStatusFilter(asked, -7.0), S_OK);
      EXPECT_EQ(SettingsRow(), before) << status << " " << minutes;
    }
  }
}

TEST_F(FilterStatus, ARecomputeLetsAPauseRunAndLengthensIt) {
  SetWindows(kMondayChain);
  SetClock(Monday(19));
  Store(Pause, 30.0, Monday(18, 50));  // 20 minutes left, and outside the windows until next Monday
  // The 20 minutes left end at 19:20, when the schedule is paused for another 9400 minutes: 20 +
  // 9400 = 9420. The Active asked for plays no part, as a period still running keeps its own
  // state.
  ASSERT_EQ(manager_->ChangeStatusFilter(Active, -7.0), S_OK);
  const StoredStatus s = Stored();
  EXPECT_EQ(s.status, Pause);
  EXPECT_NEAR(s.minutes, 9420.0, 1e-9) << "the pause runs on to the next stretch";
  EXPECT_DOUBLE_EQ(s.time, Monday(19));

  // These 5 minutes ended at 18:05, so the schedule decides alone. The same 9420 now comes from
  // the other branch, as the distance from 19:00 to next Monday 08:00.
  Store(Pause, 5.0, Monday(18));  // run out
  ASSERT_EQ(manager_->ChangeStatusFilter(Active, -7.0), S_OK);
  EXPECT_EQ(Stored().status, Pause) << "the schedule's state";
  EXPECT_NEAR(Stored().minutes, 9420.0, 1e-9);
}

TEST_F(FilterStatus, ARecomputeStartsFromWhatAnotherAdministratorStored) {
  SetWindows(kMondayChain);
  SetClock(Monday(10));
  ASSERT_EQ(manager_->ChangeStatusFilter(Active, 0.0), S_OK);
  ComPtr<IManager2> other = OtherManager();
  ASSERT_EQ(other->ChangeStatusFilter(Stop, -1.0), S_OK);
  const std::vector<std::string> stopped = SettingsRow();

  SetClock(Monday(19));
  EXPECT_EQ(manager_->ChangeStatusFilter(Active, -7.0), S_OK);
  EXPECT_EQ(SettingsRow(), stopped) << "this object's copy said Active";
  // 19:00 lies inside this window, so a recompute that ignored the stored Stop would turn the
  // filter Active.
  WORKTIME evening[] = {{1, 18 * kHour, 20 * kHour}};
  EXPECT_EQ(times()->SetWorkTimes(1, evening), S_OK);
  EXPECT_EQ(SettingsRow(), stopped) << "saving the filter times recomputes from the stored Stop";

  // An Active with no minutes left gives the recompute nothing to preserve, so the new window
  // alone decides.
  Store(Active, 0.0, Monday(19));
  WORKTIME morning[] = {{1, 8 * kHour, 12 * kHour}};
  EXPECT_EQ(times()->SetWorkTimes(1, morning), S_OK);
  EXPECT_EQ(Stored().status, Pause) << "an Active is recomputed against the new windows";
  EXPECT_NEAR(Stored().minutes, 9420.0, 1e-9);
}

TEST_F(FilterStatus, AStoredChangeIsSignalledToAnotherProcessAfterItsCommit) {
  SetWindows(kMondayChain);
  SetClock(Monday(10));
  const std::string path = db_.path();
  Handshake ready;
  ChildProcess waiter([&] {
    // Both events exist before `ready` is sent, so the parent cannot signal them too early. Manual
    // reset keeps a signal standing until the waiter looks. The exit codes 2 to 5 tell which step
    // failed.
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, kFirstEvent);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, kSecondEvent);
    if (first == nullptr || second == nullptr) return 2;
    ready.Send();
    if (WaitForSingleObject(first, kPatienceMs) != WAIT_OBJECT_0) return 3;
    // What wakes the waiter is already committed.
    CSessionWrapper session = db_.OpenSession();
    StatusFilter status = Disable;
    double period = 0.0;
    CEventLogWriter writer(u"test");
    if (FAILED(ReadFilterStatus(&status, &period, session, db_.cipher(), writer)) || status != Stop) return 4;
    return WaitForSingleObject(second, kPatienceMs) == WAIT_OBJECT_0 ? 0 : 5;
  });
  ASSERT_TRUE(ready.Receive());
  ASSERT_EQ(manager_->ChangeStatusFilter(Stop, -1.0), S_OK);
  EXPECT_EQ(waiter.Wait(), 0);
}

TEST_F(FilterStatus, TheStatusAlreadyStoredWritesAndSignalsNothing) {
  SetWindows(kMondayChain);
  SetClock(Monday(10));
  ASSERT_EQ(manager_->ChangeStatusFilter(Active, 0.0), S_OK);
  const std::vector<std::string> before = SettingsRow();
  Handshake ready, asked;
  ChildProcess waiter([&] {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, kFirstEvent);
    if (first == nullptr) return 2;
    ready.Send();
    // A manual-reset event: a signal of either call would still stand.
    if (!asked.Receive()) return 3;
    // A zero timeout only looks at the event's state, which is conclusive because the parent sends
    // `asked` after both calls have returned.
    return WaitForSingleObject(first, 0) == WAIT_TIMEOUT ? 0 : 1;
  });
  ASSERT_TRUE(ready.Receive());
  // At 10:00 this aligns to 480 minutes, the chain's end at 18:00, which is already stored. The
  // explicit 480 below also ends at 18:00, where the schedule has turned to Pause, so it is not
  // lengthened and matches too.
  EXPECT_EQ(manager_->ChangeStatusFilter(Active, 0.0), S_OK);
  EXPECT_EQ(manager_->ChangeStatusFilter(Active, 480.0), S_OK) << "the period stored";
  asked.Send();
  EXPECT_EQ(waiter.Wait(), 0) << "nothing was signalled";
  EXPECT_EQ(SettingsRow(), before);
}

TEST_F(FilterStatus, GetStatusFilterCountsThePauseDown) {
  SetClock(Monday(10));
  Store(Pause, 30.0, Monday(10));
  SetClock(Monday(10, 10));
  StatusFilter status = Disable;
  double period = 0.0;
  ASSERT_EQ(manager_->GetStatusFilter(&status, &period), S_OK);
  EXPECT_EQ(status, Pause);
  EXPECT_DOUBLE_EQ(period, 20.0);
  // Reading also refreshes the object's own copy through AdoptFilterStatus, with what is left of
  // the pause and not the 30 minutes stored.
  EXPECT_EQ(object().settings().filterStatus, Pause);
  EXPECT_DOUBLE_EQ(object().settings().pauseMinutes, 20.0);
  EXPECT_EQ(manager_->GetStatusFilter(nullptr, &period), E_POINTER);
}

TEST_F(FilterStatus, BadRequestsAreRefusedAndWriteNothing) {
  SetWindows(kMondayChain);
  SetClock(Monday(10));
  const std::vector<std::string> before = SettingsRow();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The first two statuses fall outside Disable to Pause; the others are valid but come with a
  // period that is not finite. A Stop is otherwise stored as given, yet its period is checked too.
  const struct {
    int status;
    double period;
  } cases[] = {{4, 0.0}, {-1, 0.0}, {static_cast<int>(Active), nan}, {static_cast<int>(Pause), inf},
               {static_cast<int>(Stop), -inf}};
  for (const auto& c : cases) {
    EXPECT_EQ(manager_->ChangeStatusFilter(static_cast<StatusFilter>(c.status), c.period), E_INVALIDARG) << c.status;
  }
  EXPECT_EQ(SettingsRow(), before);
}

TEST_F(FilterStatus, AMissingSettingsRowIsAnError) {
  RemoveSettingsRow();
  // ApplyStatusRequest finds no row, so the transaction is rolled back and NoSettingsRow supplies
  // the error.
  EXPECT_EQ(manager_->ChangeStatusFilter(Stop, -1.0), E_FAIL);
  EXPECT_TRUE(Logged(u"Отсутствует запись в таблице настроек"));
  // Preset to Active, so that the Disable expected below has to come from the call.
  StatusFilter status = Active;
  double period = 1.0;
  EXPECT_EQ(manager_->GetStatusFilter(&status, &period), S_OK) << "the readers' answer for no row";
  EXPECT_EQ(status, Disable);
  WORKTIME window[] = {{1, 0, 3600}};
  EXPECT_EQ(times()->SetWorkTimes(1, window), S_OK) << "the windows are kept; there is no status to recompute";
}

TEST_F(FilterStatus, TheFaceIsTheObjectsOwn) {
  IFilterTimes* face = nullptr;
  ASSERT_EQ(manager_->get_FilterTimes(&face), S_OK);
  EXPECT_EQ(face, times());
  // get_FilterTimes and QueryInterface each hand out a reference, which the test gives back.
  face->Release();
  EXPECT_EQ(manager_->get_FilterTimes(nullptr), E_POINTER);
  IUnknown* queried = nullptr;
  ASSERT_EQ(manager_->QueryInterface(IID_IFilterTimes, reinterpret_cast<void**>(&queried)), S_OK);
  queried->Release();
}

}  // namespace
