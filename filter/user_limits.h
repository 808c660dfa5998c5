// The work-time and traffic-limit checks of the Filter object: whether the local time lies
// inside a work-time window of the user's policy, and whether the user has reached one of
// its daily, weekly or monthly traffic limits. Both read the policy of the user's group,
// else the default policy, and the current local time from the process clock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "database/database_changes.h"
#include "database/filter_queries.h"
#include "platform/cstring.h"
#include "platform/ole_date.h"
#include "support/session.h"

struct CallContext;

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
// the periods that have a limit (the others read 0), and the first hour stored after `now`
// in `later` (none when there is none).
struct ReadSums {
  TrafficSums sums;
  bool anyLater = false;
  DATE later = 0;
};
// False when the statement gives no row. Throws ExceptionDB, also for a `now` that is not a
// valid date.
bool ReadTrafficSums(CSessionWrapper& session, const CString& user, DATE now, const TrafficLimits& limits,
                     ReadSums* out);

// What the traffic checks of one call context keep for one state of the database: the
// limits of each identity and the sums of each user text. Kept sums serve a later moment of
// the same day while no row lies between the two moments. Used by one thread at a time.
class TrafficCheckCache {
 public:
  // Forgets everything when what it rests on (policies, settings, traffic) moved on: the
  // generations of `current`, read after the call's look, differ from those it was kept
  // under. What is kept from now on is kept under `made`, read before that look.
  void Look(const StateStamp& made, const StateStamp& current);

  // The kept limits of `identity`, else those `read` gives, kept. Passes on what `read` throws.
  template <class Read>
  const TrafficLimits& Limits(const CString& identity, Read&& read) {
    if (const auto it = limits_.find(identity.str()); it != limits_.end()) return it->second;
    if (limits_.size() >= kCapacity) limits_.clear();
    return limits_.emplace(identity.str(), read()).first->second;
  }

  // The kept sums of `user` when they hold at `now` for the periods `limits` compares.
  const TrafficSums* Sums(const CString& user, DATE now, const TrafficLimits& limits) const;
  void KeepSums(const CString& user, DATE now, const TrafficLimits& limits, const ReadSums& read);

 private:
  static constexpr size_t kCapacity = 4096;
  struct KeptSums {
    TrafficPeriods periods;  // of the moment they were read at
    TrafficSumsWanted wanted;
    DATE readAt = 0;
    bool anyLater = false;
    DATE later = 0;
    TrafficSums sums;
  };

  bool looked_ = false;
  StateStamp kept_;
  std::unordered_map<std::u16string, TrafficLimits> limits_;
  std::unordered_map<std::u16string, KeptSums> sums_;
};
