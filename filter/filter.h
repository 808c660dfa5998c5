// CFilter, the Filter coclass: the filter service asks it, per request, whether a user may
// open an address and about the user's lists, work times, traffic limits, policy, process
// and device rules and standby time. Free-threaded: every method keeps its session, cipher
// and record sets to the call (leased from the object's pool), and shares only the data
// source and the event-log writer. Its second face, IPolicyInfo, is filter/policy_info.h.
#pragma once

#include "filter/call_context_pool.h"
#include "filter/policy_info.h"
#include "interfaces/filter_interfaces.h"
#include "support/event_log_writer.h"
#include "support/session.h"

class CFilter : public IFilter2, public PolicyInfoAnswers {
 public:
  CFilter();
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
  // Step 6 of CheckURL: the categories of an unknown host from the service, into the cache.
  HRESULT WriteUrlCategoriesToCache(const CString& url, const std::vector<int32_t>& codes, CSessionWrapper& session,
                                    CFieldCipher& cipher);

  CEventLogWriter eventLog_;
  CDataSourceWrapper dataSource_;
  CallContextPool pool_;
  bool holdsServiceEvents_ = false;
};
