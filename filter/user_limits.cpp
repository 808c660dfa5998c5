/*
 * Answers whether a user may go on, by the clock or by traffic used, and reports it through two
 * COM methods of CFilter. The work-time check reads the user's windows from the database on each
 * call. The traffic check goes through the TrafficCheckCache of the leased call context: Look
 * first drops what an earlier database state left, then limits and sums come from the cache or are
 * read and kept. The cache is shared by later calls on the same context, so Look must run before
 * anything is taken from it. Database failures are thrown and turned into a result and a log entry
 * by RunComMethod.
 */
#include "filter/user_limits.h"

#include <string>

#include "database/filter_accessors.h"
#include "database/filter_queries.h"
#include "database/policy_limits.h"
#include "database/time_windows.h"
#include "filter/filter.h"
#include "platform/account.h"
#include "support/com_method.h"
#include "support/oledb_ids.h"
#include "support/security.h"

namespace {

// The slot of a stored period type; false for a type no period has.
bool PeriodOfType(int32_t type, int* slot) {
  switch (type) {
    case 1: *slot = static_cast<int>(TrafficPeriod::kDay); return true;
    case 2: *slot = static_cast<int>(TrafficPeriod::kWeek); return true;
    case 3: *slot = static_cast<int>(TrafficPeriod::kMonth); return true;
    default: return false;
  }
}

// The zero test comes first because a sum of 0 would otherwise reach a limit of 0. Widening the
// limit to 64 bits keeps 3000000000 positive in the comparison.
bool Reached(int64_t sum, uint32_t limit) { return limit != 0 && sum >= static_cast<int64_t>(limit); }

}  // namespace

bool IsInWorkTime(CallContext& call, const CString& usid) {
  OLEDBCryptoRecordSet<CWorkTimesAccessor> windows(&call.session, MakeWorkTimesOfUserSql(usid, call.cipher),
                                                   &call.cipher);
  bool more = windows.MoveFirst();
  if (!more) return false;
  SYSTEMTIME now{};
  VariantTimeToSystemTime(CurrentLocalDate(), &now);
  const int32_t seconds = (now.wHour * 60 + now.wMinute) * 60 + now.wSecond;
  // SYSTEMTIME counts from Sunday 0, the rows from Monday 0: Sunday gives (0 + 6) % 7 = 6, Monday
  // (1 + 6) % 7 = 0.
  const int32_t day = (now.wDayOfWeek + 6) % 7;  // Monday 0
  const auto number = [&](const char* text) { return call.numbers.Int(call.cipher, text); };
  for (; more; more = windows.MoveNext() == S_OK) {
    if (number(windows.Field3.value) != day) continue;
    if (seconds <= number(windows.Field4.value)) continue;
    // With both edges excluded, a window of 28800 to 61200 covers 08:00:01 to 16:59:59. An end of
    // 86400 lies past the day's last second, 86399, so such a window runs to midnight.
    if (seconds < number(windows.Field5.value)) return true;
  }
  // The loop ends alike on the last row and on a failed step; without this test a failure would
  // read as being outside work time.
  if (FAILED(windows.StepError())) throw QEB::OLEDB::ExceptionDB(windows.StepError());
  return false;
}

int32_t TrafficLimitReason(const TrafficLimits& limits, const TrafficSums& sums) {
  struct Test {
    TrafficPeriod period;
    int32_t reason;
  };
  // The order decides the answer when several limits are reached: 500 against a month limit of 400
  // and a day limit of 100 gives 17, not 15.
  constexpr Test kOrder[] = {{TrafficPeriod::kMonth, 17}, {TrafficPeriod::kWeek, 16}, {TrafficPeriod::kDay, 15}};
  for (const Test t : kOrder) {
    const int p = static_cast<int>(t.period);
    if (Reached(sums.in[p], limits.in[p]) || Reached(sums.out[p], limits.out[p])) return t.reason;
  }
  return 0;
}

TrafficLimits ReadTrafficLimits(CallContext& call, const CString& identity) {
  TrafficLimits limits;
  OLEDBCryptoRecordSet<CTrafficLimitAccessor> rows(&call.session, MakeTrafficLimitsOfUserSql(identity, call.cipher),
                                                   &call.cipher);
  const auto number = [&](const char* text) { return call.numbers.Int(call.cipher, text); };
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
    int slot = 0;
    // The type is read before the limits, so a row of an unknown type is skipped without its other
    // columns being decrypted.
    if (!PeriodOfType(number(rows.Field3.value), &slot)) continue;
    // The four bytes the administration object stores for an unsigned limit.
    limits.in[slot] = static_cast<uint32_t>(number(rows.Field4.value));
    // The cast wraps modulo 2^32, so -1294967296 becomes 3000000000.
    limits.out[slot] = static_cast<uint32_t>(number(rows.Field5.value));
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  return limits;
}

bool HasLimit(const TrafficLimits& limits, TrafficPeriod period) {
  const int p = static_cast<int>(period);
  return limits.in[p] != 0 || limits.out[p] != 0;
}

namespace {

// Serves twice: it selects the periods the statement sums, and it is kept with the sums to tell
// which of them were really read. The braces fill the fields by position, month first, unlike the
// order of TrafficPeriod.
TrafficSumsWanted WantedOf(const TrafficLimits& limits) {
  return {HasLimit(limits, TrafficPeriod::kMonth), HasLimit(limits, TrafficPeriod::kWeek),
          HasLimit(limits, TrafficPeriod::kDay)};
}

}  // namespace

bool ReadTrafficSums(CSessionWrapper& session, const CString& user, DATE now, const TrafficLimits& limits,
                     ReadSums* out) {
  TrafficPeriods periods;
  if (!MakeTrafficPeriods(now, &periods)) throw QEB::OLEDB::ExceptionDB(E_INVALIDARG);
  // A month of hourly rows is the cost of the check: the periods without a limit are not read.
  const TrafficSumsWanted wanted = WantedOf(limits);
  QEB::OLEDB::OLEDBRecordSet<CLogSumTrafficUserOnceAccessor> row(&session,
                                                                 MakeTrafficSumsOnceSql(user, now, periods, wanted));
  // No row and a failed step both arrive here; only StepError tells them apart. `out` is still
  // untouched in either case.
  if (!row.MoveFirst()) {
    if (FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
    return false;
  }
  constexpr int kMonth = static_cast<int>(TrafficPeriod::kMonth), kWeek = static_cast<int>(TrafficPeriod::kWeek),
                kDay = static_cast<int>(TrafficPeriod::kDay);
  TrafficSums& sums = out->sums;
  // Clearing first leaves 0 in the periods that were not asked for, whose columns are not read
  // below.
  sums = {};
  if (wanted.month) {
    sums.in[kMonth] = row.monthIn.value;
    sums.out[kMonth] = row.monthOut.value;
  }
  if (wanted.week) {
    sums.in[kWeek] = row.weekIn.value;
    sums.out[kWeek] = row.weekOut.value;
  }
  if (wanted.day) {
    sums.in[kDay] = row.dayIn.value;
    sums.out[kDay] = row.dayOut.value;
  }
  out->anyLater = row.later.status != QEB::OLEDB::DBSTATUS_S_ISNULL;
  out->later = out->anyLater ? row.later.value : 0;
  return true;
}

namespace {

bool SameTrafficState(const StateStamp& a, const StateStamp& b) {
  return a.facts == b.facts && a.settings == b.settings && a.traffic == b.traffic;
}

}  // namespace

void TrafficCheckCache::Look(const StateStamp& made, const StateStamp& current) {
  // `made` must match too: if a commit fell between the two stamps, it is unclear which state the
  // kept entries would be joined with. Keeping under the older stamp then makes the next Look
  // clear again. `looked_` stops a default stamp from passing as a match on the first call.
  if (looked_ && SameTrafficState(kept_, current) && SameTrafficState(made, current)) return;
  limits_.clear();
  sums_.clear();
  looked_ = true;
  kept_ = made;
}

const TrafficSums* TrafficCheckCache::Sums(const CString& user, DATE now, const TrafficLimits& limits) const {
  const auto it = sums_.find(user.str());
  if (it == sums_.end()) return nullptr;
  const KeptSums& kept = it->second;
  TrafficPeriods periods;
  // A new day, week or month changes the periods and so ends the reuse. A different set of limited
  // periods does too, since a period not read holds 0 and would pass as unused traffic.
  if (!MakeTrafficPeriods(now, &periods) || !(periods == kept.periods) || !(WantedOf(limits) == kept.wanted)) {
    return nullptr;
  }
  // No row may lie in (readAt, now]; a second short of the next row leaves no doubt about
  // how the statement rounds the moment it is given.
  constexpr DATE kSecond = 1.0 / 86400;
  // Sums read at 12:00 with the next row at 13:00 serve until about 12:59:59. A clock set back
  // before `readAt` needs a new read, as the sums may include rows now ahead of it.
  if (now < kept.readAt || (kept.anyLater && now >= kept.later - kSecond)) return nullptr;
  return &kept.sums;
}

void TrafficCheckCache::KeepSums(const CString& user, DATE now, const TrafficLimits& limits, const ReadSums& read) {
  KeptSums kept;
  if (!MakeTrafficPeriods(now, &kept.periods)) return;
  // A full map is emptied whole, which costs only new reads. Pointers given out by Sums end here.
  if (sums_.size() >= kCapacity) sums_.clear();
  kept.wanted = WantedOf(limits);
  kept.readAt = now;
  kept.anyLater = read.anyLater;
  kept.later = read.later;
  kept.sums = read.sums;
  sums_.insert_or_assign(user.str(), kept);
}

HRESULT CFilter::CheckWorkTimes(BSTR usid, VARIANT_BOOL* pAllow) {
  if (pAllow == nullptr) return E_POINTER;
  constexpr const char16_t* kPrefix = u"Ошибка при проверке рабочего времени пользователя: ";
  CSid entryUser;  // the user the entry names, set by the body
  return RunComMethod(eventLog_, {kPrefix, kPrefix, kPrefix}, entryUser, [&] {
    const CString user = BstrText(usid);
    entryUser = SidFromString(user);
    // The answer is assigned only once the check has returned, so a throw leaves the caller's
    // value as it was.
    CallContextPool::Lease call = pool_.Acquire();
    *pAllow = IsInWorkTime(*call, user) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CFilter::CheckTrafficLimit(BSTR usid, _CHECK_TRAFFIC* pVal) {
  if (pVal == nullptr) return E_POINTER;
  // Set before the body runs, so a failure, an absent limit or a missing sums row all leave the
  // user allowed.
  pVal->bAllow = VARIANT_TRUE;
  pVal->reason = 0;
  constexpr const char16_t* kPrefix = u"Ошибка при проверке ограничения по трафику: ";
  CSid entryUser;  // the user the entry names, set by the body
  return RunComMethod(eventLog_, {kPrefix, kPrefix, kPrefix}, entryUser, [&] {
    // The limits belong to the account the text names; the traffic rows keep the text as the
    // filter service wrote it.
    const CString user = BstrText(usid);
    std::u16string accountSid;
    CString identity = user;
    entryUser = CSid::LocalSystem();
    if (account::SidForAccountName(user.str(), &accountSid)) {
      identity = CString(accountSid);
      entryUser = SidFromString(identity);
    }
    CallContextPool::Lease call = pool_.Acquire();
    CheckSnapshot snapshot(*call, services_.databaseChanges);
    TrafficCheckCache& cache = call->traffic;
    cache.Look(snapshot.made, snapshot.current);
    // The reference points into the cache and stays good to the end of the call, because KeepSums
    // changes only the map of sums.
    const TrafficLimits& limits = cache.Limits(identity, [&] {
      snapshot.Read();
      return ReadTrafficLimits(*call, identity);
    });
    // Without a limit nothing can be reached, whatever the sums.
    if (!HasLimit(limits, TrafficPeriod::kMonth) && !HasLimit(limits, TrafficPeriod::kWeek) &&
        !HasLimit(limits, TrafficPeriod::kDay)) {
      return S_OK;
    }
    // Taken once, so that the lookup, the statement and the kept entry all speak of the same
    // moment.
    const DATE now = CurrentLocalDate();
    const TrafficSums* sums = cache.Sums(user, now, limits);
    // Declared outside the branch because `sums` may point into it afterwards.
    ReadSums read;
    if (sums == nullptr) {
      snapshot.Read();
      if (!ReadTrafficSums(call->session, user, now, limits, &read)) return S_OK;
      cache.KeepSums(user, now, limits, read);
      sums = &read.sums;
    }
    if (const int32_t reason = TrafficLimitReason(limits, *sums); reason != 0) {
      pVal->reason = reason;
      pVal->bAllow = VARIANT_FALSE;
    }
    return S_OK;
  });
}
