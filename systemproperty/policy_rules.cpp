// IProccesses and IDevices: a policy's process and device rules, read into the caller's
// buffer and replaced whole from a SAFEARRAY of records. Device rules take effect on the
// device nodes at once (database/device_access.h).
#include <algorithm>

#include "database/device_access.h"
#include "database/system_lists.h"
#include "database/write_checks.h"
#include "platform/event_log.h"
#include "platform/format.h"
#include "systemproperty/system_property.h"

namespace {

constexpr const char16_t* kReadProcessesPrefix = u"Ошибка получения списка процессов: ";
constexpr const char16_t* kSaveProcessesPrefix = u"Ошибка сохранения списка процессов: ";
constexpr const char16_t* kReadDevicesPrefix = u"Ошибка получения списка устройств: ";
constexpr const char16_t* kSaveDevicesPrefix = u"Ошибка сохранения списка устройств: ";
constexpr const char16_t* kRemoveDevicesPrefix = u"Ошибка RemoveAllDevices: ";

// The name of a rule as it is stored: up to its first NUL, at most kMaxRuleNameChars.
CString RuleName(BSTR name) {
  const CString text = BstrTextToNul(name);
  return text.GetLength() > kMaxRuleNameChars ? text.Left(kMaxRuleNameChars) : text;
}

// The array a Put takes, locked for the call: the record description of its elements from
// the type library, and the data.
class LockedRecordArray {
 public:
  LockedRecordArray(SAFEARRAY* array, const RecordDescription& record) : array_(array), record_(record) {
    IRecordInfo* info = nullptr;
    hr_ = GetRecordInfoFromGuids(kBrenvikLib, kBrenvikLib.majorVersion, kBrenvikLib.minorVersion, 0, record.guid,
                                 &info);
    info_ = ComPtr<IRecordInfo>::Adopt(info);
    if (SUCCEEDED(hr_)) hr_ = SafeArrayAccessData(array_, &data_);
    locked_ = SUCCEEDED(hr_);
  }
  ~LockedRecordArray() {
    if (locked_) SafeArrayUnaccessData(array_);
  }
  LockedRecordArray(const LockedRecordArray&) = delete;
  LockedRecordArray& operator=(const LockedRecordArray&) = delete;

  HRESULT hr() const { return hr_; }

  // The first `count` elements; refused (E_INVALIDARG) unless the array is a vector of the
  // record with at least that many.
  template <class Item>
  const Item* Elements(INT count) const {
    VARTYPE vt = VT_EMPTY;
    IRecordInfo* held = nullptr;
    const bool records = SafeArrayGetDim(array_) == 1 && SUCCEEDED(SafeArrayGetVartype(array_, &vt)) &&
                         vt == VT_RECORD && SUCCEEDED(SafeArrayGetRecordInfo(array_, &held));
    const ComPtr<IRecordInfo> elements = ComPtr<IRecordInfo>::Adopt(held);
    if (!records || !info_->IsMatchingType(elements.get()) || SafeArrayGetElemsize(array_) != sizeof(Item)) {
      ThrowWriteRefused(E_INVALIDARG, std::u16string(u"the array is no vector of ") + record_.name + u" records");
    }
    if (static_cast<int64_t>(count) > static_cast<int64_t>(array_->rgsabound[0].cElements)) {
      ThrowWriteRefused(E_INVALIDARG, text::Format(u"the array holds %u records, fewer than the %d named",
                                                   array_->rgsabound[0].cElements, count));
    }
    return static_cast<const Item*>(data_);
  }

 private:
  SAFEARRAY* array_;
  const RecordDescription& record_;
  ComPtr<IRecordInfo> info_;
  void* data_ = nullptr;
  HRESULT hr_ = S_OK;
  bool locked_ = false;
};

template <class Item>
void ClearItem(Item& item) {
  item.m_name = nullptr;
  item.m_access = {};
}

}  // namespace

template <class A, class Item>
HRESULT CSystemProperty::ReadRules(PolicyRules rules, const char16_t* prefix, const GUID& policy, INT* nItems,
                                   Item* items) {
  if (nItems == nullptr || (*nItems > 0 && items == nullptr)) return E_POINTER;
  return Guarded(prefix, EntryText::kAlways, nullptr, [&] {
    OLEDBCryptoRecordSet<A> rows(&session_, SelectPolicyRulesByGuid(rules, policy, cipher_).GetString(), &cipher_);
    INT filled = 0;
    if (*nItems > 0 && rows.MoveFirst()) {
      do {
        Item& item = items[filled];
        // Process rules start from an empty element; device rules are written over the old.
        if (rules == PolicyRules::kProcesses) ClearItem(item);
        const CString name = cipher_.DecryptStr(rows.Field3.value);
        item.m_name = SysAllocStringLen(name.GetString(), static_cast<UINT>(name.GetLength()));
        if (item.m_name == nullptr) throw std::bad_alloc();
        // The stored 2 bytes, sign-extended.
        item.m_access = static_cast<decltype(item.m_access)>(cipher_.DecryptValue<int16_t>(rows.Field4.value));
        ++filled;
      } while (filled < *nItems && rows.MoveNext() == S_OK);
    }
    *nItems = filled;
    return S_OK;
  });
}

template <class A, class Item>
HRESULT CSystemProperty::PutRules(PolicyRules rules, const char16_t* prefix, INT nItems, SAFEARRAY* array,
                                  const GUID& policy) {
  if (array == nullptr) return E_FAIL;
  const bool devices = rules == PolicyRules::kDevices;
  const LockedRecordArray locked(array, devices ? kListDevicesRecord : kListProcessesRecord);
  if (FAILED(locked.hr())) return locked.hr();
  DeviceAccessPass pass;
  Progress progress;
  if (devices) progress.devices = &pass;
  return Guarded(prefix, EntryText::kAlways, &progress, [&] {
    const INT count = std::max<INT>(nItems, 0);
    const Item* items = locked.Elements<Item>(count);
    const int32_t policyId = RequirePolicyId(policy);
    std::vector<CString> names;
    for (INT i = 0; i < count; ++i) names.push_back(RuleName(items[i].m_name));
    // Every rule is checked before any access list is touched.
    if (devices) {
      for (const CString& name : names) RequireDeviceRulePath(name);
    }

    session_.BeginTrans();
    OLEDBCryptoRecordTable<A> record(&session_, &cipher_);
    DeletePolicyRules(record, policyId);
    for (INT i = 0; i < count; ++i) {
      // The low 16 bits, unchecked: the filter service reads what it knows.
      InsertPolicyRule(record, policyId, names[i],
                       static_cast<int16_t>(static_cast<uint32_t>(items[i].m_access) & 0xFFFF));
    }
    // The access lists follow the new rules before the commit: a failure leaves the old rules.
    if (devices) UpdateDeviceAccess(session_, cipher_, pass);
    session_.CommitTrans();
    if (devices) {
      FinishDevicePass(pass);
    } else {
      SignalNamedEvent(kProcessRulesChangedEventName);
    }
    return S_OK;
  });
}

void CSystemProperty::FinishDevicePass(const DeviceAccessPass& pass) {
  SignalNamedEvent(kDeviceRulesChangedEventName);
  const CString entry = DescribeRulesNotInForce(pass);
  // Forced: a rule that is not in force matters whether or not logging is on.
  if (!entry.IsEmpty()) eventLog_.Report(EventLogEntry(entry, EVENTLOG_WARNING_TYPE, true, GetCurrentUserSid()));
}

HRESULT CSystemProperty::CountRules(PolicyRules rules, const char16_t* prefix, const GUID& policy, INT* nItems) {
  if (nItems == nullptr) return E_POINTER;
  return Guarded(prefix, EntryText::kAlways, nullptr, [&] {
    *nItems = CountPolicyRulesByGuid(rules, policy, session_, cipher_);
    return S_OK;
  });
}

HRESULT CSystemProperty::GetCountProcesses(GUID guidPolicy, INT* nItems) {
  return CountRules(PolicyRules::kProcesses, kReadProcessesPrefix, guidPolicy, nItems);
}

HRESULT CSystemProperty::GetProcesses(GUID guidPolicy, INT* nItems, LIST_PROCESSES* processes) {
  return ReadRules<CProcessesAccessor>(PolicyRules::kProcesses, kReadProcessesPrefix, guidPolicy, nItems, processes);
}

HRESULT CSystemProperty::PutProcesses(INT nItems, SAFEARRAY* processes, GUID guidPolicy) {
  return PutRules<CProcessesAccessor, LIST_PROCESSES>(PolicyRules::kProcesses, kSaveProcessesPrefix, nItems,
                                                      processes, guidPolicy);
}

HRESULT CSystemProperty::GetCountDevices(GUID guidPolicy, INT* nItems) {
  return CountRules(PolicyRules::kDevices, kReadDevicesPrefix, guidPolicy, nItems);
}

HRESULT CSystemProperty::GetDevices(GUID guidPolicy, INT* nItems, LIST_DEVICES* devices) {
  return ReadRules<CDevicesAccessor>(PolicyRules::kDevices, kReadDevicesPrefix, guidPolicy, nItems, devices);
}

HRESULT CSystemProperty::PutDevices(INT nItems, SAFEARRAY* devices, GUID guidPolicy) {
  return PutRules<CDevicesAccessor, LIST_DEVICES>(PolicyRules::kDevices, kSaveDevicesPrefix, nItems, devices,
                                                  guidPolicy);
}

HRESULT CSystemProperty::RemoveAllDevices() {
  DeviceAccessPass pass;
  Progress progress;
  progress.devices = &pass;
  return Guarded(kRemoveDevicesPrefix, EntryText::kAlways, &progress, [&] {
    session_.BeginTrans();
    {
      OLEDBCryptoRecordTable<CDevicesAccessor> record(&session_, &cipher_);
      record.Open(u"DELETE FROM USysTable35", false);
    }
    UpdateDeviceAccess(session_, cipher_, pass);
    session_.CommitTrans();
    FinishDevicePass(pass);
    return S_OK;
  });
}
