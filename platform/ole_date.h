// OLE Automation DATE: days since 1899-12-30 as a double, the fraction being the time of day.
// Before the epoch the integer part counts days back and the fraction still counts forward
// within the day (-1.25 is 1899-12-29 06:00). A DATE carries no time zone: the system keeps
// local times in it, so conversions from and to Unix time go through the local calendar.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using DATE = double;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Years 100 to 9999; milliseconds are ignored, as OLE Automation does. FALSE when out of range.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out);
// Rounds to the nearest second and fills the day of the week. FALSE when out of range.
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* out);

// The hour `date` lies in, as a DATE: minutes, seconds and fractions dropped, never rounded
// up (23:59:59.6 stays at 23:00 of its day). An hour's own DATE, as SystemTimeToVariantTime
// makes it, is in that hour. False when out of range.
bool HourOfDate(DATE date, DATE* hour);

// Unix seconds to the DATE of the same instant in local time; false when out of range.
bool DateFromUnixTime(int64_t seconds, DATE* out);
// A local DATE to Unix seconds (daylight saving as the C library decides); false when invalid.
bool UnixTimeFromDate(DATE date, int64_t* out);

// A DATE as a count of days on one line, so that DATEs compare and subtract in calendar
// order: before the epoch the fraction counts forward in the day, so -1.25 (29 December
// 1899, 06:00) is -0.75 days from the epoch. Values within half a second before the epoch
// count as they are.
double LinearDays(DATE date);

// The current local time, to the second, from the process clock (platform/clock.h).
DATE CurrentLocalDate();
