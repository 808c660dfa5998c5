// The filter status of the installation (settings row Field13 to Field15): changed and read
// through IManager2, a requested Active or Pause aligned with the filter-time windows, and
// every stored change announced to the other processes after its commit.
//
// A change starts from the status as stored, read afresh in the change's own transaction,
// never from the copy the object took at its login: a Stop that another administrator set
// since is what a recompute finds, and keeps.
#include <cmath>

#include "database/settings_readers.h"
#include "database/settings_row.h"
#include "manager/face_method.h"
#include "manager/filter_schedule.h"
#include "support/security.h"

namespace {

constexpr const char16_t* kChangeStatus = u"Ошибка при смене статуса фильтра: ";
// Set in this order after a stored change, so that the other processes read it again.
constexpr const char16_t* kStatusChangedEvents[] = {u"Global\\C1028BEE-5DDA-409c-A8C0-E6E2B97F27E8",
                                                    u"Global\\8F8AF6A9-2D1D-4DCC-A268-347F6634DF04"};
// A pause of this period is one that a recompute leaves as it is.
constexpr double kHeldPause = -1.0;

bool IsStatusFilter(StatusFilter status) { return status >= Disable && status <= Pause; }

}  // namespace

CManager::StatusOutcome CManager::ApplyStatusRequest(StatusFilter status, double period, bool onlyWhileRunning) {
  const DATE now = CurrentLocalDate();
  FilterStatusRow held;
  if (!ReadFilterStatusRow(session_, cipher_, now, &held)) return {StatusChange::kNoSettingsRow};
  // What is held counts from now: its period is what is left of it.
  StatusOutcome outcome{StatusChange::kUnchanged, held.status, held.minutes, now};
  if (onlyWhileRunning && held.status != Active && held.status != Pause) return outcome;
  StatusFilter newStatus = status;
  double newPeriod = period;
  if (period == kRecomputeStatus) {
    if (held.status == Stop || (held.status == Pause && std::fabs(held.minutes - kHeldPause) < 1e-6)) return outcome;
    // A period of whole minutes still to run is kept, and lengthened by the schedule when
    // it ends inside a stretch of the same state; otherwise the schedule decides alone.
    const DATE end = now + std::trunc(held.minutes) / 1440.0;
    if (now < end) {
      newStatus = held.status;
      newPeriod = held.minutes;
    } else {
      newPeriod = kRecomputeStatus;
    }
    ComputeFilterSchedule(ReadFilterTimes(), WeekSecond(now), newStatus, newPeriod);
  } else if ((status == Active || status == Pause) && period >= 0.0) {
    ComputeFilterSchedule(ReadFilterTimes(), WeekSecond(now), newStatus, newPeriod);
  }
  if (newStatus == held.status && newPeriod == held.minutes) return outcome;
  const bool stored = UpdateSettings([&](OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
    row.SetEncryptedInt(newStatus, row.Field13);
    row.SetEncryptedDouble(newPeriod, row.Field14);
    row.SetEncryptedDouble(now, row.Field15);
  });
  if (!stored) return {StatusChange::kNoSettingsRow};
  return {StatusChange::kStored, newStatus, newPeriod, now};
}

void CManager::AdoptFilterStatus(const StatusOutcome& outcome) {
  if (outcome.change == StatusChange::kNoSettingsRow) return;
  settings_.filterStatus = outcome.status;
  settings_.pauseMinutes = outcome.minutes;
  settings_.statusTime = outcome.time;
  settings_.statusTimeValid = true;
  if (outcome.change == StatusChange::kStored) {
    for (const char16_t* name : kStatusChangedEvents) SignalNamedEvent(name);
  }
}

HRESULT CManager::ChangeStatusFilter(StatusFilter status, double period) {
  return RunFaceMethod({kChangeStatus, kChangeStatus, kChangeStatus}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (!IsStatusFilter(status) || !std::isfinite(period)) return E_INVALIDARG;
    session_.BeginTrans();
    const StatusOutcome outcome = ApplyStatusRequest(status, period, false);
    if (outcome.change == StatusChange::kNoSettingsRow) {
      session_.RollbackTrans();
      return NoSettingsRow();
    }
    session_.CommitTrans();
    AdoptFilterStatus(outcome);
    return S_OK;
  });
}

// SQLite shows a statement outside a transaction everything committed before it began, so
// the object's own session reads what other processes stored.
HRESULT CManager::GetStatusFilter(StatusFilter* status, double* period) {
  if (!LoggedIn()) return kNotLoggedIn;
  const HRESULT hr = ReadFilterStatus(status, period, session_, cipher_, eventLog_);
  if (SUCCEEDED(hr)) AdoptFilterStatus({StatusChange::kUnchanged, *status, *period, CurrentLocalDate()});
  return hr;
}
