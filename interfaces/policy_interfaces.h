// The policy faces of the Manager coclass, in slot order: IPolicy and its enumerator, the
// policy record, and the faces IPolicy leads on to (work times, black and white lists,
// traffic limits). They all work on the Manager's one current policy.
//
// BOOL arguments and results carry VARIANT_BOOL values: a put takes the low 16 bits being
// VARIANT_TRUE as true, a get writes the whole BOOL (0, or 0x0000FFFF).
#pragma once

#include <cstdint>

#include "interfaces/catalogue_interfaces.h"
#include "interfaces/enumerations.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/ole_date.h"

// A policy as the administration program sees it. The flags are bytes: put keeps the value
// given, get gives 0 or 1.
struct _POLICY_INFO {
  GUID m_idPolicy;
  GUID m_idBasePolicy;  // the policy this one was made from; GUID_NULL for none
  BSTR m_name;
  BSTR m_description;
  char m_bStandard;  // built in
  char m_bDenyBanner;
  char m_bAllowCookies;
  LONG m_idActionKnown;       // action (USysTable5) for listed or categorised addresses
  LONG m_idActionUnknown;     // for addresses the category service knows without a category
  LONG m_idActionIndefinite;  // for addresses found nowhere
};
static_assert(sizeof(_POLICY_INFO) == 64);

// The periods of a traffic limit.
enum LimitsType : int32_t {
  Days = 1,
  Week = 2,
  Month = 3,
};

struct IWorkTimes : IUnknown {
  virtual HRESULT get_CountTimeParts(INT* nTimeParts) = 0;
  // pnTimeParts: the capacity of `times` on entry, the number filled on return.
  virtual HRESULT GetWorkTimes(INT* pnTimeParts, WORKTIME* times) = 0;
  virtual HRESULT SetWorkTimes(INT nTimeParts, WORKTIME* times) = 0;

 protected:
  ~IWorkTimes() = default;
};

struct IListUrls : IUnknown {
  virtual HRESULT GetCountWhiteURLs(INT* nItems) = 0;
  virtual HRESULT GetWhiteURLs(INT* nItems, LIST_URL* url) = 0;
  virtual HRESULT GetCountBlackURLs(INT* nItems) = 0;
  virtual HRESULT GetBlackURLs(INT* nItems, LIST_URL* url) = 0;
  virtual HRESULT PutBlackURLs(INT nItems, LIST_URL* url) = 0;
  virtual HRESULT PutWhiteURLs(INT nItems, LIST_URL* url) = 0;
  virtual HRESULT AddBlackURL(BSTR url) = 0;
  virtual HRESULT AddWhiteURL(BSTR url) = 0;
  virtual HRESULT RemoveBlackURL(BSTR url) = 0;
  virtual HRESULT RemoveWhiteURL(BSTR url) = 0;
  virtual HRESULT AddBlackTimeURL(BSTR url, DATE start, DATE Stop) = 0;
  virtual HRESULT AddWhiteTimeURL(BSTR url, DATE start, DATE Stop) = 0;

 protected:
  ~IListUrls() = default;
};

struct ITrafficLimit : IUnknown {
  virtual HRESULT PutLimit(LimitsType type, ULONG valueIN, ULONG valueOUT) = 0;
  virtual HRESULT GetLimit(LimitsType type, ULONG* valueIN, ULONG* valueOUT) = 0;

 protected:
  ~ITrafficLimit() = default;
};

struct IPolicy : IUnknown {
  virtual HRESULT get_Params(_POLICY_INFO* pVal) = 0;
  virtual HRESULT put_Params(_POLICY_INFO newVal) = 0;
  virtual HRESULT AddCategory(LONG idCategory) = 0;
  virtual HRESULT RemoveCategory(LONG idCategory) = 0;
  virtual HRESULT AddServicePorts(LONG idServicePorts) = 0;
  virtual HRESULT RemoveServicePorts(LONG idServicePorts) = 0;
  virtual HRESULT AddExtension(LONG idExtension) = 0;
  virtual HRESULT RemoveExtension(LONG idExtension) = 0;
  virtual HRESULT put_ViewHtmlInfo(BOOL newVal) = 0;
  virtual HRESULT get_ViewHtmlInfo(BOOL* bEnable) = 0;
  virtual HRESULT EnumerateCategories(IEnumCategories** ppEnumCategories) = 0;
  virtual HRESULT EnumerateServicePorts(IEnumServicePorts** ppEnumServicePorts) = 0;
  virtual HRESULT EnumerateExtension(IEnumExtension** ppEnumExtension) = 0;
  virtual HRESULT get_PostQuery(BOOL* allow) = 0;
  virtual HRESULT put_PostQuery(BOOL newVal) = 0;
  virtual HRESULT get_ProcessingURL(BOOL* value) = 0;
  virtual HRESULT put_ProcessingURL(BOOL newVal) = 0;
  virtual HRESULT get_DynamicFiltration(LONG* value) = 0;
  virtual HRESULT put_DynamicFiltration(LONG newVal) = 0;
  virtual HRESULT get_ContentFiltering(BOOL* value) = 0;
  virtual HRESULT put_ContentFiltering(BOOL newVal) = 0;
  virtual HRESULT get_TextOnBlockPage(BSTR* text) = 0;
  virtual HRESULT put_TextOnBlockPage(BSTR newVal) = 0;
  virtual HRESULT get_UrlRedirect(BSTR* url) = 0;
  virtual HRESULT put_UrlRedirect(BSTR newVal) = 0;
  virtual HRESULT get_StealthMode(BOOL* value) = 0;
  virtual HRESULT put_StealthMode(BOOL newVal) = 0;
  virtual HRESULT get_WorkTimes(IWorkTimes** ppWorkTimes) = 0;
  virtual HRESULT get_ListUrls(IListUrls** ppListUrls) = 0;
  virtual HRESULT get_TrafficLimit(ITrafficLimit** ppTrafficLimit) = 0;
  virtual HRESULT BlockFileType(LONG IDFileType) = 0;
  virtual HRESULT UnblockFileType(LONG IDFileType) = 0;
  virtual HRESULT GetActionFileType(LONG IDFileType, BOOL* bBlock) = 0;
  virtual HRESULT get_StandbyMode(EnumStandbyMode* value) = 0;
  virtual HRESULT put_StandbyMode(EnumStandbyMode newVal) = 0;
  virtual HRESULT get_StandbyTime(DATE* value) = 0;
  virtual HRESULT put_StandbyTime(DATE newVal) = 0;
  virtual HRESULT get_SafeSearchRedirect(BOOL* value) = 0;
  virtual HRESULT put_SafeSearchRedirect(BOOL newVal) = 0;

 protected:
  ~IPolicy() = default;
};

struct IEnumPolicy : IUnknown {
  virtual HRESULT Next(IPolicy** ppElement) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;

 protected:
  ~IEnumPolicy() = default;
};
