#include "database/filter_accessors.h"

namespace {

// Sums in 64 bits; no rows sum to 0.
#define SUM_OF(COLUMN) u"IFNULL(SUM(" COLUMN u"),0)"
#define PERIOD(IN, OUT, START, NOW)                                                                   \
  u"(SELECT " SUM_OF(u"Field4") u" AS " IN u"," SUM_OF(u"Field5") u" AS " OUT                        \
  u" FROM USysTable27 WHERE Field2=:USER AND Field3 BETWEEN " START u" AND " NOW u")"
#define TRAFFIC_SUMS(MONTH, WEEK, DAY, NOW)                                                        \
  u"SELECT DISTINCT M.MonthIn,M.MonthOut,W.WeekIn,W.WeekOut,D.DayIn,D.DayOut FROM "               \
  PERIOD(u"MonthIn", u"MonthOut", MONTH, NOW) u" AS M," PERIOD(u"WeekIn", u"WeekOut", WEEK, NOW)   \
  u" AS W," PERIOD(u"DayIn", u"DayOut", DAY, NOW) u" AS D"

// The user is bound (:USER); ?MONTH, ?WEEK, ?DAY and ?NOW stand for the period starts and the
// current time, still to be filled in (left as they are, the statement does not prepare).
constexpr const char16_t kTrafficSumsSql[] = TRAFFIC_SUMS(u"?MONTH", u"?WEEK", u"?DAY", u"?NOW");
constexpr const char16_t kTrafficSumsBound[] = TRAFFIC_SUMS(u":MONTH", u":WEEK", u":DAY", u":NOW");

#undef TRAFFIC_SUMS
#undef PERIOD
#undef SUM_OF

}  // namespace

const char16_t* const CLogSumTrafficUserAccessor::kDefaultText = kTrafficSumsSql;
const char16_t* const CLogSumTrafficUserAccessor::kStoredQuery = kTrafficSumsSql;
const char16_t* const CLogSumTrafficUserAccessor::kBoundText = kTrafficSumsBound;
