/*
 * Converts between calendar times, OLE DATE doubles and Unix seconds. A calendar date becomes a
 * day count from 1970-01-01, is shifted to the 1899-12-30 epoch and gets its time of day from
 * ComposeDate; the way back splits the double and reverses these steps. The Unix conversions pass
 * through a SYSTEMTIME in local time, so they share the range checks of the two core functions. A
 * conversion that fails leaves its output untouched.
 */
#include "platform/ole_date.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/clock.h"

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, which puts the leap day at the end of the year and out of the month
  // formula.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is lowered first: -1 gives (-1 - 399) / 400
  // = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: for April
  // (1) it is 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out before the division by 365, or the last day of a leap year would
  // fall into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// This is -25569, so 1970-01-01 is DATE 25569.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
constexpr double kMinDate = -657434.0;              // 0100-01-01
constexpr double kMaxDate = 2958465.9999999999;     // 9999-12-31 23:59:59

bool ValidDay(int64_t y, unsigned m, unsigned d) {
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1u : 0u);
}

// The DATE of the moment `seconds` into the day `days` after the epoch (before it when
// negative): the fraction of the day counts away from the epoch on either side.
DATE ComposeDate(double days, double seconds) {
  const double time = seconds / 86400.0;
  // Six hours into day -1 gives -1 - 0.25 = -1.25.
  return days >= 0 ? days + time : days - time;
}

}  // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out) {
  if (st == nullptr || out == nullptr) return FALSE;
  if (st->wYear < 100 || st->wYear > 9999 || !ValidDay(st->wYear, st->wMonth, st->wDay)) return FALSE;
  if (st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59) return FALSE;
  const int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kEpochDays;
  *out = ComposeDate(static_cast<double>(days), st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond);
  return TRUE;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* out) {
  // NaN compares false with both bounds, so the finite check has to keep it from the integer cast
  // below.
  if (out == nullptr || !std::isfinite(date) || date < kMinDate || date > kMaxDate) return FALSE;
  int64_t days = static_cast<int64_t>(std::trunc(date));
  // Truncation goes toward zero and the sign is dropped: -1.25 splits into day -1 and 0.25, which
  // is 06:00.
  const double fraction = std::fabs(date - std::trunc(date));
  int64_t seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;  // the next calendar day, whichever side of the epoch
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days + kEpochDays, y, m, d);
  // Rounding up in the last second of 9999-12-31 carries into year 10000.
  if (y < 100 || y > 9999) return FALSE;
  out->wYear = static_cast<WORD>(y);
  out->wMonth = static_cast<WORD>(m);
  out->wDay = static_cast<WORD>(d);
  const int64_t unixDays = days + kEpochDays;
  // Adding 7 lifts the negative remainder of days before 1970: day -1 gives (-1 + 7 + 4) % 7 = 3,
  // a Wednesday.
  out->wDayOfWeek = static_cast<WORD>(((unixDays % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  out->wHour = static_cast<WORD>(seconds / 3600);
  out->wMinute = static_cast<WORD>(seconds / 60 % 60);
  out->wSecond = static_cast<WORD>(seconds % 60);
  out->wMilliseconds = 0;
  return TRUE;
}

bool HourOfDate(DATE date, DATE* hour) {
  if (hour == nullptr || !std::isfinite(date) || date < kMinDate || date > kMaxDate) return false;
  const double days = std::trunc(date);
  const double fraction = std::fabs(date - days);
  // Hour h of the day as SystemTimeToVariantTime makes it, and where it begins in the
  // fraction: the boundaries are compared in the form the DATEs of those hours have, so
  // that an hour's own DATE never falls into the hour before.
  const auto at = [&](int h) { return ComposeDate(days, h * 3600.0); };
  const auto begins = [&](int h) { return std::fabs(at(h) - days); };
  // A first estimate that floating-point error can put one hour off; the two loops below settle it
  // against the exact boundaries.
  int h = std::clamp(static_cast<int>(fraction * 24.0), 0, 23);
  while (h < 23 && fraction >= begins(h + 1)) ++h;
  while (h > 0 && fraction < begins(h)) --h;
  *hour = at(h);
  return true;
}

bool DateFromUnixTime(int64_t seconds, DATE* out) {
  if (out == nullptr) return false;
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  SYSTEMTIME st{};
  // Tested before the cast to WORD, which would wrap a year outside its range.
  if (local.tm_year + 1900 < 100 || local.tm_year + 1900 > 9999) return false;
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  // A leap second arrives as 60, which SystemTimeToVariantTime would refuse.
  st.wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  return SystemTimeToVariantTime(&st, out) == TRUE;
}

bool UnixTimeFromDate(DATE date, int64_t* out) {
  SYSTEMTIME st{};
  if (out == nullptr || VariantTimeToSystemTime(date, &st) != TRUE) return false;
  tm local{};
  local.tm_year = st.wYear - 1900;
  local.tm_mon = st.wMonth - 1;
  local.tm_mday = st.wDay;
  local.tm_hour = st.wHour;
  local.tm_min = st.wMinute;
  local.tm_sec = st.wSecond;
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1) && !(st.wYear == 1969 && st.wMonth == 12 && st.wDay == 31)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

double LinearDays(DATE date) {
  constexpr double kHalfSecondInDays = 0.5 / 86400.0;
  // Mirroring a tiny negative value would flip its sign and turn -1e-9 into +1e-9.
  if (date > -kHalfSecondInDays) return date;
  const double c = std::ceil(date);
  return c - (date - c);
}

DATE CurrentLocalDate() {
  // Stays 0, the epoch, if the conversion fails.
  DATE d = 0;
  DateFromUnixTime(clock_source::UnixSeconds(), &d);
  return d;
}
