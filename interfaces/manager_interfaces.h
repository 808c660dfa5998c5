// The interfaces of the Manager coclass, as the type library lays them out: every method in
// slot order. IAuthorize is dual (its IDispatch half is served from a table); the others
// derive from IUnknown. Faces that a method only hands out are declared, not defined, here.
#pragma once

#include <cstdint>

#include "interfaces/guids.h"
#include "interfaces/enumerations.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dispatch_table.h"
#include "platform/ole_date.h"

// One action of the action list: the verdict a policy gives.
struct _ACTION_INFO {
  LONG m_idAction;
  BSTR m_description;
  char m_bAllow;
  char m_bMonitoring;
};

// One entry of a black or white list; a time of 0.0 means none.
struct LIST_URL {
  BSTR m_url;
  DATE m_startTime;
  DATE m_stopTime;
};

// One weekly time window: a day of the week and two times of that day in seconds after
// local midnight (0 to 86400). Work times count the days from Monday, filter times from
// Sunday.
struct WORKTIME {
  INT m_dayOfWeek;
  LONG m_timeFrom;
  LONG m_timeTo;
};
static_assert(sizeof(WORKTIME) == 12);

// The standard categories; their values are defined with the category face.
enum _StandartCategories : int32_t;

struct ICategory;
struct IEnumCategories;
struct IEnumFileTypes;
struct IEnumGroups;
struct IEnumPolicy;
struct IEnumServicePorts;
struct IFileTypes;
struct IFilterTimes;
struct IGroup;
struct IListUrls;
struct IPolicy;

struct IAuthorize : IDispatch {
  // Logs the module in for the user `usid`; bSuccess is 0, or 0x0000FFFF when accepted.
  virtual HRESULT Authorize(BSTR usid, BSTR progID, BOOL* bSuccess) = 0;

 protected:
  ~IAuthorize() = default;
};

// The IDispatch table of IAuthorize: its one method, with the DISPID of the first slot.
inline constexpr DispatchParam kAuthorizeParams[] = {{VT_BSTR}, {VT_BSTR}, {VT_I4, ParamKind::RetVal}};
inline const DispatchMember kAuthorizeMembers[] = {
    {u"Authorize", 0x60020000, DISPATCH_METHOD, kAuthorizeParams,
     [](void* face, DispatchCall& call) {
       return static_cast<IAuthorize*>(face)->Authorize(call.Bstr(0), call.Bstr(1), call.OutI4(2));
     }},
};
inline const DispatchTable kAuthorizeDispatch{kAuthorizeMembers};

struct IManager2 : IUnknown {
  virtual HRESULT GetUpdateTRV(INT* version, BOOL* bCritical, BSTR* url) = 0;
  virtual HRESULT SelectNextGMB() = 0;
  virtual HRESULT GetVersionKV(LONG* version, INT* typeKV) = 0;
  virtual HRESULT GetServerURL(BSTR* pIP, INT* pPort) = 0;
  virtual HRESULT PutServerURL(BSTR ip, INT port) = 0;
  virtual HRESULT GetGroup(LONG idGroup, IGroup** ppGroup) = 0;
  virtual HRESULT GetUserGroup(LONG idUser, IGroup** ppGroup) = 0;
  virtual HRESULT GetPolicy(GUID idPolicy, IPolicy** ppPolicy) = 0;
  virtual HRESULT get_DebugLog(BOOL* pVal) = 0;
  virtual HRESULT put_DebugLog(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_ListUrls(IListUrls** ppListUrls) = 0;
  virtual HRESULT get_CountPorts(INT* nPorts) = 0;
  virtual HRESULT GetPorts(INT* nPorts, INT* ports) = 0;
  virtual HRESULT PutPorts(INT* nPorts, INT* ports) = 0;
  virtual HRESULT get_Locality(LONG* Locality) = 0;
  virtual HRESULT put_Locality(LONG Locality) = 0;
  virtual HRESULT get_SizeListAction(INT* nItems) = 0;
  virtual HRESULT GetListAction(INT* pnItems, _ACTION_INFO* pAction) = 0;
  virtual HRESULT get_SizeListPolicyAction(INT* nItems) = 0;
  virtual HRESULT GetListPolicyAction(INT* pnItems, _ACTION_INFO* pAction) = 0;
  virtual HRESULT get_PolicyDefault(GUID* idPolicy) = 0;
  virtual HRESULT put_PolicyDefault(GUID idPolicy) = 0;
  virtual HRESULT CreatePolicy(IPolicy** ppPolicy) = 0;
  virtual HRESULT RemovePolicy(GUID idPolicy) = 0;
  virtual HRESULT CreateGroup(IGroup** ppGroup) = 0;
  virtual HRESULT RemoveGroup(LONG idGroup) = 0;
  virtual HRESULT isAdmin(BSTR usid, BOOL* bSuccess) = 0;
  virtual HRESULT ChangeStatusFilter(StatusFilter status, double period) = 0;
  virtual HRESULT GetStatusFilter(StatusFilter* status, double* period) = 0;
  virtual HRESULT GetStandartCategories(_StandartCategories cats, ICategory** ppElement) = 0;
  virtual HRESULT EnableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) = 0;
  virtual HRESULT DisableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) = 0;
  virtual HRESULT GetLastBlockedURL(BSTR* url, BSTR* usid, INT* nCats, INT* categories) = 0;
  virtual HRESULT EnumerateGroups(IEnumGroups** ppEnumGroups) = 0;
  virtual HRESULT EnumeratePolicy(IEnumPolicy** ppEnumPolicy) = 0;
  virtual HRESULT EnumerateCategories(IEnumCategories** ppEnumCategories) = 0;
  virtual HRESULT EnumerateServicePorts(IEnumServicePorts** ppEnumServicePorts) = 0;
  virtual HRESULT EnumerateFileTypes(IEnumFileTypes** ppEnumFileTypes) = 0;
  virtual HRESULT get_IdentificationMode(UserIdentificationModes* value) = 0;
  virtual HRESULT put_IdentificationMode(UserIdentificationModes value) = 0;
  virtual HRESULT get_FilterTimes(IFilterTimes** ppFilterTimes) = 0;
  virtual HRESULT CreatePolicyOnBase(GUID idPolicy, GUID idBasePolicy, IPolicy** ppPolicy) = 0;
  virtual HRESULT CreateFileTypes(IFileTypes** ppFileTypes) = 0;
  virtual HRESULT GetHttpProxy(BSTR* pUrl, INT* pPort) = 0;
  virtual HRESULT GetHttpsProxy(BSTR* pUrl, INT* pPort) = 0;
  virtual HRESULT PutHttpProxy(BSTR url, INT port) = 0;
  virtual HRESULT PutHttpsProxy(BSTR url, INT port) = 0;
  virtual HRESULT RemoveFileTypes(LONG idFileTypes) = 0;
  virtual HRESULT get_SafeSearchRedirect(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_SafeSearchRedirect(VARIANT_BOOL value) = 0;
  virtual HRESULT SaveErrorDomain(BSTR domain, BOOL* bSuccess) = 0;
  virtual HRESULT GetErrorDomains(BSTR* pDomains, LONG* pIdLast) = 0;
  virtual HRESULT UpdateErrorDomains(LONG idLast) = 0;
  virtual HRESULT ClearErrorDomains(LONG idLast) = 0;
  virtual HRESULT SaveErrorIP(INT* nIPs, UINT* ips) = 0;
  virtual HRESULT GetCountErrorIP(INT* nItems) = 0;
  virtual HRESULT GetErrorIP(INT* nIPs, UINT* ips) = 0;

 protected:
  ~IManager2() = default;
};

// The face of the first administration programs: policies by row id and the lists on the
// manager itself. What the newer face also has keeps its signature and its body there.
struct IManager : IUnknown {
  virtual HRESULT GetUpdateTRV(INT* version, BOOL* bCritical, BSTR* url) = 0;
  virtual HRESULT SelectNextGMB() = 0;
  virtual HRESULT get_VersionTRV(LONG* version) = 0;
  virtual HRESULT GetServerURL(BSTR* pIP, INT* pPort) = 0;
  virtual HRESULT PutServerURL(BSTR ip, INT port) = 0;
  virtual HRESULT GetGroup(LONG idGroup, IGroup** ppGroup) = 0;
  virtual HRESULT GetUserGroup(LONG idUser, IGroup** ppGroup) = 0;
  virtual HRESULT GetPolicy(LONG idPolicy, IPolicy** ppPolicy) = 0;
  virtual HRESULT get_DebugLog(BOOL* pVal) = 0;
  virtual HRESULT put_DebugLog(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Logs(IUnknown** ppLogs) = 0;
  virtual HRESULT GetCountWhiteURLs(INT* nItems) = 0;
  virtual HRESULT GetWhiteURLs(LONG idPolicy, INT* nItems, LIST_URL* url) = 0;
  virtual HRESULT GetCountBlackURLs(INT* nItems) = 0;
  virtual HRESULT GetBlackURLs(LONG idPolicy, INT* nItems, LIST_URL* url) = 0;
  virtual HRESULT PutBlackURLs(LONG idPolicy, INT nItems, LIST_URL* url) = 0;
  virtual HRESULT PutWhiteURLs(LONG idPolicy, INT nItems, LIST_URL* url) = 0;
  virtual HRESULT get_CountPorts(INT* nPorts) = 0;
  virtual HRESULT GetPorts(INT* nPorts, INT* ports) = 0;
  virtual HRESULT PutPorts(INT* nPorts, INT* ports) = 0;
  virtual HRESULT get_Locality(LONG* Locality) = 0;
  virtual HRESULT put_Locality(LONG Locality) = 0;
  virtual HRESULT get_SizeListAction(INT* nItems) = 0;
  virtual HRESULT GetListAction(INT* pnItems, _ACTION_INFO* pAction) = 0;
  virtual HRESULT get_SizeListPolicyAction(INT* nItems) = 0;
  virtual HRESULT GetListPolicyAction(INT* pnItems, _ACTION_INFO* pAction) = 0;
  virtual HRESULT get_PolicyDefault(LONG* idPolicy) = 0;
  virtual HRESULT put_PolicyDefault(LONG idPolicy) = 0;
  virtual HRESULT CreatePolicy(IPolicy** ppPolicy) = 0;
  virtual HRESULT RemovePolicy(LONG idPolicy) = 0;
  virtual HRESULT CreateGroup(IGroup** ppGroup) = 0;
  virtual HRESULT RemoveGroup(LONG idGroup) = 0;
  virtual HRESULT isAdmin(BSTR usid, BOOL* bSuccess) = 0;
  virtual HRESULT EnumerateGroups(IEnumGroups** ppEnumGroups) = 0;
  virtual HRESULT EnumeratePolicy(IEnumPolicy** ppEnumPolicy) = 0;
  virtual HRESULT EnumerateCategories(IEnumCategories** ppEnumCategories) = 0;

 protected:
  ~IManager() = default;
};

// The filter times of the installation: IWorkTimes's methods on the one list whose windows
// turn the filter on, their days counted from Sunday.
struct IFilterTimes : IUnknown {
  virtual HRESULT get_CountTimeParts(INT* nTimeParts) = 0;
  // pnTimeParts: the capacity of `times` on entry, the number filled on return.
  virtual HRESULT GetWorkTimes(INT* pnTimeParts, WORKTIME* times) = 0;
  virtual HRESULT SetWorkTimes(INT nTimeParts, WORKTIME* times) = 0;

 protected:
  ~IFilterTimes() = default;
};

// Fills a new database and removes the installation; needs no login.
struct IDBInit : IUnknown {
  virtual HRESULT Init(BSTR usid, BSTR progID, BSTR reserved1, BSTR reserved2, LONG Locality, BSTR password,
                       BSTR ipServerGMB, INT portServerGMB, BOOL bSafeSearchRedirect) = 0;
  virtual HRESULT InitGroup() = 0;
  virtual HRESULT Uninstall() = 0;

 protected:
  ~IDBInit() = default;
};
