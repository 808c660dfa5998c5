#include "database/filter_accessors.h"

namespace {

// Sums in 64 bits; no rows sum to 0.
#define SUM_OF(COLUMN) u"IFNULL(SUM(" COLUMN u"),0)"
#define PERIOD(IN, OUT, START)                                                                        \
  u"(SELECT " SUM_OF(u"Field4") u" AS " IN u"," SUM_OF(u"Field5") u" AS " OUT                        \
  u" FROM USysTable27 WHERE Field2=:USER AND Field3 BETWEEN " START u" AND ?NOW)"

// The user is bound (:USER); ?MONTH, ?WEEK, ?DAY and ?NOW stand for the period starts and the
// current time, which MakeTrafficSumsSql turns into bound parameters (left as they are, they
// make a statement that does not prepare).
constexpr const char16_t kTrafficSumsSql[] =
    u"SELECT DISTINCT M.MonthIn,M.MonthOut,W.WeekIn,W.WeekOut,D.DayIn,D.DayOut FROM "
    PERIOD(u"MonthIn", u"MonthOut", u"?MONTH") u" AS M," PERIOD(u"WeekIn", u"WeekOut", u"?WEEK") u" AS W,"
    PERIOD(u"DayIn", u"DayOut", u"?DAY") u" AS D";

}  // namespace

const char16_t* const CLogSumTrafficUserAccessor::kDefaultText = kTrafficSumsSql;
const char16_t* const CLogSumTrafficUserAccessor::kStoredQuery = kTrafficSumsSql;
