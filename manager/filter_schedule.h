// The filter-time schedule: the weekly windows inside which the filter works (Active) and
// outside which it pauses (Pause), and when its state changes next. Plain arithmetic on the
// seconds of a week counted from Sunday 00:00 local time (the filter times count their days
// from Sunday); the Manager gives it the clock and the stored windows.
#pragma once

#include <cstdint>
#include <span>

#include "interfaces/enumerations.h"
#include "interfaces/manager_interfaces.h"
#include "platform/ole_date.h"

inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;
// The period that asks for the schedule's own state instead of a period of minutes.
inline constexpr double kRecomputeStatus = -7.0;

struct ScheduleState {
  StatusFilter state;  // Active inside a window, Pause outside
  double minutes;      // to the next change; 0.0 when chained windows cover the whole week
};

// The schedule's state at week second `t` (any value; a week later is the same second) and
// the minutes to its next change. A window that ends within 2 seconds of `t` is over, one
// that starts within 2 seconds has begun; windows chain only where one ends exactly where
// the next begins. No windows: Pause, 0.0.
ScheduleState MinutesToNextWorkTimeChange(std::span<const WORKTIME> windows, int64_t t);

// The second of the week of a local DATE (0 is Sunday 00:00:00), to the nearest second.
int64_t WeekSecond(DATE localTime);

// Aligns a request with the schedule at week second `t`. `period` 0.0: the requested state
// lasts to the schedule's next change, or, when the schedule is in the other state now, on
// through the next stretch of the requested one. -7.0: the schedule's own state and the
// minutes to its change. Any other period p: when the schedule is in the requested state p
// minutes from now, the period runs on to that stretch's end. No windows: Pause, 0.0.
void ComputeFilterSchedule(std::span<const WORKTIME> windows, int64_t t, StatusFilter& status, double& period);
