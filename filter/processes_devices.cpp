// The rules of the Filter object that concern every user at once: the process rules and the
// device rules of each user's policy, their application to the devices' access lists (the
// pass of database/device_access.h, which the restrictions object runs too), and the nearest
// standby time of today among the users' policies.
//
// The lists follow the policy lists' rules (filter/policy_info.h): the caller's arrays are
// checked first, and a list that fails writes no element and reports a count of 0.
#include <algorithm>
#include <vector>

#include "database/device_access.h"
#include "database/filter_accessors.h"
#include "database/filter_queries.h"
#include "database/system_lists.h"
#include "filter/filter.h"
#include "filter/log_records.h"
#include "support/com_method.h"
#include "support/sql_helpers.h"

namespace {

using namespace QEB::OLEDB;

// The entries of a database error, a cipher error; a _com_error's text stands alone.
constexpr MethodErrorPrefixes kGetCountAllProcesses{
    u"Ошибка при обращении к БД GetCountAllProcesses: ",
    u"Криптографическая ошибка при обращении к БД GetCountAllProcesses: "};
constexpr MethodErrorPrefixes kGetAllProcesses{u"Ошибка при обращении к БД GetAllProcesses: ",
                                               u"Криптографическая ошибка при обращении к БД GetAllProcesses: "};
constexpr MethodErrorPrefixes kGetCountAllDevices{u"Ошибка при обращении к БД GetCountAllDevices: ",
                                                  u"Криптографическая ошибка при обращении к БД GetCountAllDevices: "};
constexpr MethodErrorPrefixes kGetAllDevices{u"Ошибка при обращении к БД GetAllDevices: ",
                                             u"Криптографическая ошибка при обращении к БД GetAllDevices: "};
// Every entry names the failure after the prefix.
constexpr const char16_t* kStandbyPrefix = u"Ошибка получения времени отключения PC: ";
constexpr const char16_t* kDevicesPrefix = u"Ошибка сохранения списка устройств: ";

// What a device pass left undone, for its entry; empty when it did everything.
CString DevicesNotInForce(const DeviceAccessPass& pass) {
  CString text;
  if (!pass.notApplied.empty()) text += u"не применены: " + DescribeDeviceEntries(pass.notApplied);
  if (!pass.notLifted.empty()) {
    if (!text.IsEmpty()) text += u"; ";
    text += u"не сняты: " + DescribeDeviceEntries(pass.notLifted);
  }
  return text;
}

constexpr const char16_t* kDeviceRulesJoin = u"USysTable35,USysView1 WHERE USysTable35.Field2=USysView1.Field1";

// Today's date at the time of day of `time`, into `out`; false when `time` is no valid date
// or that moment cannot be written as one.
bool TodayAt(const SYSTEMTIME& today, DATE time, DATE* out) {
  SYSTEMTIME at{};
  if (!VariantTimeToSystemTime(time, &at)) return false;
  at.wYear = today.wYear;
  at.wMonth = today.wMonth;
  at.wDay = today.wDay;
  return SystemTimeToVariantTime(&at, out) == TRUE;
}

}  // namespace

HRESULT CFilter::GetCountAllProcesses(ProcessesAccess access, INT* nItemsProcesses, INT* nItemsUsids) {
  if (nItemsProcesses == nullptr || nItemsUsids == nullptr) return E_POINTER;
  return RunComMethod(eventLog_, kGetCountAllProcesses, GetCurrentUserSid(), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    const int32_t processes = CountAllProcesses(access, call->session, call->cipher);
    const int32_t users = GetRecordCount(call->session, u"USysTable10");
    *nItemsProcesses = processes;
    *nItemsUsids = users;
    return S_OK;
  });
}

HRESULT CFilter::GetAllProcesses(ProcessesAccess access, INT* nItemsProcesses, PROCESS* processes, INT* nItemsUsids,
                                 BSTR* usids) {
  if (FAILED(CheckOutArray(nItemsProcesses, processes)) || FAILED(CheckOutArray(nItemsUsids, usids))) {
    return E_POINTER;
  }
  const int capacity = Capacity(nItemsProcesses);
  if (capacity == 0) return S_OK;  // neither count is written, no SID is listed
  const int usidCapacity = Capacity(nItemsUsids);
  *nItemsProcesses = 0;
  if (usidCapacity > 0) *nItemsUsids = 0;
  return RunComMethod(eventLog_, kGetAllProcesses, GetCurrentUserSid(), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    CFieldCipher& cipher = call->cipher;
    OutStrings strings;
    std::vector<PROCESS> pairs;
    {
      OLEDBCryptoRecordSet<CAllProcessesAccessor> rows(&call->session,
                                                       MakeAllProcessesSql(access, cipher).GetString(), &cipher);
      ReadRows(rows, rows.MoveFirst(), capacity, [&] {
        PROCESS p{};
        p.m_userSid = strings.Add(cipher.DecryptStr(rows.sid.value));
        p.m_processName = strings.Add(cipher.DecryptStr(rows.processName.value));
        pairs.push_back(p);
      });
    }
    std::vector<BSTR> users;
    if (usidCapacity > 0) {
      OLEDBCryptoRecordSet<CShortUserAccessor> rows(&call->session, &cipher);
      ReadRows(rows, rows.MoveFirst(), usidCapacity,
               [&] { users.push_back(strings.Add(cipher.DecryptStr(rows.sid.value))); });
    }
    std::copy(pairs.begin(), pairs.end(), processes);
    std::copy(users.begin(), users.end(), usids);
    strings.HandOver();
    *nItemsProcesses = static_cast<INT>(pairs.size());
    if (usidCapacity > 0) *nItemsUsids = static_cast<INT>(users.size());
    return S_OK;
  });
}

HRESULT CFilter::GetCountAllDevices(INT* nItems) {
  if (nItems == nullptr) return E_POINTER;
  return RunComMethod(eventLog_, kGetCountAllDevices, GetCurrentUserSid(), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    *nItems = GetRecordCount(call->session, kDeviceRulesJoin);
    return S_OK;
  });
}

HRESULT CFilter::GetAllDevices(INT* nItems, DEVICE* devices) {
  if (const HRESULT hr = CheckOutArray(nItems, devices); FAILED(hr)) return hr;
  const int capacity = Capacity(nItems);
  *nItems = 0;
  if (capacity == 0) return S_OK;
  return RunComMethod(eventLog_, kGetAllDevices, GetCurrentUserSid(), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    CFieldCipher& cipher = call->cipher;
    OutStrings strings;
    std::vector<DEVICE> reply;
    OLEDBCryptoRecordSet<CAllDevicesAccessor> rows(&call->session, &cipher);
    ReadRows(rows, rows.MoveFirst(), capacity, [&] {
      DEVICE d{};
      d.m_userSid = strings.Add(cipher.DecryptStr(rows.userSid.value));
      d.m_deviceName = strings.Add(cipher.DecryptStr(rows.path.value));
      d.m_access = static_cast<DevicesAccess>(cipher.DecryptValue<int16_t>(rows.access.value));
      reply.push_back(d);
    });
    std::copy(reply.begin(), reply.end(), devices);
    strings.HandOver();
    *nItems = static_cast<INT>(reply.size());
    return S_OK;
  });
}

HRESULT CFilter::UpdateAllDevices() {
  return RunComMethod(eventLog_, {kDevicesPrefix, kDevicesPrefix, kDevicesPrefix}, GetCurrentUserSid(), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    DeviceAccessPass pass;
    UpdateDeviceAccess(call->session, call->cipher, pass);
    // A rule whose device is not there waits for it: the call that meets it still succeeds.
    const CString skipped = DescribeSkippedRules(pass);
    if (!skipped.IsEmpty()) {
      eventLog_.Report(EventLogEntry(skipped, EVENTLOG_WARNING_TYPE, false, GetCurrentUserSid()));
    }
    const CString undone = DevicesNotInForce(pass);
    if (undone.IsEmpty()) return S_OK;
    // The rest is in force; the entries that are not make the call a failure.
    eventLog_.Report(EventLogEntry(kDevicesPrefix + undone, kEventError, false, GetCurrentUserSid()));
    const DeviceAccessFailure& first = pass.notApplied.empty() ? pass.notLifted.front() : pass.notApplied.front();
    return HRESULT_FROM_WIN32(static_cast<LONG>(first.error));
  });
}

HRESULT CFilter::GetNearStandbyPC(EnumStandbyMode* mode, DATE* timeStandby) {
  if (mode == nullptr || timeStandby == nullptr) return E_POINTER;
  return RunComMethod(eventLog_, {kStandbyPrefix, kStandbyPrefix, kStandbyPrefix}, GetCurrentUserSid(), [&] {
    CallContextPool::Lease call = pool_.Acquire();
    CFieldCipher& cipher = call->cipher;
    OLEDBCryptoRecordSet<CPolicyNearStandbyPCAccessor> rows(&call->session, &cipher);
    SYSTEMTIME today{};
    DATE now = 0;
    VariantTimeToSystemTime(CurrentLocalDate(), &today);
    SystemTimeToVariantTime(&today, &now);  // to the second, as the candidates are
    // The earliest time of today still to come, with its row's mode; ties keep the first
    // row met. When none is to come, the first row's mode and 0.0. The first row's time
    // counts also when it is now; a row whose time is no valid date is passed over.
    int32_t bestMode = 0;
    DATE best = 0.0;
    bool first = true;
    for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
      const int32_t rowMode = cipher.DecryptValue<int16_t>(rows.standbyMode.value);
      const DATE time = cipher.DecryptValue<DATE>(rows.standbyTime.value);
      if (first) bestMode = rowMode;
      DATE candidate = 0;
      if (TodayAt(today, time, &candidate) && (first ? now <= candidate : now < candidate) &&
          (best == 0.0 || candidate < best)) {
        bestMode = rowMode;
        best = candidate;
      }
      first = false;
    }
    if (FAILED(rows.StepError())) throw ExceptionDB(rows.StepError());
    *mode = static_cast<EnumStandbyMode>(bestMode);
    *timeStandby = best;
    return S_OK;
  });
}
