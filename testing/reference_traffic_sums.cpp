/*
 * Fills the bound statement's period starts, end and user, falling back to the unbound default
 * text when no periods can be computed for the moment given.
 */
#include "testing/reference_traffic_sums.h"

#include "database/filter_accessors.h"
#include "database/statistics.h"
#include "support/string_helpers.h"

namespace {

CString Bound(DATE date) { return DoubleToStr(date, 17); }

}  // namespace

SqlText MakeTrafficSumsSql(const CString& user, DATE now, bool nowIsValid, TrafficSumsWanted wanted) {
  TrafficPeriods periods;
  if (!nowIsValid || !MakeTrafficPeriods(now, &periods)) return SqlText{CLogSumTrafficUserAccessor::kDefaultText, {}};
  SqlText statement{CLogSumTrafficUserAccessor::kBoundText, {}};
  // DATE counts days, so this start lies one day past :NOW and no row can fall between them.
  const DATE none = now + 1.0;  // a start after now: an empty range
  return statement.Bind(":MONTH", Bound(wanted.month ? periods.month : none))
      .Bind(":WEEK", Bound(wanted.week ? periods.week : none))
      .Bind(":DAY", Bound(wanted.day ? periods.day : none))
      .Bind(":NOW", Bound(now))
      .Bind(":USER", user.Left(kMaxTrafficUserChars));
}
