// The interfaces and records of the Filter coclass, as the type library lays them out: every
// method in slot order, records with their fields in order.
#pragma once

#include <cstdint>

#include "interfaces/enumerations.h"
#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/ole_date.h"

// The answer of a URL or list check.
struct _CHECK_PARAMS {
  VARIANT_BOOL bCheckSuccess;   // the user may open the address
  VARIANT_BOOL bMonitoring;     // the visit is logged
  VARIANT_BOOL bUrlIsProccess;  // decided on known data about the address
  INT typeDomain;               // the URL type that decided
  UINT nCategories;             // codes written to `categories`
  UINT maxCategories;           // capacity of `categories`, set by the caller
  INT* categories;              // the caller's buffer, may be null
};

struct _CHECK_TRAFFIC {
  VARIANT_BOOL bAllow;
  INT reason;  // 0 none, 15 daily, 16 weekly, 17 monthly limit
};

struct PROCESS {
  BSTR m_userSid;
  BSTR m_processName;
};

struct DEVICE {
  BSTR m_userSid;
  BSTR m_deviceName;
  DevicesAccess m_access;
};

// One file type of a policy (IPolicyInfo::GetFileTypes).
struct _FILE_TYPE {
  INT m_contentType;    // the file type's content type
  LONG m_blockUnknown;  // the policy's setting for it: 1 blocked, 0 not
};

// The policy of one user: the second face of a Filter object, and what get_PolicyInfo hands
// out. The getters answer from the policy as it was read; the count and list methods read
// the database at every call. A list's count holds the capacity on entry and the number of
// elements written on return.
struct IPolicyInfo : IUnknown {
  virtual HRESULT get_GUID(GUID* pVal) = 0;
  virtual HRESULT get_GUIDBase(GUID* pVal) = 0;
  virtual HRESULT get_CountPorts(INT* nPorts) = 0;  // always 99
  virtual HRESULT GetPorts(INT* nPorts, INT* ports) = 0;
  virtual HRESULT GetCountTerms(INT* nTerms) = 0;
  virtual HRESULT GetTerms(INT* nItems, BSTR* terms) = 0;
  virtual HRESULT GetCountExtensions(INT* nExtensions) = 0;
  virtual HRESULT GetExtensions(INT* nItems, BSTR* extensions) = 0;
  virtual HRESULT get_ViewBanner(VARIANT_BOOL* allow) = 0;
  virtual HRESULT get_AllowCookies(VARIANT_BOOL* allow) = 0;
  virtual HRESULT get_ViewHtmlInfo(VARIANT_BOOL* bEnable) = 0;
  virtual HRESULT get_PostQuery(VARIANT_BOOL* allow) = 0;
  virtual HRESULT get_ProcessingURL(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_DynamicFiltration(LONG* value) = 0;
  virtual HRESULT get_ContentFiltering(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_TextOnBlockPage(BSTR* text) = 0;
  virtual HRESULT get_UrlRedirect(BSTR* url) = 0;
  virtual HRESULT get_StealthMode(VARIANT_BOOL* value) = 0;
  virtual HRESULT GetCountFileTypes(INT* nFileTypes) = 0;
  virtual HRESULT GetFileTypes(INT* nItems, _FILE_TYPE* fileTypes) = 0;
  virtual HRESULT GetCountProcesses(ProcessesAccess access, INT* nItems) = 0;
  virtual HRESULT GetProcesses(ProcessesAccess access, INT* nItems, BSTR* processes) = 0;
  virtual HRESULT get_SafeSearchRedirect(VARIANT_BOOL* value) = 0;

 protected:
  ~IPolicyInfo() = default;
};

struct IFilter2 : IUnknown {
  virtual HRESULT CheckURL(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) = 0;
  virtual HRESULT get_PolicyInfo(BSTR usid, IPolicyInfo** ppPolicyInfo) = 0;
  virtual HRESULT CheckWorkTimes(BSTR usid, VARIANT_BOOL* pAllow) = 0;
  virtual HRESULT CheckTrafficLimit(BSTR usid, _CHECK_TRAFFIC* pVal) = 0;
  virtual HRESULT CheckLocalList(BSTR usid, BSTR url, _CHECK_PARAMS* pVal) = 0;
  virtual HRESULT GetCountAllProcesses(ProcessesAccess access, INT* nItemsProcesses, INT* nItemsUsids) = 0;
  virtual HRESULT GetAllProcesses(ProcessesAccess access, INT* nItemsProcesses, PROCESS* processes, INT* nItemsUsids,
                                  BSTR* usids) = 0;
  virtual HRESULT GetCountAllDevices(INT* nItems) = 0;
  virtual HRESULT GetAllDevices(INT* nItems, DEVICE* devices) = 0;
  virtual HRESULT UpdateAllDevices() = 0;
  virtual HRESULT GetNearStandbyPC(EnumStandbyMode* mode, DATE* timeStandby) = 0;

 protected:
  ~IFilter2() = default;
};
