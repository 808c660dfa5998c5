/*
 * Tests the DATE conversions against known pairs on both sides of the 1899 epoch, then rounding,
 * hour truncation and the way through local time. The last test changes process-wide state, the TZ
 * variable and the test clock, and puts both back at its end.
 */
#include "platform/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"

namespace {

// Builds a time with the weekday and milliseconds left at zero; the conversion to a DATE reads
// neither.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  return st;
}

struct DateCase {
  SYSTEMTIME time;
  double date;
};

TEST(OleDate, ConvertsCalendarTimesBothWays) {
  // The rows before the epoch pin the sign rule: 18:00 on 28 December 1899 is -2.75, day -2 with
  // three quarters of a day counted away from zero.
  const DateCase cases[] = {
      {Make(1899, 12, 30), 0.0},
      {Make(1900, 1, 1), 2.0},
      {Make(1899, 12, 30, 6), 0.25},
      {Make(1899, 12, 29, 6), -1.25},
      {Make(1899, 12, 28, 18), -2.75},
      {Make(2023, 3, 15, 12), 45000.5},
      {Make(100, 1, 1), -657434.0},
  };
  for (const auto& c : cases) {
    // A value that no case expects, so an output left unwritten shows up.
    DATE d = -99;
    ASSERT_EQ(SystemTimeToVariantTime(&c.time, &d), TRUE) << c.date;
    EXPECT_DOUBLE_EQ(d, c.date);
    SYSTEMTIME back{};
    ASSERT_EQ(VariantTimeToSystemTime(c.date, &back), TRUE) << c.date;
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
  }
}

TEST(OleDate, RoundsToTheSecondAndKnowsTheWeekday) {
  SYSTEMTIME st{};
  // 0.9999999 of a day is 86399.99 seconds, which rounds to 86400 and so carries into the next
  // day.
  ASSERT_EQ(VariantTimeToSystemTime(45000.0 + 0.9999999, &st), TRUE);
  EXPECT_EQ(st.wDay, 16);  // 23:59:59.99 rounds into the next day
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wDayOfWeek, 4);  // 2023-03-16 was a Thursday
  EXPECT_EQ(VariantTimeToSystemTime(3e6, &st), FALSE);
  // 2023 is not a leap year, so 29 February has to be refused.
  const SYSTEMTIME bad = Make(2023, 2, 29);
  DATE d;
  EXPECT_EQ(SystemTimeToVariantTime(&bad, &d), FALSE);
}

// Traffic of 23:59:59.6 was booked to the next day: the moment was rounded to the second
// before its hour was taken.
TEST(OleDate, TheHourOfAMomentDropsWhatFollowsWithoutRoundingUp) {
  DATE day = 0, ten = 0, last = 0;
  const SYSTEMTIME midnight = Make(2023, 3, 15), tenOClock = Make(2023, 3, 15, 10), lastHour = Make(2023, 3, 15, 23);
  ASSERT_EQ(SystemTimeToVariantTime(&midnight, &day), TRUE);
  ASSERT_EQ(SystemTimeToVariantTime(&tenOClock, &ten), TRUE);
  ASSERT_EQ(SystemTimeToVariantTime(&lastHour, &last), TRUE);
  struct Case {
    DATE moment;
    DATE hour;
  };
  // In the last row the moment is 23:59:59.7 on 29 December 1899. Its hour is 23:00 of that day,
  // hence -1 - 23/24.
  const Case cases[] = {
      {day + (23 * 3600 + 59 * 60 + 59.6) / 86400.0, last},
      {day + (86400 - 1e-4) / 86400.0, last},
      {ten, ten},
      {ten + 0.5 / 86400.0, ten},
      {ten - 0.4 / 86400.0, day + 9 * 3600 / 86400.0},
      {day, day},
      {-1.25 - 1800.0 / 86400.0, -1.25},  // 1899-12-29 06:30, before the epoch
      {-1.0 - (86400 - 0.3) / 86400.0, -1.0 - 23.0 / 24.0},
  };
  for (const Case& c : cases) {
    DATE hour = -99;
    ASSERT_TRUE(HourOfDate(c.moment, &hour)) << c.moment;
    EXPECT_DOUBLE_EQ(hour, c.hour) << c.moment;
  }
  DATE hour = 0;
  EXPECT_FALSE(HourOfDate(3e6, &hour));
  EXPECT_FALSE(HourOfDate(std::nan(""), &hour));
}

TEST(OleDate, UnixTimesGoThroughTheLocalCalendar) {
  // POSIX writes the offset west of UTC as positive, so MSK-3 is three hours ahead; that gives the
  // .125 in the expected DATEs.
  setenv("TZ", "MSK-3", 1);
  tzset();
  DATE d = 0;
  ASSERT_TRUE(DateFromUnixTime(0, &d));
  EXPECT_DOUBLE_EQ(d, 25569.125);  // 1970-01-01 03:00 local
  int64_t back = -1;
  ASSERT_TRUE(UnixTimeFromDate(d, &back));
  EXPECT_EQ(back, 0);
  // One day after the Unix epoch, so the DATE expected is 25569.125 + 1.
  clock_source::SetUnixSecondsForTesting([] { return int64_t{86400}; });
  EXPECT_DOUBLE_EQ(CurrentLocalDate(), 25570.125);
  clock_source::SetUnixSecondsForTesting(nullptr);
  unsetenv("TZ");
  tzset();
}

}  // namespace
