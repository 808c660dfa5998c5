// The interfaces and records of the Filter coclass, as the type library lays them out: every
// method in slot order, records with their fields in order.
#pragma once

#include <cstdint>

#include "interfaces/enumerations.h"
#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"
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

struct IPolicyInfo;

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
