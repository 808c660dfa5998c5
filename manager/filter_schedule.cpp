/*
 * Turns weekly windows into a state and the minutes until it changes, and fits requested filter
 * states to that. Everything is computed within one week: WeekOf folds any moment into it, and
 * windows already over are moved a week ahead, so the earliest one is either running or next.
 * ComputeFilterSchedule builds on MinutesToNextWorkTimeChange, asking it about now or about a
 * later moment.
 */
#include "manager/filter_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Moments closer than this count as the same.
constexpr int64_t kToleranceSeconds = 2;

// The second % is for negative values, as the first keeps the sign: -1 becomes 604799.
int64_t WeekOf(int64_t t) { return ((t % kSecondsPerWeek) + kSecondsPerWeek) % kSecondsPerWeek; }

// `t` moved on by `minutes` rounded to the second (x + 0.5 cut toward zero), within the
// week: a period of any size lands on a second of the week without overflowing.
int64_t Later(int64_t t, double minutes) {
  const double seconds = std::trunc(minutes * 60.0 + 0.5);
  return WeekOf(t + static_cast<int64_t>(std::fmod(seconds, static_cast<double>(kSecondsPerWeek))));
}

}  // namespace

ScheduleState MinutesToNextWorkTimeChange(std::span<const WORKTIME> windows, int64_t t) {
  if (windows.empty()) return {Pause, 0.0};
  const int64_t now = WeekOf(t);
  std::vector<std::pair<int64_t, int64_t>> spans;
  spans.reserve(windows.size());
  for (const WORKTIME& w : windows) {
    int64_t start = w.m_dayOfWeek * kSecondsPerDay + w.m_timeFrom;
    int64_t end = w.m_dayOfWeek * kSecondsPerDay + w.m_timeTo;
    // At Monday 11:59:59 a window ending at 12:00 is 1 second from its end and already counts as
    // next week's.
    if (end < now || std::llabs(end - now) < kToleranceSeconds) {
      start += kSecondsPerWeek;
      end += kSecondsPerWeek;
    }
    spans.emplace_back(start, end);
  }
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const int64_t first = spans.front().first;
  int64_t chainEnd = spans.front().second;
  for (size_t i = 1; i < spans.size() && spans[i].first == chainEnd; ++i) chainEnd = spans[i].second;
  if (std::llabs(first - now) < kToleranceSeconds || first < now) {
    if (chainEnd - first >= kSecondsPerWeek) return {Active, 0.0};
    return {Active, static_cast<double>(chainEnd - now) / 60.0};
  }
  return {Pause, static_cast<double>(first - now) / 60.0};
}

int64_t WeekSecond(DATE localTime) {
  SYSTEMTIME st{};
  // A DATE that cannot be converted counts as Sunday 00:00:00.
  if (VariantTimeToSystemTime(localTime, &st) != TRUE) return 0;
  // Monday 10:00:00 gives ((1 * 24 + 10) * 60) * 60 = 122400.
  return ((static_cast<int64_t>(st.wDayOfWeek) * 24 + st.wHour) * 60 + st.wMinute) * 60 + st.wSecond;
}

void ComputeFilterSchedule(std::span<const WORKTIME> windows, int64_t t, StatusFilter& status, double& period) {
  if (windows.empty()) {
    status = Pause;
    period = 0.0;
    return;
  }
  if (period == 0.0) {
    const ScheduleState now = MinutesToNextWorkTimeChange(windows, t);
    period = now.minutes;
    if (now.state != status) {
      // The requested state begins at the change: it lasts through that stretch too.
      period += MinutesToNextWorkTimeChange(windows, WeekOf(Later(t, now.minutes) + 1)).minutes;
    }
  } else if (period == kRecomputeStatus) {
    const ScheduleState now = MinutesToNextWorkTimeChange(windows, t);
    status = now.state;
    period = now.minutes;
  } else {
    const ScheduleState then = MinutesToNextWorkTimeChange(windows, Later(t, period));
    // A Pause of 30 minutes asked for on Monday at 19:00, with the next window on Monday at 08:00,
    // ends at 19:30 with 9390 minutes of pause to go, so the period becomes 9420.
    if (then.state == status) period += then.minutes;
  }
}
