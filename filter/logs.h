// CLogs, the Logs coclass: the filter service stores the URL log, the terms log and the
// hourly traffic through it and sends unblock requests and the internet command; the
// statistics consumers read the logs back and mark them sent; its IFilter face answers the
// global settings the service needs.
//
// Free-threaded. Reads and counts run on the object's one session and cipher, one call at a
// time (the object's lock); clears, the traffic writers and the unblock requests hold that
// lock too, for the cipher. Every write runs on the process's writer connection
// (database/database_changes.h) in one transaction, announcing what it changes, so that
// the checks of the process keep what a log write leaves valid. The batch writers
// (PutLogUrls, PutLogTerms) need no cipher and do not wait for the readers.
//
// Arrays a caller passes are checked before anything is written into them: a null count, or
// a null array with a positive capacity, gives E_POINTER. A read that fails writes neither
// records nor count.
#pragma once

#include <functional>
#include <mutex>

#include "categoryclient/object_services.h"
#include "database/database_changes.h"
#include "interfaces/logs_interfaces.h"
#include "support/com_method.h"
#include "support/event_log_writer.h"
#include "support/field_cipher.h"
#include "support/session.h"
#include "support/sql_helpers.h"

class CLogs : public ILogs2, public IFilter, public ILogTraffic {
 public:
  // `services` are the process's, and outlive the object.
  explicit CLogs(const ObjectServices& services);
  CLogs(const CLogs&) = delete;
  CLogs& operator=(const CLogs&) = delete;

  void* InterfaceFor(REFIID riid);
  HRESULT FinalConstruct();
  void FinalRelease();

  // ILogs (terms log and URL log).
  HRESULT get_SizeLogTerms(INT* nItems) override;
  HRESULT GetLogTerms(INT* pnItems, _LOG_TERM* pLog) override;
  HRESULT get_SizeLogUrls(INT* nItems) override;
  HRESULT GetLogUrls(INT* pnItems, LOG_URL* pLog) override;
  HRESULT get_SizeNotSendLogUrls(INT* nItems) override;
  HRESULT GetNotSendShortLogUrls(INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) override;
  HRESULT GetShortLogUrls(INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) override;
  HRESULT PutLogUrls(INT nItems, LOG_URL* pLog) override;
  HRESULT PutLogTerms(INT nItems, _LOG_TERM* pLog) override;
  HRESULT ClearLogTerms() override;
  HRESULT ClearLogUrls() override;
  HRESULT ClearLogTermsBefore(DATE date, VARIANT_BOOL bRealDelete) override;
  HRESULT ClearLogUrlsBefore(DATE date, VARIANT_BOOL bRealDelete) override;
  // ILogs2.
  HRESULT get_SizeLogUrlsByDate(DATE date1, DATE date2, INT* nItems) override;
  HRESULT GetLogUrlsByDate(DATE date1, DATE date2, INT* pnItems, LOG_URL* pLog) override;
  HRESULT GetShortLogUrlsByDate(DATE date1, DATE date2, INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats,
                                INT* pCats) override;
  HRESULT get_SizeNotSendLogTerms(INT* nItems) override;
  HRESULT GetNotSendLogTerms(INT* pnItems, _LOG_TERM* pLog) override;
  HRESULT GetNotSendLogUrls(INT* pnItems, LOG_URL* pLog, INT nCats, INT* pCat) override;

  // IFilter.
  HRESULT get_DebugLog(VARIANT_BOOL* pVal) override;
  HRESULT GetStatusFilter(StatusFilter* status, double* period) override;
  HRESULT EnableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) override;
  HRESULT DisableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) override;
  HRESULT EnableURL(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) override;
  HRESULT get_Logs(ILogs** ppLogs) override;
  HRESULT InternetCommand(BSTR GUID, VARIANT variable) override;
  HRESULT GetCountCategories(INT* nCategories) override;
  HRESULT GetAllCategories(INT* pnItems, _CATEGORY_INFO2* pCategory) override;
  HRESULT get_SafeSearchRedirect(VARIANT_BOOL* value) override;
  HRESULT get_IdentificationMode(UserIdentificationModes* value) override;
  HRESULT get_Locality(LONG* Locality) override;

  // ILogTraffic.
  HRESULT AddTraffic(LOG_TRAFFIC log) override;
  HRESULT SetTraffic(LOG_TRAFFIC log) override;
  HRESULT get_SizeTrafficByDate(DATE date1, DATE date2, INT* nItems) override;
  HRESULT GetTrafficByDate(DATE date1, DATE date2, INT* pnItems, LOG_TRAFFIC* pLog) override;
  HRESULT get_SizeTrafficUserByDate(BSTR user, DATE date1, DATE date2, INT* nItems) override;
  HRESULT GetTrafficUserByDate(BSTR user, DATE date1, DATE date2, INT* pnItems, LOG_TRAFFIC* pLog) override;

  CEventLogWriter& eventLog() { return eventLog_; }

 protected:
  ~CLogs() = default;

 private:
  // Runs `body` on the object's session and cipher, one call at a time; a failure rolls back
  // whatever transaction the body left open, then becomes one entry and the HRESULT.
  template <typename Body>
  HRESULT Serialized(const MethodErrorPrefixes& prefixes, Body&& body) {
    return RunComEdge([&] {
      std::lock_guard lock(lock_);
      return RunComMethod(std::forward<Body>(body), [&](CaughtError kind, const CString& text, HRESULT hr) {
        session_.RollbackTrans();
        if (HasErrorText(kind)) {
          eventLog_.Report(EventLogEntry(MethodErrorMessage(prefixes, kind, text), kEventError, false, caller_.sid));
        }
        return hr;
      });
    });
  }
  // Runs `write` on the process's writer connection, announcing `what`; passes on what it throws.
  template <typename Body>
  void WriteLogs(DataChange what, Body&& write) {
    services_.databaseChanges.Write(database_, what, {}, std::forward<Body>(write));
  }
  // A row count through the object's session.
  HRESULT Count(const MethodErrorPrefixes& prefixes, INT* nItems, int32_t (*count)(CSessionWrapper&));

  // The select of a read, made inside the call's guard (a date it converts may fail).
  using LogQuery = std::function<CString()>;
  // Full records; `packed` puts the categories into pCat instead of m_categories.
  HRESULT ReadLogUrls(const MethodErrorPrefixes& prefixes, const LogQuery& sql, INT* pnItems, LOG_URL* pLog, INT nCats,
                      INT* pCat, bool packed);
  HRESULT ReadShortLogUrls(const MethodErrorPrefixes& prefixes, const LogQuery& sql, INT* pnItems, _LOG_URL_SHORT* pLog,
                           INT nCats, INT* pCat);
  HRESULT ReadLogTerms(const MethodErrorPrefixes& prefixes, const char16_t* sql, bool notSent, INT* pnItems,
                       _LOG_TERM* pLog);
  HRESULT ClearBefore(const MethodErrorPrefixes& prefixes, DATE date, VARIANT_BOOL bRealDelete, bool urls);
  HRESULT WriteTraffic(const MethodErrorPrefixes& prefixes, const LOG_TRAFFIC& log, bool add);
  HRESULT ReadTraffic(const MethodErrorPrefixes& prefixes, const CString* user, DATE date1, DATE date2, INT* pnItems,
                      LOG_TRAFFIC* pLog);

  const ObjectServices services_;
  CallerIdentity caller_;
  CEventLogWriter eventLog_;
  CFieldCipher cipher_;
  CSessionWrapper session_;
  CDataSourceWrapper dataSource_;
  uint32_t database_ = 0;  // DatabaseChanges::DatabaseId of the database and keys
  std::mutex lock_;          // the object's session and cipher
};
