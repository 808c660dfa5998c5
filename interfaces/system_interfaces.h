// The interfaces and records of the SystemProperty coclass, as the type library lays them
// out: the Windows restriction switches of a policy and their synchronisation with the users'
// registry hives (ISystemProperty, dual), and the process and device rules of a policy
// (IProccesses, IDevices; the first name is spelled as the interface is). The named events
// by which the other processes of the product learn of changed rules are here too.
#pragma once

#include <cstddef>

#include "interfaces/enumerations.h"
#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dispatch_table.h"
#include "platform/record_info.h"
#include "platform/safearray.h"

// One rule of a policy: a process name, or a device path, and its access.
struct LIST_PROCESSES {
  INT fake_param;  // neither read nor written by the module
  ProcessesAccess m_access;
  BSTR m_name;
};
struct LIST_DEVICES {
  INT fake_param;
  DevicesAccess m_access;
  BSTR m_name;
};

// Set after a policy's process rules were replaced.
inline constexpr const char16_t* kProcessRulesChangedEventName = u"Global\\011036B8-7A34-4435-AAD9-9D9D02278108";
// Set after the device rules changed, so that the filter service applies them too (its
// IFilter2::UpdateAllDevices); made here.
inline constexpr const char16_t* kDeviceRulesChangedEventName = u"Global\\0A1C1274-B4C6-44CB-90F0-0ECBE95C79C6";

struct ISystemProperty : IDispatch {
  // A restriction switch of the policy, on only for VARIANT_TRUE, and its registry values in
  // the hives of the policy's users.
  virtual HRESULT BlockTaskManager(GUID guidPolicy, VARIANT_BOOL bDisable) = 0;
  virtual HRESULT BlockRegistryEditor(GUID guidPolicy, VARIANT_BOOL bDisable) = 0;
  virtual HRESULT BlockControlPanel(GUID guidPolicy, VARIANT_BOOL bDisable) = 0;
  virtual HRESULT BlockRunProgram(GUID guidPolicy, VARIANT_BOOL bDisable) = 0;
  virtual HRESULT BlockStartSearch(GUID guidPolicy, VARIANT_BOOL bDisable) = 0;
  virtual HRESULT BlockNetwork(GUID guidPolicy, VARIANT_BOOL bDisable) = 0;
  // The stored switch; E_INVALIDARG when the policy has no restrictions row.
  virtual HRESULT GetBlockTaskManager(GUID guidPolicy, VARIANT_BOOL* bDisable) = 0;
  virtual HRESULT GetBlockRegistryEditor(GUID guidPolicy, VARIANT_BOOL* bDisable) = 0;
  virtual HRESULT GetBlockControlPanel(GUID guidPolicy, VARIANT_BOOL* bDisable) = 0;
  virtual HRESULT GetBlockRunProgram(GUID guidPolicy, VARIANT_BOOL* bDisable) = 0;
  virtual HRESULT GetBlockStartSearch(GUID guidPolicy, VARIANT_BOOL* bDisable) = 0;
  virtual HRESULT GetBlockNetwork(GUID guidPolicy, VARIANT_BOOL* bDisable) = 0;
  virtual HRESULT SynchronizeToRegistry(GUID guidPolicy) = 0;
  virtual HRESULT SynchronizeUserToRegistry(BSTR usid) = 0;
  virtual HRESULT SynchronizeAllUserToRegistry() = 0;
  virtual HRESULT UnblockAll() = 0;

 protected:
  ~ISystemProperty() = default;
};

// Arrays: the caller's buffer with its capacity in nItems, which returns the number filled;
// a Put takes a SAFEARRAY of the records and uses its first nItems elements.
struct IProccesses : IUnknown {
  virtual HRESULT GetCountProcesses(GUID guidPolicy, INT* nItems) = 0;
  virtual HRESULT GetProcesses(GUID guidPolicy, INT* nItems, LIST_PROCESSES* processes) = 0;
  virtual HRESULT PutProcesses(INT nItems, SAFEARRAY* processes, GUID guidPolicy) = 0;

 protected:
  ~IProccesses() = default;
};

struct IDevices : IUnknown {
  virtual HRESULT GetCountDevices(GUID guidPolicy, INT* nItems) = 0;
  virtual HRESULT GetDevices(GUID guidPolicy, INT* nItems, LIST_DEVICES* devices) = 0;
  virtual HRESULT PutDevices(INT nItems, SAFEARRAY* devices, GUID guidPolicy) = 0;
  virtual HRESULT RemoveAllDevices() = 0;

 protected:
  ~IDevices() = default;
};

// The record descriptions of the type library "BrenvikLib" 1.0, for the arrays of records.
inline constexpr RecordField kListProcessesFields[] = {
    {u"fake_param", VT_INT, offsetof(LIST_PROCESSES, fake_param)},
    {u"m_access", VT_I4, offsetof(LIST_PROCESSES, m_access)},
    {u"m_name", VT_BSTR, offsetof(LIST_PROCESSES, m_name)},
};
inline constexpr RecordField kListDevicesFields[] = {
    {u"fake_param", VT_INT, offsetof(LIST_DEVICES, fake_param)},
    {u"m_access", VT_I4, offsetof(LIST_DEVICES, m_access)},
    {u"m_name", VT_BSTR, offsetof(LIST_DEVICES, m_name)},
};
inline constexpr RecordDescription kListProcessesRecord{GUID_LIST_PROCESSES, u"LIST_PROCESSES",
                                                        sizeof(LIST_PROCESSES), kListProcessesFields};
inline constexpr RecordDescription kListDevicesRecord{GUID_LIST_DEVICES, u"LIST_DEVICES", sizeof(LIST_DEVICES),
                                                      kListDevicesFields};
inline constexpr const RecordDescription* kBrenvikLibRecords[] = {&kListProcessesRecord, &kListDevicesRecord};
inline constexpr TypeLibraryDescription kBrenvikLib{LIBID_BrenvikLib, 1, 0, kBrenvikLibRecords};

// The IDispatch table of ISystemProperty: the sixteen methods with the DISPIDs of their slots.
namespace system_dispatch {
using Setter = HRESULT (ISystemProperty::*)(GUID, VARIANT_BOOL);
using Getter = HRESULT (ISystemProperty::*)(GUID, VARIANT_BOOL*);
template <Setter M>
HRESULT Set(void* face, DispatchCall& call) {
  return (static_cast<ISystemProperty*>(face)->*M)(call.Guid(0), call.Bool(1));
}
template <Getter M>
HRESULT Get(void* face, DispatchCall& call) {
  return (static_cast<ISystemProperty*>(face)->*M)(call.Guid(0), call.OutBool(1));
}
inline constexpr DispatchParam kSetParams[] = {{VT_RECORD, ParamKind::In, &kGuidRecord}, {VT_BOOL}};
inline constexpr DispatchParam kGetParams[] = {{VT_RECORD, ParamKind::In, &kGuidRecord},
                                               {VT_BOOL, ParamKind::RetVal}};
inline constexpr DispatchParam kPolicyParams[] = {{VT_RECORD, ParamKind::In, &kGuidRecord}};
inline constexpr DispatchParam kUserParams[] = {{VT_BSTR}};
}  // namespace system_dispatch

inline const DispatchMember kSystemPropertyMembers[] = {
    {u"BlockTaskManager", 0x60020000, DISPATCH_METHOD, system_dispatch::kSetParams,
     system_dispatch::Set<&ISystemProperty::BlockTaskManager>},
    {u"BlockRegistryEditor", 0x60020001, DISPATCH_METHOD, system_dispatch::kSetParams,
     system_dispatch::Set<&ISystemProperty::BlockRegistryEditor>},
    {u"BlockControlPanel", 0x60020002, DISPATCH_METHOD, system_dispatch::kSetParams,
     system_dispatch::Set<&ISystemProperty::BlockControlPanel>},
    {u"BlockRunProgram", 0x60020003, DISPATCH_METHOD, system_dispatch::kSetParams,
     system_dispatch::Set<&ISystemProperty::BlockRunProgram>},
    {u"BlockStartSearch", 0x60020004, DISPATCH_METHOD, system_dispatch::kSetParams,
     system_dispatch::Set<&ISystemProperty::BlockStartSearch>},
    {u"BlockNetwork", 0x60020005, DISPATCH_METHOD, system_dispatch::kSetParams,
     system_dispatch::Set<&ISystemProperty::BlockNetwork>},
    {u"GetBlockTaskManager", 0x60020006, DISPATCH_METHOD, system_dispatch::kGetParams,
     system_dispatch::Get<&ISystemProperty::GetBlockTaskManager>},
    {u"GetBlockRegistryEditor", 0x60020007, DISPATCH_METHOD, system_dispatch::kGetParams,
     system_dispatch::Get<&ISystemProperty::GetBlockRegistryEditor>},
    {u"GetBlockControlPanel", 0x60020008, DISPATCH_METHOD, system_dispatch::kGetParams,
     system_dispatch::Get<&ISystemProperty::GetBlockControlPanel>},
    {u"GetBlockRunProgram", 0x60020009, DISPATCH_METHOD, system_dispatch::kGetParams,
     system_dispatch::Get<&ISystemProperty::GetBlockRunProgram>},
    {u"GetBlockStartSearch", 0x6002000A, DISPATCH_METHOD, system_dispatch::kGetParams,
     system_dispatch::Get<&ISystemProperty::GetBlockStartSearch>},
    {u"GetBlockNetwork", 0x6002000B, DISPATCH_METHOD, system_dispatch::kGetParams,
     system_dispatch::Get<&ISystemProperty::GetBlockNetwork>},
    {u"SynchronizeToRegistry", 0x6002000C, DISPATCH_METHOD, system_dispatch::kPolicyParams,
     [](void* face, DispatchCall& call) {
       return static_cast<ISystemProperty*>(face)->SynchronizeToRegistry(call.Guid(0));
     }},
    {u"SynchronizeUserToRegistry", 0x6002000D, DISPATCH_METHOD, system_dispatch::kUserParams,
     [](void* face, DispatchCall& call) {
       return static_cast<ISystemProperty*>(face)->SynchronizeUserToRegistry(call.Bstr(0));
     }},
    {u"SynchronizeAllUserToRegistry", 0x6002000E, DISPATCH_METHOD, {},
     [](void* face, DispatchCall&) { return static_cast<ISystemProperty*>(face)->SynchronizeAllUserToRegistry(); }},
    {u"UnblockAll", 0x6002000F, DISPATCH_METHOD, {},
     [](void* face, DispatchCall&) { return static_cast<ISystemProperty*>(face)->UnblockAll(); }},
};
inline const DispatchTable kSystemPropertyDispatch{kSystemPropertyMembers};
