// Local calendar moments as DATEs, for tests that name the times they store.
#pragma once

#include "platform/ole_date.h"

namespace testing_support {

// The DATE of a local calendar moment; 0.0 for fields out of range.
inline DATE LocalDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  DATE date = 0;
  return SystemTimeToVariantTime(&st, &date) ? date : 0.0;
}

}  // namespace testing_support
