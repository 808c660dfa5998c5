/*
 * Checks the schedule arithmetic with fixed seconds of the week instead of a clock. Two tables of
 * cases drive MinutesToNextWorkTimeChange and ComputeFilterSchedule, several of them over the same
 * two chained Monday windows, and a failure prints its case's description. Two further tests cover
 * a huge period and the conversion of a local date to a second of the week.
 */
#include "manager/filter_schedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/local_date.h"

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kMonday = kSecondsPerDay;  // the filter times count their days from Sunday
// Monday 08:00-12:00 and 12:00-18:00: one stretch of ten hours.
const std::vector<WORKTIME> kMondayChain = {{1, 8 * kHour, 12 * kHour}, {1, 12 * kHour, 18 * kHour}};

std::vector<WORKTIME> WholeWeek() {
  std::vector<WORKTIME> days;
  // Each day ends at 86400, which is exactly second 0 of the next, so the seven windows join
  // without gap or overlap; an end of 86399 would break the chain at every midnight.
  for (int d = 0; d < 7; ++d) days.push_back({d, 0, 86400});
  return days;
}

TEST(FilterSchedule, StateAndMinutesToTheNextChange) {
  struct Case {
    const char* what;
    std::vector<WORKTIME> windows;
    int64_t t;
    StatusFilter state;
    double minutes;
  };
  // From Monday 19:00 to the next Monday 08:00 is 157 hours, hence 9420 minutes. The cases with 1
  // and 3 seconds lie on either side of the 2-second tolerance. In the overlapping pair the second
  // window starts before the first ends, so the count stops at 12:00, 120 minutes after 10:00.
  const Case cases[] = {
      {"inside chained windows: to the chain's end", kMondayChain, kMonday + 10 * kHour, Active, 480.0},
      {"after them: to next week's start", kMondayChain, kMonday + 19 * kHour, Pause, 9420.0},
      {"before them the same day", kMondayChain, kMonday + 7 * kHour, Pause, 60.0},
      {"a week later is the same second", kMondayChain, kMonday + 10 * kHour + 3 * kSecondsPerWeek, Active, 480.0},
      {"seven whole days chain to a week", WholeWeek(), kMonday + 10 * kHour, Active, 0.0},
      {"no windows", {}, kMonday, Pause, 0.0},
      {"ending within 2 seconds is over", {{1, 8 * kHour, 12 * kHour}}, kMonday + 12 * kHour - 1, Pause,
       (kSecondsPerWeek - 4 * kHour + 1) / 60.0},
      {"starting within 2 seconds has begun", {{1, 8 * kHour, 12 * kHour}}, kMonday + 8 * kHour - 1, Active,
       (4 * kHour + 1) / 60.0},
      {"starting in 3 seconds has not", {{1, 8 * kHour, 12 * kHour}}, kMonday + 8 * kHour - 3, Pause, 3 / 60.0},
      {"overlapping windows end the chain", {{1, 8 * kHour, 12 * kHour}, {1, 11 * kHour, 18 * kHour}},
       kMonday + 10 * kHour, Active, 120.0},
      {"a chain runs over midnight", {{1, 20 * kHour, 86400}, {2, 0, kHour}}, kMonday + 21 * kHour, Active, 240.0},
      {"Sunday's window after Saturday night", {{0, 0, kHour}}, 6 * kSecondsPerDay + 23 * kHour, Pause, 60.0},
      {"windows read in any order", {{1, 12 * kHour, 18 * kHour}, {1, 8 * kHour, 12 * kHour}}, kMonday + 9 * kHour,
       Active, 540.0},
  };
  for (const Case& c : cases) {
    const ScheduleState s = MinutesToNextWorkTimeChange(c.windows, c.t);
    EXPECT_EQ(s.state, c.state) << c.what;
    EXPECT_DOUBLE_EQ(s.minutes, c.minutes) << c.what;
  }
}

TEST(FilterSchedule, RequestsAreAlignedWithTheSchedule) {
  struct Case {
    const char* what;
    std::vector<WORKTIME> windows;
    int64_t t;
    StatusFilter status;
    double period;
    StatusFilter wantStatus;
    double wantPeriod;
  };
  const int64_t evening = kMonday + 19 * kHour;
  // For an Active asked for on Monday at 19:00, the schedule is 9420 minutes from its change and
  // is then examined one second past 08:00, when 35999 seconds remain to 18:00. A Pause of 30
  // minutes ends at 19:30 with 9390 minutes to go, and so becomes 9420.
  const Case cases[] = {
      {"no windows pause", {}, kMonday, Active, 0.0, Pause, 0.0},
      {"Active to the chain's end", kMondayChain, kMonday + 10 * kHour, Active, 0.0, Active, 480.0},
      // From one second after the next chain begins, through its end.
      {"Active outside: through the next stretch", kMondayChain, evening, Active, 0.0, Active, 9420.0 + 35999 / 60.0},
      {"Pause outside: to the next stretch", kMondayChain, evening, Pause, 0.0, Pause, 9420.0},
      {"the schedule's own state", kMondayChain, evening, Active, kRecomputeStatus, Pause, 9420.0},
      {"a pause that ends outside runs on", kMondayChain, evening, Pause, 30.0, Pause, 9420.0},
      {"a period that ends in the other state stays", kMondayChain, evening, Active, 30.0, Active, 30.0},
  };
  for (const Case& c : cases) {
    StatusFilter status = c.status;
    double period = c.period;
    ComputeFilterSchedule(c.windows, c.t, status, period);
    EXPECT_EQ(status, c.wantStatus) << c.what;
    EXPECT_NEAR(period, c.wantPeriod, 1e-9) << c.what;
  }
}

TEST(FilterSchedule, APeriodOfAnySizeLandsInTheWeek) {
  StatusFilter status = Pause;
  double period = 1e300;
  ComputeFilterSchedule(kMondayChain, kMonday, status, period);
  EXPECT_EQ(status, Pause);
  // At this magnitude the minutes of a stretch are lost in rounding, so the sum can equal 1e300
  // exactly; hence "at least" and not "more than".
  EXPECT_GE(period, 1e300);
}

TEST(FilterSchedule, WeekSecondsCountFromSunday) {
  using testing_support::LocalDate;
  EXPECT_EQ(WeekSecond(LocalDate(2024, 1, 14)), 0) << "14 January 2024 is a Sunday";
  EXPECT_EQ(WeekSecond(LocalDate(2024, 1, 15, 10, 0, 0)), kMonday + 10 * kHour);
  EXPECT_EQ(WeekSecond(LocalDate(2024, 1, 20, 23, 59, 59)), kSecondsPerWeek - 1);
}

}  // namespace
