// The interfaces and records of the Logs coclass, as the type library lays them out: every
// method in slot order, records with their fields in order. The filter service writes the
// URL log, the terms log and the hourly traffic through these faces; the statistics
// consumers read them back; IFilter answers the global settings the service needs.
//
// Record arrays: the count behind pnItems is the capacity on entry and the number of records
// filled on return. Records are outputs: what they held before is neither read nor freed, and
// the caller owns the strings returned.
#pragma once

#include <cstdint>

#include "interfaces/enumerations.h"
#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/dispatch.h"
#include "platform/ole_date.h"

enum SchemeUrl : int32_t {
  Other = 0,
  HTTP = 1,
  HTTPS = 2,
  FTP = 3,
};

// The category slots of one LOG_URL record.
inline constexpr int kLogUrlCategorySlots = 10;

// One visit of the URL log.
struct LOG_URL {
  BSTR m_username;
  BSTR m_domain;
  BSTR m_page;
  BSTR m_params;
  BSTR m_process;
  signed char m_allowAct;
  INT m_traffic;
  DATE m_datetime;  // local time
  signed char m_search;
  INT m_nCategories;
  SchemeUrl m_scheme;
  INT m_categories[kLogUrlCategorySlots];
};

// A visit without user, process, traffic and scheme; its categories travel in a packed list.
struct _LOG_URL_SHORT {
  BSTR m_domain;
  BSTR m_page;
  BSTR m_params;
  signed char m_allowAct;
  DATE m_datetime;
  INT m_nCategories;
  signed char m_search;
};

// One search term found in a user's traffic.
struct _LOG_TERM {
  BSTR m_username;
  BSTR m_term;
  BSTR m_page;
  INT m_nHitUrl;
  INT m_nHitParams;
  INT m_nHitBody;
  DATE m_datetime;  // local time
};

// The traffic of one hour (in) or of one day (out); no user for the totals.
struct LOG_TRAFFIC {
  BSTR m_username;
  DATE m_datetime;
  UINT m_volumeIN;
  UINT m_volumeOUT;
};

// A category with its name in the settings row's language.
struct _CATEGORY_INFO2 {
  LONG m_guid;  // the code the category service uses
  BSTR m_name;
};

struct ILogs : IUnknown {
  virtual HRESULT get_SizeLogTerms(INT* nItems) = 0;
  virtual HRESULT GetLogTerms(INT* pnItems, _LOG_TERM* pLog) = 0;
  virtual HRESULT get_SizeLogUrls(INT* nItems) = 0;
  virtual HRESULT GetLogUrls(INT* pnItems, LOG_URL* pLog) = 0;
  virtual HRESULT get_SizeNotSendLogUrls(INT* nItems) = 0;
  // pCat receives the packed category list: per record with categories, its index in pLog
  // followed by its ids (m_nCategories of them), as long as nCats leaves room.
  virtual HRESULT GetNotSendShortLogUrls(INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) = 0;
  virtual HRESULT GetShortLogUrls(INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) = 0;
  virtual HRESULT PutLogUrls(INT nItems, LOG_URL* pLog) = 0;
  virtual HRESULT PutLogTerms(INT nItems, _LOG_TERM* pLog) = 0;
  virtual HRESULT ClearLogTerms() = 0;
  virtual HRESULT ClearLogUrls() = 0;
  // VARIANT_TRUE deletes the rows before the date; any other value marks them sent.
  virtual HRESULT ClearLogTermsBefore(DATE date, VARIANT_BOOL bRealDelete) = 0;
  virtual HRESULT ClearLogUrlsBefore(DATE date, VARIANT_BOOL bRealDelete) = 0;

 protected:
  ~ILogs() = default;
};

struct ILogs2 : ILogs {
  virtual HRESULT get_SizeLogUrlsByDate(DATE date1, DATE date2, INT* nItems) = 0;
  virtual HRESULT GetLogUrlsByDate(DATE date1, DATE date2, INT* pnItems, LOG_URL* pLog) = 0;
  virtual HRESULT GetShortLogUrlsByDate(DATE date1, DATE date2, INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats,
                                        INT* pCats) = 0;
  virtual HRESULT get_SizeNotSendLogTerms(INT* nItems) = 0;
  virtual HRESULT GetNotSendLogTerms(INT* pnItems, _LOG_TERM* pLog) = 0;
  virtual HRESULT GetNotSendLogUrls(INT* pnItems, LOG_URL* pLog, INT nCats, INT* pCat) = 0;

 protected:
  ~ILogs2() = default;
};

struct IFilter : IUnknown {
  virtual HRESULT get_DebugLog(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT GetStatusFilter(StatusFilter* status, double* period) = 0;
  virtual HRESULT EnableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) = 0;
  virtual HRESULT DisableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) = 0;
  virtual HRESULT EnableURL(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) = 0;
  virtual HRESULT get_Logs(ILogs** ppLogs) = 0;
  virtual HRESULT InternetCommand(BSTR GUID, VARIANT variable) = 0;
  virtual HRESULT GetCountCategories(INT* nCategories) = 0;
  virtual HRESULT GetAllCategories(INT* pnItems, _CATEGORY_INFO2* pCategory) = 0;
  virtual HRESULT get_SafeSearchRedirect(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_IdentificationMode(UserIdentificationModes* value) = 0;
  virtual HRESULT get_Locality(LONG* Locality) = 0;

 protected:
  ~IFilter() = default;
};

struct ILogTraffic : IUnknown {
  virtual HRESULT AddTraffic(LOG_TRAFFIC log) = 0;
  virtual HRESULT SetTraffic(LOG_TRAFFIC log) = 0;
  virtual HRESULT get_SizeTrafficByDate(DATE date1, DATE date2, INT* nItems) = 0;
  virtual HRESULT GetTrafficByDate(DATE date1, DATE date2, INT* pnItems, LOG_TRAFFIC* pLog) = 0;
  virtual HRESULT get_SizeTrafficUserByDate(BSTR user, DATE date1, DATE date2, INT* nItems) = 0;
  virtual HRESULT GetTrafficUserByDate(BSTR user, DATE date1, DATE date2, INT* pnItems, LOG_TRAFFIC* pLog) = 0;

 protected:
  ~ILogTraffic() = default;
};
