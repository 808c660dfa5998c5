// CSystemProperty, the SystemProperty coclass: the administration program keeps with it, per
// policy, six Windows restriction switches (ISystemProperty), process rules (IProccesses) and
// device rules (IDevices). The switches are written into the registry hives of the users a
// policy reaches; device rules become entries in the access lists of device nodes
// (database/device_access.h); process rules are enforced by the filter service, which the
// object signals after a change.
//
// The users a policy reaches are the users of the groups that have it or, for the default
// policy when no group has it, every loaded user hive.
//
// The coclass is "Both": calls may come on any thread at once. Each method holds the
// object's lock for its whole run, since all of them share its cipher and its one session
// (and that session's transaction depth), opened at construction. Every method answers an
// HRESULT and writes at most one error entry under "Divivoze"; nothing escapes.
#pragma once

#include <mutex>
#include <vector>

#include "categoryclient/object_services.h"
#include "interfaces/system_interfaces.h"
#include "support/com_method.h"
#include "support/event_log_writer.h"
#include "support/field_cipher.h"
#include "support/session.h"

struct DeviceAccessPass;
enum class PolicyRules;
enum class RestrictionSwitch : int;

class CSystemProperty : public IDispatchImpl<ISystemProperty, kSystemPropertyDispatch>,
                        public IProccesses,
                        public IDevices {
 public:
  // Of the process's objects the object keeps the database settings, which outlive it.
  explicit CSystemProperty(const ObjectServices& services);
  CSystemProperty(const CSystemProperty&) = delete;
  CSystemProperty& operator=(const CSystemProperty&) = delete;

  // The object model (platform/com_object.h).
  void* InterfaceFor(REFIID riid);
  HRESULT FinalConstruct();
  void FinalRelease();

  // ISystemProperty.
  HRESULT BlockTaskManager(GUID guidPolicy, VARIANT_BOOL bDisable) override;
  HRESULT BlockRegistryEditor(GUID guidPolicy, VARIANT_BOOL bDisable) override;
  HRESULT BlockControlPanel(GUID guidPolicy, VARIANT_BOOL bDisable) override;
  HRESULT BlockRunProgram(GUID guidPolicy, VARIANT_BOOL bDisable) override;
  HRESULT BlockStartSearch(GUID guidPolicy, VARIANT_BOOL bDisable) override;
  HRESULT BlockNetwork(GUID guidPolicy, VARIANT_BOOL bDisable) override;
  HRESULT GetBlockTaskManager(GUID guidPolicy, VARIANT_BOOL* bDisable) override;
  HRESULT GetBlockRegistryEditor(GUID guidPolicy, VARIANT_BOOL* bDisable) override;
  HRESULT GetBlockControlPanel(GUID guidPolicy, VARIANT_BOOL* bDisable) override;
  HRESULT GetBlockRunProgram(GUID guidPolicy, VARIANT_BOOL* bDisable) override;
  HRESULT GetBlockStartSearch(GUID guidPolicy, VARIANT_BOOL* bDisable) override;
  HRESULT GetBlockNetwork(GUID guidPolicy, VARIANT_BOOL* bDisable) override;
  HRESULT SynchronizeToRegistry(GUID guidPolicy) override;
  HRESULT SynchronizeUserToRegistry(BSTR usid) override;
  HRESULT SynchronizeAllUserToRegistry() override;
  HRESULT UnblockAll() override;

  // IProccesses.
  HRESULT GetCountProcesses(GUID guidPolicy, INT* nItems) override;
  HRESULT GetProcesses(GUID guidPolicy, INT* nItems, LIST_PROCESSES* processes) override;
  HRESULT PutProcesses(INT nItems, SAFEARRAY* processes, GUID guidPolicy) override;

  // IDevices.
  HRESULT GetCountDevices(GUID guidPolicy, INT* nItems) override;
  HRESULT GetDevices(GUID guidPolicy, INT* nItems, LIST_DEVICES* devices) override;
  HRESULT PutDevices(INT nItems, SAFEARRAY* devices, GUID guidPolicy) override;
  HRESULT RemoveAllDevices() override;

 protected:
  ~CSystemProperty() = default;

 private:
  // How a method's error entry is made of its prefix and the exception's text.
  enum class EntryText {
    kComErrorOnly,  // the prefix alone for database and cipher errors (the switch and sync methods)
    kAlways,        // the prefix and the text for every kind (the rule methods)
  };
  // What a method had already changed outside the database when it failed: users whose
  // registry values, or devices whose access lists, were written. The entry names them.
  struct Progress {
    std::vector<CString> users;
    const DeviceAccessPass* devices = nullptr;
  };

  // Runs `body` under the object's lock and the guard; a failure rolls the session back
  // and writes the entry.
  template <typename Body>
  HRESULT Guarded(const char16_t* prefix, EntryText text, const Progress* progress, Body&& body);
  void ReportFailure(const char16_t* prefix, EntryText text, const Progress* progress, CaughtError kind,
                     const CString& message);

  HRESULT SetSwitch(RestrictionSwitch which, const GUID& policy, VARIANT_BOOL bDisable);
  HRESULT GetSwitch(RestrictionSwitch which, const GUID& policy, VARIANT_BOOL* bDisable);

  // The users whom the policy reaches.
  std::vector<CString> UsersOfPolicy(const GUID& policy);
  bool IsPolicyUsedByGroup(const GUID& policy);
  // The filter status of the settings row; 0 without a row.
  int32_t ReadSystemSwitch();
  // The user's policy's row applied to the user's hive, or every restriction removed.
  void ApplyUserPolicy(const CString& sid, Progress& progress);
  // ApplyUserPolicy while the filter is active (the status read anew), else every
  // restriction of the user removed.
  void SynchronizeUser(const CString& sid, Progress& progress);
  // The policy's id; a GUID that no policy has is refused with DB_E_NOTFOUND.
  int32_t RequirePolicyId(const GUID& policy);

  // The rule methods of both faces.
  HRESULT CountRules(PolicyRules rules, const char16_t* prefix, const GUID& policy, INT* nItems);
  template <class A, class Item>
  HRESULT ReadRules(PolicyRules rules, const char16_t* prefix, const GUID& policy, INT* nItems, Item* items);
  template <class A, class Item>
  HRESULT PutRules(PolicyRules rules, const char16_t* prefix, INT nItems, SAFEARRAY* array, const GUID& policy);
  // Signals the event of the changed device rules and reports the entries that did not take.
  void FinishDevicePass(const DeviceAccessPass& pass);

  DatabaseSettingsStore& databaseSettings_;
  std::mutex lock_;
  CEventLogWriter eventLog_;
  CFieldCipher cipher_;
  CSessionWrapper session_;
  CDataSourceWrapper dataSource_;
};

template <typename Body>
HRESULT CSystemProperty::Guarded(const char16_t* prefix, EntryText text, const Progress* progress, Body&& body) {
  std::lock_guard lock(lock_);
  return RunComMethod(std::forward<Body>(body), [&](CaughtError kind, const CString& message, HRESULT hr) {
    // Before the entry, as the writers' own transactions end before anything is reported.
    session_.RollbackTrans();
    ReportFailure(prefix, text, progress, kind, message);
    return hr;
  });
}
