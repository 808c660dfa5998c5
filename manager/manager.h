// CManager, the administration object of the coclass Manager: one object whose faces
// (IAuthorize, IManager2, IManager, IDBInit, and the item faces as they are built) all work
// on its one database session, cipher and current rows.
//
// A client first logs in with IAuthorize::Authorize (a module id and the user it acts for);
// until a login is accepted the object has no session, and every IManager2 and IManager
// method that needs the database returns kNotLoggedIn without touching anything; the
// retired and inert methods, which need none, answer as they do after a login. A login that
// is not accepted leaves no session behind.
//
// The coclass is apartment-threaded: COM calls one object on one thread only, so the object
// takes no lock of its own. Shared with the rest of the process are the database settings,
// the process-wide "Tarnwick" writer (switched under its own lock) and the query texts
// filled once.
#pragma once

#include <cstdint>
#include <functional>

#include "categoryclient/object_services.h"
#include "categoryclient/update_check.h"
#include "interfaces/manager_interfaces.h"
#include "manager/policy_cache.h"
#include "platform/bstr.h"
#include "platform/cstring.h"
#include "platform/sid.h"
#include "support/event_log_writer.h"
#include "support/field_cipher.h"
#include "support/session.h"

// What a face method answers before an accepted login.
inline constexpr HRESULT kNotLoggedIn = E_ACCESSDENIED;

// A BOOL result that carries a VARIANT_BOOL is written whole: 0, or 0x0000FFFF, which is
// what the 16-bit VARIANT_TRUE reads as in a BOOL that held 0.
inline constexpr BOOL kBoolResultTrue = 0x0000FFFF;
inline constexpr BOOL BoolResult(VARIANT_BOOL value) { return value != VARIANT_FALSE ? kBoolResultTrue : 0; }

// The local events of the object, shared with the other processes of the user. Only the
// first is ever set (once, on release).
inline constexpr const char16_t* kFinalReleaseEventName = u"TRVFinalRelease";
inline constexpr const char16_t* kManagerLocalEventNames[6] = {
    u"59F356BC-13B6-4ca1-9C4E-5D391AFDEDE0", u"0DB66555-0BA7-442a-A0D2-A2819B9B3824",
    u"A9A9397E-416A-4d01-8FFC-A6CB9769DD3B", u"2945A4D7-7337-4db6-85CA-F2AD6A303D19",
    u"C856DBBD-D681-4b30-83B1-ACA2A0DE63B4", u"2E7CD8E8-856D-41d2-94D4-F10CD6F78D33",
};

// What a login loads from the settings row and the category server list. The pause is
// counted down to the login; nothing of it is written back.
struct ManagerSettings {
  int32_t locality = 0;
  int32_t version = 0;
  StatusFilter filterStatus = Active;
  double pauseMinutes = 0.0;
  DATE statusTime = 0.0;
  bool statusTimeValid = false;
  int32_t serverId = 0;  // the current server's row (USysTable14.Field1)
  CString serverAddress;
  int32_t serverPort = 0;
  CString httpProxyAddress;
  int32_t httpProxyPort = 0;
  CString httpsProxyAddress;
  int32_t httpsProxyPort = 0;
};

class CManager : public IDispatchImpl<IAuthorize, kAuthorizeDispatch>,
                 public IManager2,
                 public IManager,
                 public IDBInit,
                 public UpdateCheckOwner {
 public:
  // `services` are the process's, and outlive the object.
  explicit CManager(const ObjectServices& services);
  ~CManager() override;
  CManager(const CManager&) = delete;
  CManager& operator=(const CManager&) = delete;

  // The object model (platform/com_object.h).
  void* InterfaceFor(REFIID riid);
  HRESULT FinalConstruct();
  void FinalRelease();

  // IAuthorize.
  HRESULT Authorize(BSTR usid, BSTR progID, BOOL* bSuccess) override;

  // Loads the settings row and the current server into the object; S_OK, or E_FAIL after an
  // error entry. Database and cipher failures are thrown to the caller.
  HRESULT ReadSettings();
  // Re-reads the current server's id, address and port.
  HRESULT ReadGmbServerAddress();

  // UpdateCheckOwner.
  int32_t ComponentVersion() override { return settings_.version; }
  CEventLogWriter& EventLog() override { return eventLog_; }

  // IManager2, and the IManager methods of the same signature.
  HRESULT GetUpdateTRV(INT* version, BOOL* bCritical, BSTR* url) override;
  HRESULT SelectNextGMB() override;
  HRESULT GetVersionKV(LONG* version, INT* typeKV) override;
  HRESULT GetServerURL(BSTR* pIP, INT* pPort) override;
  HRESULT PutServerURL(BSTR ip, INT port) override;
  HRESULT GetGroup(LONG idGroup, IGroup** ppGroup) override;
  HRESULT GetUserGroup(LONG idUser, IGroup** ppGroup) override;
  HRESULT GetPolicy(GUID idPolicy, IPolicy** ppPolicy) override;
  HRESULT get_DebugLog(BOOL* pVal) override;
  HRESULT put_DebugLog(VARIANT_BOOL newVal) override;
  HRESULT get_ListUrls(IListUrls** ppListUrls) override;
  HRESULT get_CountPorts(INT* nPorts) override;
  HRESULT GetPorts(INT* nPorts, INT* ports) override;
  HRESULT PutPorts(INT* nPorts, INT* ports) override;
  HRESULT get_Locality(LONG* Locality) override;
  HRESULT put_Locality(LONG Locality) override;
  HRESULT get_SizeListAction(INT* nItems) override;
  HRESULT GetListAction(INT* pnItems, _ACTION_INFO* pAction) override;
  HRESULT get_SizeListPolicyAction(INT* nItems) override;
  HRESULT GetListPolicyAction(INT* pnItems, _ACTION_INFO* pAction) override;
  HRESULT get_PolicyDefault(GUID* idPolicy) override;
  HRESULT put_PolicyDefault(GUID idPolicy) override;
  HRESULT CreatePolicy(IPolicy** ppPolicy) override;
  HRESULT RemovePolicy(GUID idPolicy) override;
  HRESULT CreateGroup(IGroup** ppGroup) override;
  HRESULT RemoveGroup(LONG idGroup) override;
  HRESULT isAdmin(BSTR usid, BOOL* bSuccess) override;
  HRESULT ChangeStatusFilter(StatusFilter status, double period) override;
  HRESULT GetStatusFilter(StatusFilter* status, double* period) override;
  HRESULT GetStandartCategories(_StandartCategories cats, ICategory** ppElement) override;
  HRESULT EnableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) override;
  HRESULT DisableHtmlInfo(BSTR domain, BSTR url, VARIANT_BOOL bFullHost) override;
  HRESULT GetLastBlockedURL(BSTR* url, BSTR* usid, INT* nCats, INT* categories) override;
  HRESULT EnumerateGroups(IEnumGroups** ppEnumGroups) override;
  HRESULT EnumeratePolicy(IEnumPolicy** ppEnumPolicy) override;
  HRESULT EnumerateCategories(IEnumCategories** ppEnumCategories) override;
  HRESULT EnumerateServicePorts(IEnumServicePorts** ppEnumServicePorts) override;
  HRESULT EnumerateFileTypes(IEnumFileTypes** ppEnumFileTypes) override;
  HRESULT get_IdentificationMode(UserIdentificationModes* value) override;
  HRESULT put_IdentificationMode(UserIdentificationModes value) override;
  HRESULT get_FilterTimes(IFilterTimes** ppFilterTimes) override;
  HRESULT CreatePolicyOnBase(GUID idPolicy, GUID idBasePolicy, IPolicy** ppPolicy) override;
  HRESULT CreateFileTypes(IFileTypes** ppFileTypes) override;
  HRESULT GetHttpProxy(BSTR* pUrl, INT* pPort) override;
  HRESULT GetHttpsProxy(BSTR* pUrl, INT* pPort) override;
  HRESULT PutHttpProxy(BSTR url, INT port) override;
  HRESULT PutHttpsProxy(BSTR url, INT port) override;
  HRESULT RemoveFileTypes(LONG idFileTypes) override;
  HRESULT get_SafeSearchRedirect(VARIANT_BOOL* value) override;
  HRESULT put_SafeSearchRedirect(VARIANT_BOOL value) override;
  HRESULT SaveErrorDomain(BSTR domain, BOOL* bSuccess) override;
  HRESULT GetErrorDomains(BSTR* pDomains, LONG* pIdLast) override;
  HRESULT UpdateErrorDomains(LONG idLast) override;
  HRESULT ClearErrorDomains(LONG idLast) override;
  HRESULT SaveErrorIP(INT* nIPs, UINT* ips) override;
  HRESULT GetCountErrorIP(INT* nItems) override;
  HRESULT GetErrorIP(INT* nIPs, UINT* ips) override;

  // IManager alone: the policy-by-row-id and list methods, retired (E_FAIL, nothing done),
  // and the version and list counts, served by the newer bodies.
  HRESULT get_VersionTRV(LONG* version) override;
  HRESULT GetPolicy(LONG idPolicy, IPolicy** ppPolicy) override;
  HRESULT get_Logs(IUnknown** ppLogs) override;
  HRESULT GetCountWhiteURLs(INT* nItems) override;
  HRESULT GetWhiteURLs(LONG idPolicy, INT* nItems, LIST_URL* url) override;
  HRESULT GetCountBlackURLs(INT* nItems) override;
  HRESULT GetBlackURLs(LONG idPolicy, INT* nItems, LIST_URL* url) override;
  HRESULT PutBlackURLs(LONG idPolicy, INT nItems, LIST_URL* url) override;
  HRESULT PutWhiteURLs(LONG idPolicy, INT nItems, LIST_URL* url) override;
  HRESULT get_PolicyDefault(LONG* idPolicy) override;
  HRESULT put_PolicyDefault(LONG idPolicy) override;
  HRESULT RemovePolicy(LONG idPolicy) override;

  // IDBInit.
  HRESULT Init(BSTR usid, BSTR progID, BSTR reserved1, BSTR reserved2, LONG Locality, BSTR password, BSTR ipServerGMB,
               INT portServerGMB, BOOL bSafeSearchRedirect) override;
  HRESULT InitGroup() override;
  HRESULT Uninstall() override;

  bool LoggedIn() const { return authorized_ && static_cast<bool>(session_.session); }
  const ManagerSettings& settings() const { return settings_; }

  // Replaces the policy's work times (USysTable2) with the `count` windows, on the object's
  // session and inside the caller's transaction; a count of 0 or less leaves none.
  void ReplaceWorkTimes(int32_t policyId, INT count, const WORKTIME* times);
  // Replaces every filter time (USysTable25) in a transaction of its own, nested into the
  // caller's. Both throw what the database and the cipher throw and catch nothing: the
  // caller rolls back.
  void ReplaceFilterTimes(INT count, const WORKTIME* times);
  // Puts the current policy into its empty form: no policy, no cursor, first-row mark set.
  void ResetPolicyCache();

 private:
  // The answer of a face method whose body comes with its face: kNotLoggedIn, else E_NOTIMPL.
  HRESULT NotYetServed() const { return LoggedIn() ? E_NOTIMPL : kNotLoggedIn; }
  // A retired method touches no database: E_FAIL, before a login too.
  static HRESULT Retired() { return E_FAIL; }

  // Steps 5 to 12 of a login; the caller has cleared the result and the login.
  HRESULT OpenAndAccept(BOOL* bSuccess);
  // Whether the database's module list holds the id.
  bool ListedInDatabase(const CString& progId);
  // An entry of the login: the given type, the login's user.
  void ReportLogin(const CString& messageTemplate, WORD type);
  void ReportLoginText(const CString& message, WORD type);
  // Drops the session, then the data source.
  void CloseDatabase();

  // The database initialisation (its bodies live in manager/services/db_init.cpp).
  // Runs the steps; a module exception rolls back, releases the database, writes one error
  // entry and becomes the result.
  HRESULT GuardInit(const std::function<HRESULT()>& steps);
  // Opens the data source and a new session on the database that "DB" names; an error entry
  // and a failure result when it cannot, leaving the session as it was.
  HRESULT OpenDatabaseForInit();
  // An entry of the initialisation, for the process user.
  void ReportInit(const CString& message, WORD type);

  // Login state.
  CString userSidText_;
  CSid userSid_;
  CString progId_;
  // The module as entries name it: the built-in module's name, else the id's fingerprint.
  CString moduleName_;
  bool authorized_ = false;
  const ObjectServices services_;
  CDataSourceWrapper dataSource_;
  CSessionWrapper session_;
  CFieldCipher cipher_;
  // The cipher holds a database's key: set by a login or by Init, never by construction.
  bool databaseKeySet_ = false;
  CEventLogWriter eventLog_;

  ManagerSettings settings_;
  PolicyCache policy_;
  NewPolicyDefaults newPolicyDefaults_;

  HANDLE releaseEvent_ = nullptr;
  HANDLE localEvents_[6] = {};
};
