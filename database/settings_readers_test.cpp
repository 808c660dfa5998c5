/*
 * Checks the pause arithmetic alone, with fixed dates and no database or clock.
 */
#include "database/settings_readers.h"

#include <gtest/gtest.h>

namespace {

constexpr double kSecond = 1.0 / 86400.0;

TEST(RemainingPause, RoundsToTheSecondThenDropsPartMinutes) {
  struct Case {
    double period;
    double elapsedSeconds;
    double left;
  };
  const DATE start = 45000.25;
  // The cases straddle the half second around a minute boundary. Exact comparison works because
  // whole minutes are subtracted from whole periods.
  for (const Case c : {Case{30, 620, 20}, Case{30, 659.4, 20}, Case{30, 659.6, 19}, Case{30, -300, 35},
                       Case{30, 1800, 0}, Case{30, 4000, 0}, Case{30, 0, 30}, Case{5, 59.4, 5}, Case{5, 59.6, 4}}) {
    EXPECT_EQ(RemainingPauseMinutes(c.period, start, start + c.elapsedSeconds * kSecond), c.left) << c.elapsedSeconds;
  }
}

// On one line the dates are -0.75 and 0.5, so 1.25 days or 1800 minutes have passed and 1200
// remain.
TEST(RemainingPause, CountsDaysBeforeTheEpochOnOneLine) {
  // -1.25 is 29 December 1899, 06:00; -0.5 is 30 December 1899, 12:00: 30 hours apart,
  // although the two numbers are 0.75 apart.
  EXPECT_DOUBLE_EQ(RemainingPauseMinutes(3000.0, -1.25, -0.5), 3000.0 - 30 * 60);
}

}  // namespace
