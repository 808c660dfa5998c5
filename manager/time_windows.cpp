// The weekly time windows: the work times of the current policy (IWorkTimes, also reached
// from a group) and the filter times of the installation (IFilterTimes), and the two
// replacements that the faces and the database initialisation share.
#include <vector>

#include "database/time_windows.h"
#include "manager/face_method.h"
#include "manager/filter_schedule.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

constexpr const char16_t* kCountWorkTimes = u"Получение длины списка временных интервалов для группы №?: ";
constexpr const char16_t* kGetWorkTimes = u"Получение временного интервала для группы №?: ";
constexpr const char16_t* kSetWorkTimes = u"Установка временного интервала для группы №?: ";
constexpr const char16_t* kCountFilterTimes = u"Получение длины списка временных интервалов ";
constexpr const char16_t* kGetFilterTimes = u"Получение временного интервала ";
constexpr const char16_t* kSetFilterTimes = u"Установка временного интервала ";

// A window lies within one day of the week: 0 to 6, from 0 to 86400 seconds, its start
// before its end. What is refused is never stored, so that what the checks read is a week.
// A count of 0 or less names no window: the list is emptied.
bool ValidWindows(INT count, const WORKTIME* times) {
  if (count > 0 && times == nullptr) return false;
  for (INT i = 0; i < count; ++i) {
    const WORKTIME& w = times[i];
    if (w.m_dayOfWeek < 0 || w.m_dayOfWeek > 6 || w.m_timeFrom < 0 || w.m_timeFrom >= w.m_timeTo ||
        w.m_timeTo > 86400) {
      return false;
    }
  }
  return true;
}

// Copies at most `capacity` windows of the set's rows, in the order they come; `read` takes
// one window from the current row.
template <class Set, class Read>
std::vector<WORKTIME> ReadWindows(Set& rows, bool first, INT capacity, Read&& read) {
  std::vector<WORKTIME> windows;
  for (bool row = first; row && static_cast<INT>(windows.size()) < capacity; row = rows.MoveNext() == S_OK) {
    windows.push_back(read(rows));
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  return windows;
}

// Hands the windows to the caller: the count filled, the records into its array.
HRESULT GiveWindows(const std::vector<WORKTIME>& windows, INT* count, WORKTIME* times) {
  for (size_t i = 0; i < windows.size(); ++i) times[i] = windows[i];
  *count = static_cast<INT>(windows.size());
  return S_OK;
}

}  // namespace

void CManager::ReplaceWorkTimes(int32_t policyId, INT count, const WORKTIME* times) {
  OLEDBCryptoRecordTable<CWorkTimesAccessor> rows(&session_, &cipher_);
  DeletePolicyWorkTimes(rows, policyId);
  rows.OpenDefault();
  for (INT i = 0; i < count; ++i) {
    rows.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    InsertWorkTime(SetWorkTimeValues(rows, policyId, times[i].m_timeFrom, times[i].m_timeTo, times[i].m_dayOfWeek));
  }
}

void CManager::ReplaceFilterTimes(INT count, const WORKTIME* times) {
  session_.BeginTrans();
  OLEDBCryptoRecordTable<CFilterTimesAccessor> rows(&session_, &cipher_);
  rows.Open(u"DELETE FROM USysTable25", false);
  rows.OpenDefault();
  for (INT i = 0; i < count; ++i) {
    rows.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    rows.SetEncryptedInt(times[i].m_timeFrom, rows.Field3);
    rows.SetEncryptedInt(times[i].m_timeTo, rows.Field4);
    rows.SetEncryptedInt(times[i].m_dayOfWeek, rows.Field2);
    InsertFilterTime(rows);
  }
  session_.CommitTrans();
}

std::vector<WORKTIME> CManager::ReadFilterTimes(INT capacity) {
  OLEDBCryptoRecordSet<CFilterTimesAccessor> rows(&session_, &cipher_);
  return ReadWindows(rows, rows.MoveFirst(), capacity, [&](CFilterTimesAccessor& r) {
    return WORKTIME{cipher_.DecryptValue<int32_t>(r.Field2.value), cipher_.DecryptValue<int32_t>(r.Field3.value),
                    cipher_.DecryptValue<int32_t>(r.Field4.value)};
  });
}

// The work times' entries name the current group.
HRESULT CManager::WorkTimesCount(INT* out) {
  if (out == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod(
      {kCountWorkTimes, kCountWorkTimes, kCountWorkTimes}, OnFailure::kNothing,
      [&] {
        *out = GetRecordCount(session_, u"USysTable2 WHERE Field2=" + IntToDecimalStr(CurrentPolicyId()));
        return S_OK;
      },
      IntToDecimalStr(group_.groupId));
}

HRESULT CManager::WorkTimesGet(INT* count, WORKTIME* times) {
  if (count == nullptr || (*count > 0 && times == nullptr)) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod(
      {kGetWorkTimes, kGetWorkTimes, kGetWorkTimes}, OnFailure::kNothing,
      [&] {
        OLEDBCryptoRecordSet<CWorkTimesAccessor> rows(&session_, false, &cipher_);
        const bool first = rows.Requery(CurrentPolicyId());
        return GiveWindows(ReadWindows(rows, first, *count,
                                       [&](CWorkTimesAccessor& r) {
                                         return WORKTIME{cipher_.DecryptValue<int32_t>(r.Field3.value),
                                                         cipher_.DecryptValue<int32_t>(r.Field4.value),
                                                         cipher_.DecryptValue<int32_t>(r.Field5.value)};
                                       }),
                           count, times);
      },
      IntToDecimalStr(group_.groupId));
}

HRESULT CManager::WorkTimesSet(INT count, WORKTIME* times) {
  return RunFaceMethod(
      {kSetWorkTimes, kSetWorkTimes, kSetWorkTimes}, OnFailure::kRollBack,
      [&]() -> HRESULT {
        if (!ValidWindows(count, times)) return E_INVALIDARG;
        // Windows of no stored policy would reach no user.
        if (FAILED(RequireStoredPolicy())) return E_FAIL;
        session_.BeginTrans();
        ReplaceWorkTimes(CurrentPolicyId(), count, times);
        session_.CommitTrans();
        return S_OK;
      },
      IntToDecimalStr(group_.groupId));
}

HRESULT CManager::FilterTimesCount(INT* out) {
  if (out == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kCountFilterTimes, kCountFilterTimes, kCountFilterTimes}, OnFailure::kNothing, [&] {
    *out = GetRecordCount(session_, u"USysTable25");
    return S_OK;
  });
}

HRESULT CManager::FilterTimesGet(INT* count, WORKTIME* times) {
  if (count == nullptr || (*count > 0 && times == nullptr)) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kGetFilterTimes, kGetFilterTimes, kGetFilterTimes}, OnFailure::kNothing,
                       [&] { return GiveWindows(ReadFilterTimes(*count), count, times); });
}

// The windows and the status they lead to are stored together: a recompute that fails
// leaves the old windows.
HRESULT CManager::FilterTimesSet(INT count, WORKTIME* times) {
  return RunFaceMethod({kSetFilterTimes, kSetFilterTimes, kSetFilterTimes}, OnFailure::kRollBack,
                       [&]() -> HRESULT {
                         if (!ValidWindows(count, times)) return E_INVALIDARG;
                         session_.BeginTrans();
                         ReplaceFilterTimes(count, times);
                         const StatusOutcome outcome = ApplyStatusRequest(Active, kRecomputeStatus, true);
                         session_.CommitTrans();
                         AdoptFilterStatus(outcome);
                         return S_OK;
                       });
}

HRESULT CManager::get_FilterTimes(IFilterTimes** ppFilterTimes) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return HandOut<IFilterTimes>(this, ppFilterTimes); });
}
