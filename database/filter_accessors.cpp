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

// The rows from :EARLY to now split at :LATE and at :DAY into three disjoint ranges, E, L
// and D, so that each row is read once; a period's sums add up the ranges it spans.
#define RANGE(NAME, FROM, TO)                                                                          \
  u"(SELECT " SUM_OF(u"Field4") u" AS I," SUM_OF(u"Field5") u" AS O FROM USysTable27 WHERE Field2=:USER" \
  u" AND Field3>=" FROM u" AND Field3" TO u") AS " NAME
#define TRAFFIC_SUMS_ONCE(EARLY_IN, EARLY_OUT, LATE_IN, LATE_OUT)                                  \
  u"SELECT " EARLY_IN u" AS MonthIn," EARLY_OUT u" AS MonthOut," LATE_IN u" AS WeekIn," LATE_OUT    \
  u" AS WeekOut,D.I AS DayIn,D.O AS DayOut,"                                                       \
  u"(SELECT MIN(Field3) FROM USysTable27 WHERE Field2=:USER AND Field3>:NOW) AS Later FROM "       \
  RANGE(u"E", u":EARLY", u"<:LATE") u"," RANGE(u"L", u":LATE", u"<:DAY") u","                      \
  RANGE(u"D", u":DAY", u"<=:NOW")
#define ALL_IN u"E.I+L.I+D.I"
#define ALL_OUT u"E.O+L.O+D.O"
#define LATE_IN u"L.I+D.I"
#define LATE_OUT u"L.O+D.O"

constexpr const char16_t kTrafficSumsMonthFirst[] = TRAFFIC_SUMS_ONCE(ALL_IN, ALL_OUT, LATE_IN, LATE_OUT);
constexpr const char16_t kTrafficSumsWeekFirst[] = TRAFFIC_SUMS_ONCE(LATE_IN, LATE_OUT, ALL_IN, ALL_OUT);

#undef LATE_OUT
#undef LATE_IN
#undef ALL_OUT
#undef ALL_IN
#undef TRAFFIC_SUMS_ONCE
#undef RANGE
#undef TRAFFIC_SUMS
#undef PERIOD
#undef SUM_OF

}  // namespace

const char16_t* const CLogSumTrafficUserAccessor::kDefaultText = kTrafficSumsSql;
const char16_t* const CLogSumTrafficUserAccessor::kStoredQuery = kTrafficSumsSql;
const char16_t* const CLogSumTrafficUserAccessor::kBoundText = kTrafficSumsBound;

const char16_t* const CLogSumTrafficUserOnceAccessor::kMonthFirstText = kTrafficSumsMonthFirst;
const char16_t* const CLogSumTrafficUserOnceAccessor::kWeekFirstText = kTrafficSumsWeekFirst;
const char16_t* const CLogSumTrafficUserOnceAccessor::kDefaultText = kTrafficSumsMonthFirst;
const char16_t* const CLogSumTrafficUserOnceAccessor::kStoredQuery = kTrafficSumsMonthFirst;
