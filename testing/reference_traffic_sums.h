// The traffic sums as three aggregates over the user's rows, one per period, kept beside the
// production statement (which reads each row once) for the test that holds the two alike.
#pragma once

#include "database/filter_queries.h"
#include "platform/cstring.h"
#include "platform/ole_date.h"

// The user's traffic from each period start to `now`, bounds included
// (CLogSumTrafficUserAccessor), `user` and the bounds bound. For a `now` that is not valid the
// statement comes with nothing filled in, and running it fails. A period left out gets an
// empty range, and its sums read 0.
SqlText MakeTrafficSumsSql(const CString& user, DATE now, bool nowIsValid = true, TrafficSumsWanted wanted = {});
