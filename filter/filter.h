// CFilter, the Filter coclass: the filter service asks it, per request, whether a user may
// open an address and about the user's lists, work times, traffic limits, policy, process
// and device rules and standby time. Free-threaded: every method keeps its session, cipher
// and record sets to the call (leased from the object's pool), and shares only the data
// source, the event-log writer and the process's objects it was given. Its second face,
// IPolicyInfo, is filter/policy_info.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "categoryclient/object_services.h"
#include "filter/call_context_pool.h"
#include "filter/policy_info.h"
#include "interfaces/filter_interfaces.h"
#include "support/event_log_writer.h"
#include "support/session.h"

class CFilter : public IFilter2, public PolicyInfoAnswers {
 public:
  // `services` are the process's, and outlive the object.
  explicit CFilter(const ObjectServices& services);
  CFilter(const CFilter&) = delete;
  CFilter& operator=(const CFilter&) = delete;

  void* InterfaceFor(REFIID riid);
  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT CheckURL(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) override;
  HRESULT get_PolicyInfo(BSTR usid, IPolicyInfo** ppPolicyInfo) override;
  HRESULT CheckWorkTimes(BSTR usid, VARIANT_BOOL* pAllow) override;
  HRESULT CheckTrafficLimit(BSTR usid, _CHECK_TRAFFIC* pVal) override;
  HRESULT CheckLocalList(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) override;
  HRESULT GetCountAllProcesses(ProcessesAccess access, INT* nItemsProcesses, INT* nItemsUsids) override;
  HRESULT GetAllProcesses(ProcessesAccess access, INT* nItemsProcesses, PROCESS* processes, INT* nItemsUsids,
                          BSTR* usids) override;
  HRESULT GetCountAllDevices(INT* nItems) override;
  HRESULT GetAllDevices(INT* nItems, DEVICE* devices) override;
  HRESULT UpdateAllDevices() override;
  HRESULT GetNearStandbyPC(EnumStandbyMode* mode, DATE* timeStandby) override;

  CEventLogWriter& eventLog() { return eventLog_; }

 protected:
  ~CFilter() = default;

 private:
  const ObjectServices services_;
  CEventLogWriter eventLog_;
  CDataSourceWrapper dataSource_;
  CallContextPool pool_;
  bool holdsServiceEvents_ = false;
};

// The cache write of the URL check for an unknown host `url` (its cipher text as the host
// list holds it, `encryptedHost`) with the service's codes, in one transaction on the
// process's writer connection of `database`, which clears the answers the write changes
// (DatabaseChanges::Write). S_OK after the write, or the failure's HRESULT after an error
// entry through `eventLog`; a failure of another kind passes on to the check's edge.
HRESULT WriteUrlCategoriesToCache(CEventLogWriter& eventLog, const CString& url, const std::string& encryptedHost,
                                  const std::vector<int32_t>& codes, DatabaseChanges& changes, uint32_t database,
                                  CFieldCipher& cipher);
