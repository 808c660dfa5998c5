// The work-time and traffic-limit checks of the Filter object: whether the local time lies
// inside a work-time window of the user's policy, and whether the user has reached one of
// its daily, weekly or monthly traffic limits. Both read the policy of the user's group,
// else the default policy, and the current local time from the process clock.
#pragma once

#include <cstdint>

#include "filter/call_context_pool.h"
#include "platform/cstring.h"
#include "platform/ole_date.h"
#include "support/session.h"

// True when one window of the user's policy has today's weekday (0 Monday to 6 Sunday) and
// the local time of day, in seconds, lies strictly between its start and end: a window
// includes neither edge, and one whose end is not after its start never matches (a window
// over midnight is two rows). False when the policy has no windows. Columns are decrypted as
// far as the comparison needs them, on the call's session and cipher. Throws ExceptionDB and
// ExceptionCrypto.
bool IsInWorkTime(CallContext& call, const CString& usid);

// The periods of a traffic limit, as the administration object stores their types
// (LimitsType: Days 1, Week 2, Month 3).
enum class TrafficPeriod { kDay = 0, kWeek = 1, kMonth = 2 };
inline constexpr int kTrafficPeriods = 3;

// Limits per period and direction. A limit is the unsigned 32-bit value the administration
// object stores; 0 is no limit.
struct TrafficLimits {
  uint32_t in[kTrafficPeriods] = {};
  uint32_t out[kTrafficPeriods] = {};
};

// The user's traffic from the start of each period up to now, summed in 64 bits.
struct TrafficSums {
  int64_t in[kTrafficPeriods] = {};
  int64_t out[kTrafficPeriods] = {};
};

// The reason of the first limit reached (the sum is at or past it), testing month (17),
// week (16) and day (15) in that order, incoming before outgoing; 0 when none is.
int32_t TrafficLimitReason(const TrafficLimits& limits, const TrafficSums& sums);

// The limits of the policy of `identity` (a SID text): every row, a later row of a period
// replacing an earlier one; rows of another type are skipped.
TrafficLimits ReadTrafficLimits(CallContext& call, const CString& identity);

// Whether a limit of the period is set, in either direction.
bool HasLimit(const TrafficLimits& limits, TrafficPeriod period);

// The sums of the user text `user` as the traffic rows store it, at the local time `now`, of
// the periods that have a limit (the others read 0); false when the statement gives no row.
bool ReadTrafficSums(CSessionWrapper& session, const CString& user, DATE now, const TrafficLimits& limits,
                     TrafficSums* out);
