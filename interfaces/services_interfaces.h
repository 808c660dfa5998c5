// The administration services' faces of the Manager coclass, in slot order: the tray's texts
// (ITray), the updates of the catalogue, the cache and the server choice (IUpdateData), and
// the probes of the category service (ICheckServer); with the records the updates take. All
// derive from IUnknown.
#pragma once

#include "interfaces/enumerations.h"
#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/ole_date.h"

// One category of the category service's catalogue.
struct _CATEGORY_INFO {
  BSTR m_guid;  // the category's code as decimal text
  BSTR m_name;
};

// One search term and the code of its category.
struct _TERM_INFO {
  BSTR m_term;
  BSTR m_guidCategory;  // the category's code as decimal text
};

// What the tray application shows a user about the policy and the statistics. The texts are
// new BSTRs the caller frees; on a failure the out arguments keep what the caller passed.
struct ITray : IUnknown {
  // *bSuccess: -1 when the account of the SID is an administrator, else 0.
  virtual HRESULT isAdmin(BSTR usid, BOOL* bSuccess) = 0;
  // The policy text goes into fullInfo; info becomes an empty text.
  virtual HRESULT PolicyInfo(BSTR usid, BSTR* info, BSTR* fullInfo) = 0;
  // The short statistics text into info, the full one into fullInfo.
  virtual HRESULT StatInfo(BSTR usid, BSTR* info, BSTR* fullInfo) = 0;
  // The language of the settings row, read afresh.
  virtual HRESULT get_Locality(LONG* Locality) = 0;
  virtual HRESULT get_DebugLog(BOOL* pVal) = 0;

 protected:
  ~ITray() = default;
};

struct IUpdateData : IUnknown {
  virtual HRESULT GetSystemProp() = 0;
  virtual HRESULT SelectNextGMB() = 0;
  virtual HRESULT GetServerURL(BSTR* pIP, INT* pPort) = 0;
  // Retired: E_FAIL.
  virtual HRESULT CacheCategories(BSTR url, INT nItems, INT* cat) = 0;
  // typeURL 11 stands for every URL type.
  virtual HRESULT ClearCacheURL(DATE dateClear, INT typeURL) = 0;
  virtual HRESULT ActualizeCacheURL(DATE dateClear, INT typeURL) = 0;
  virtual HRESULT PutCategories(INT nItems, _CATEGORY_INFO* categories) = 0;
  virtual HRESULT PutTerms(INT nItems, _TERM_INFO* terms) = 0;
  virtual HRESULT ChangeStatusFilter(StatusFilter status, double period) = 0;
  virtual HRESULT GetStatusFilter(StatusFilter* status, double* period) = 0;
  virtual HRESULT ClearAllTerms() = 0;
  virtual HRESULT RemoveEarlyTimeUrl() = 0;
  virtual HRESULT GetEarlyTimeUrl(DATE* time) = 0;
  virtual HRESULT GetHttpProxy(BSTR* pIP, INT* pPort) = 0;
  virtual HRESULT GetHttpsProxy(BSTR* pIP, INT* pPort) = 0;

 protected:
  ~IUpdateData() = default;
};

// S_OK when the server answers, E_ABORT (with a warning entry) when it does not.
struct ICheckServer : IUnknown {
  virtual HRESULT CheckStandartDNSServer() = 0;
  virtual HRESULT CheckStandartGMBServer() = 0;
  // Retired: E_FAIL, nothing done.
  virtual HRESULT CheckDNSServer(BSTR address, INT port) = 0;
  virtual HRESULT CheckGMBServer(BSTR address, INT port) = 0;

 protected:
  ~ICheckServer() = default;
};
