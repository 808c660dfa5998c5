// CManager, the administration object of the coclass Manager: one object whose faces
// (IAuthorize, IManager2, IManager, IDBInit, the item faces, and the administration
// services' ISettings, ITray, IUpdateData and ICheckServer) all work on its one database
// session, cipher and current rows.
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
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "categoryclient/object_services.h"
#include "categoryclient/update_check.h"
#include "database/list_entries.h"
#include "manager/catalogue_cache.h"
#include "manager/face_mixins.h"
#include "manager/group_cache.h"
#include "manager/policy_cache.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/settings_interfaces.h"
#include "platform/bstr.h"
#include "platform/cstring.h"
#include "platform/sid.h"
#include "support/event_log_writer.h"
#include "support/field_cipher.h"
#include "support/session.h"

class CManagerTRV_Data_Accessor;
class XmlDocument;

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
                 public IManagerImpl,
                 public IDBInit,
                 public CGroup,
                 public IListUrls,
                 public CPolicy,
                 public CUser,
                 public CWorkTimes,
                 public CFilterTimes,
                 public ITrafficLimit,
                 public CCategory,
                 public CFileTypesImpl,
                 public CExtensionImpl,
                 public CServicePortsImpl,
                 public ISettings,
                 public CTray,
                 public CUpdateData,
                 public ICheckServer,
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
  HRESULT ManagerGetListUrls(IListUrls** ppListUrls) override;
  HRESULT get_CountPorts(INT* nPorts) override;
  HRESULT GetPorts(INT* nPorts, INT* ports) override;
  HRESULT PutPorts(INT* nPorts, INT* ports) override;
  HRESULT ManagerGetLocality(LONG* Locality) override;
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
  HRESULT ManagerEnumerateCategories(IEnumCategories** ppEnumCategories) override;
  HRESULT ManagerEnumerateServicePorts(IEnumServicePorts** ppEnumServicePorts) override;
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

  // IPolicy (policy_params.cpp, policy_columns.cpp) and IEnumPolicy (policy_lifecycle.cpp).
  HRESULT get_Params(_POLICY_INFO* pVal) override;
  HRESULT put_Params(_POLICY_INFO newVal) override;
  HRESULT AddCategory(LONG idCategory) override;
  HRESULT RemoveCategory(LONG idCategory) override;
  HRESULT AddServicePorts(LONG idServicePorts) override;
  HRESULT RemoveServicePorts(LONG idServicePorts) override;
  HRESULT AddExtension(LONG idExtension) override;
  // The file-type face's AddExtension of three arguments stays in view beside the policy's.
  using CFileTypesImpl::AddExtension;
  HRESULT RemoveExtension(LONG idExtension) override;
  HRESULT put_ViewHtmlInfo(BOOL newVal) override;
  HRESULT get_ViewHtmlInfo(BOOL* bEnable) override;
  HRESULT PolicyEnumerateCategories(IEnumCategories** out) override;
  HRESULT PolicyEnumerateServicePorts(IEnumServicePorts** out) override;
  HRESULT PolicyEnumerateExtension(IEnumExtension** out) override;
  HRESULT get_PostQuery(BOOL* allow) override;
  HRESULT put_PostQuery(BOOL newVal) override;
  HRESULT get_ProcessingURL(BOOL* value) override;
  HRESULT put_ProcessingURL(BOOL newVal) override;
  HRESULT get_DynamicFiltration(LONG* value) override;
  HRESULT put_DynamicFiltration(LONG newVal) override;
  HRESULT get_ContentFiltering(BOOL* value) override;
  HRESULT put_ContentFiltering(BOOL newVal) override;
  HRESULT get_TextOnBlockPage(BSTR* text) override;
  HRESULT put_TextOnBlockPage(BSTR newVal) override;
  HRESULT get_UrlRedirect(BSTR* url) override;
  HRESULT put_UrlRedirect(BSTR newVal) override;
  HRESULT get_StealthMode(BOOL* value) override;
  HRESULT put_StealthMode(BOOL newVal) override;
  // Also IGroup's: both hand out the work times of the current policy.
  HRESULT get_WorkTimes(IWorkTimes** ppWorkTimes) override;
  HRESULT PolicyGetListUrls(IListUrls** out) override;
  HRESULT get_TrafficLimit(ITrafficLimit** ppTrafficLimit) override;
  HRESULT BlockFileType(LONG IDFileType) override;
  HRESULT UnblockFileType(LONG IDFileType) override;
  HRESULT GetActionFileType(LONG IDFileType, BOOL* bBlock) override;
  HRESULT get_StandbyMode(EnumStandbyMode* value) override;
  HRESULT put_StandbyMode(EnumStandbyMode newVal) override;
  HRESULT get_StandbyTime(DATE* value) override;
  HRESULT put_StandbyTime(DATE newVal) override;
  HRESULT get_SafeSearchRedirect(BOOL* value) override;
  HRESULT put_SafeSearchRedirect(BOOL newVal) override;
  HRESULT PolicyNext(IPolicy** out) override;
  HRESULT PolicyReset() override;
  HRESULT PolicySkip(ULONG celt) override;

  // IGroup, IEnumGroups, IUser, IEnumUsers (groups_users.cpp).
  HRESULT GroupGetId(LONG* out) override;
  HRESULT put_ID(LONG newVal) override;
  HRESULT GroupGetName(BSTR* out) override;
  HRESULT GroupPutName(BSTR newVal) override;
  HRESULT get_Policy(IPolicy** ppPolicy) override;
  HRESULT SetPolicy(GUID idPolicy) override;
  HRESULT AddUser(BSTR usid, BSTR Name, LONG* idUser) override;
  HRESULT RemoveUser(LONG ID) override;
  HRESULT EnumerateUsers(IEnumUsers** ppEnumUsers) override;
  HRESULT GroupNext(IGroup** out) override;
  HRESULT GroupReset() override;
  HRESULT GroupSkip(ULONG celt) override;
  HRESULT UserGetId(LONG* out) override;
  HRESULT get_SID(BSTR* pVal) override;
  HRESULT UserGetName(BSTR* out) override;
  HRESULT UserNext(IUser** out) override;
  HRESULT UserReset() override;
  HRESULT UserSkip(ULONG celt) override;

  // IWorkTimes and IFilterTimes (time_windows.cpp), ITrafficLimit (traffic_limits.cpp).
  HRESULT WorkTimesCount(INT* out) override;
  HRESULT WorkTimesGet(INT* count, WORKTIME* times) override;
  HRESULT WorkTimesSet(INT count, WORKTIME* times) override;
  HRESULT FilterTimesCount(INT* out) override;
  HRESULT FilterTimesGet(INT* count, WORKTIME* times) override;
  HRESULT FilterTimesSet(INT count, WORKTIME* times) override;
  HRESULT PutLimit(LimitsType type, ULONG valueIN, ULONG valueOUT) override;
  HRESULT GetLimit(LimitsType type, ULONG* valueIN, ULONG* valueOUT) override;


  // The catalogues: categories and their terms (categories.cpp), file types and their
  // extensions (file_types.cpp), service ports (service_ports.cpp); and the black and white
  // lists of the current policy (url_lists.cpp).
  HRESULT CategoryGetId(LONG* out) override;
  HRESULT CategoryGetName(BSTR* out) override;
  HRESULT get_GUID(BSTR* pVal) override;
  HRESULT GetCountTerms(INT* nTerms) override;
  HRESULT GetTerms(INT* nItems, BSTR* terms) override;
  HRESULT PutTerms(INT nItems, BSTR* terms) override;
  // The update face's PutTerms of a catalogue's terms stays in view beside the category's.
  using CUpdateData::PutTerms;
  HRESULT CategoriesNext(ICategory** out) override;
  HRESULT CategoriesReset() override;
  HRESULT CategoriesSkip(ULONG celt) override;
  HRESULT FileTypeGetId(LONG* out) override;
  HRESULT FileTypeGetName(BSTR* out) override;
  HRESULT FileTypeEnumerateExtension(IEnumExtension** out) override;
  HRESULT FileTypeAddExtension(BSTR name, BSTR description, IExtension** out) override;
  HRESULT get_ContentType(INT* pVal) override;
  HRESULT FileTypePutName(BSTR name) override;
  HRESULT RemoveExtensionFromFileTypes(LONG idExtension) override;
  HRESULT FileTypesNext(IFileTypes** out) override;
  HRESULT FileTypesReset() override;
  HRESULT FileTypesSkip(ULONG celt) override;
  HRESULT ExtensionGetId(LONG* out) override;
  HRESULT get_IDFileType(LONG* pVal) override;
  HRESULT ExtensionGetName(BSTR* out) override;
  HRESULT ExtensionGetDescription(BSTR* out) override;
  HRESULT ExtensionPutName(BSTR name) override;
  HRESULT put_Description(BSTR newVal) override;
  HRESULT ExtensionsNext(IExtension** out) override;
  HRESULT ExtensionsReset() override;
  HRESULT ExtensionsSkip(ULONG celt) override;
  HRESULT ServicePortGetId(LONG* out) override;
  HRESULT ServicePortGetName(BSTR* out) override;
  HRESULT get_port(INT* pVal) override;
  HRESULT ServicePortGetDescription(BSTR* out) override;
  HRESULT ServicePortsNext(IServicePorts** out) override;
  HRESULT ServicePortsReset() override;
  HRESULT ServicePortsSkip(ULONG celt) override;
  HRESULT GetWhiteURLs(INT* nItems, LIST_URL* url) override;
  HRESULT GetBlackURLs(INT* nItems, LIST_URL* url) override;
  HRESULT PutBlackURLs(INT nItems, LIST_URL* url) override;
  HRESULT PutWhiteURLs(INT nItems, LIST_URL* url) override;
  HRESULT AddBlackURL(BSTR url) override;
  HRESULT AddWhiteURL(BSTR url) override;
  HRESULT RemoveBlackURL(BSTR url) override;
  HRESULT RemoveWhiteURL(BSTR url) override;
  HRESULT AddBlackTimeURL(BSTR url, DATE start, DATE Stop) override;
  HRESULT AddWhiteTimeURL(BSTR url, DATE start, DATE Stop) override;

  // The list of one type (kBlackList, kWhiteList) of a policy, as the list face and the
  // policy exchange read and write it. Read fills at most *count items (the capacity on
  // entry, the number filled on return), each with a new text the caller frees; a failure
  // frees the texts it made, sets *count to 0 and throws. Write replaces the list by the
  // stored forms of the items (ListEntryStoredForm) in one transaction, nested into the
  // caller's; a refused or failing item leaves the old list. Both throw what the database
  // and the cipher throw.
  void ReadPolicyUrlList(INT* count, LIST_URL* items, int32_t policyId, int32_t type);
  void WritePolicyUrlList(INT count, const LIST_URL* items, int32_t policyId, int32_t type);

  // ISettings (manager/services/settings_face.cpp): the policy exchange document
  // (policy_export.cpp, policy_import.cpp) and the list text file (list_text_file.cpp).
  HRESULT ImportFromFile(BSTR filename, VARIANT_BOOL bUpdate, VARIANT_BOOL bSecond) override;
  HRESULT ExportToFile(BSTR filename, VARIANT_BOOL bFlag) override;
  HRESULT ImportFromString(BSTR xmlText, VARIANT_BOOL bUpdate, VARIANT_BOOL bSecond) override;
  HRESULT ExportToString(BSTR* xmlText, VARIANT_BOOL bFlag) override;
  HRESULT ImportLogFromFile(BSTR filename, VARIANT_BOOL bAppend) override;
  HRESULT ExportLogToFile(BSTR filename) override;
  HRESULT ImportLogFromString(BSTR xmlText, VARIANT_BOOL bAppend) override;
  HRESULT ExportLogToString(BSTR* xmlText) override;
  HRESULT ImportWhiteListFromFile(BSTR filename, VARIANT_BOOL bUpdate) override;
  HRESULT ExportWhiteListToFile(GUID idPolicy, BSTR filename) override;
  HRESULT ImportWhiteListFromString(BSTR xmlText, VARIANT_BOOL bUpdate) override;
  HRESULT ExportWhiteListToString(GUID idPolicy, BSTR* xmlText) override;
  HRESULT ImportBlackListFromFile(BSTR filename, VARIANT_BOOL bUpdate) override;
  HRESULT ExportBlackListToFile(GUID idPolicy, BSTR filename) override;
  HRESULT ImportBlackListFromString(BSTR xmlText, VARIANT_BOOL bUpdate) override;
  HRESULT ExportBlackListToString(GUID idPolicy, BSTR* xmlText) override;
  HRESULT ImportListsFromFile(GUID idPolicy, BSTR filename) override;
  HRESULT ExportListsToFile(GUID idPolicy, BSTR filename) override;
  HRESULT ImportPolicyFromFile(BSTR filename, VARIANT_BOOL bUpdate) override;
  HRESULT ExportPolicyToFile(GUID idPolicy, BSTR filename) override;
  HRESULT ExportAllPolicyToFile(BSTR filename) override;
  HRESULT ImportPolicyFromString(BSTR xmlText, VARIANT_BOOL bUpdate) override;
  HRESULT ExportPolicyToString(GUID idPolicy, BSTR* xmlText) override;
  HRESULT ExportAllPolicyToString(BSTR* xmlText) override;

  // IDBInit.
  HRESULT Init(BSTR usid, BSTR progID, BSTR reserved1, BSTR reserved2, LONG Locality, BSTR password, BSTR ipServerGMB,
               INT portServerGMB, BOOL bSafeSearchRedirect) override;
  HRESULT InitGroup() override;
  HRESULT Uninstall() override;

  // ITray (services/tray.cpp); its isAdmin and get_DebugLog are IManager2's.
  HRESULT PolicyInfo(BSTR usid, BSTR* info, BSTR* fullInfo) override;
  HRESULT StatInfo(BSTR usid, BSTR* info, BSTR* fullInfo) override;
  HRESULT GetLocalityImpl(LONG* Locality) override;

  // IUpdateData; SelectNextGMB, GetServerURL, the filter status and the proxies are
  // IManager2's. The server switch (services/server_switch.cpp), the catalogue updates
  // (services/category_updates.cpp), the cache upkeep (services/url_cache_upkeep.cpp), the
  // time-limited list entries (services/timed_list_urls.cpp).
  HRESULT GetSystemProp() override { return S_OK; }
  HRESULT CacheCategories(BSTR, INT, INT*) override { return Retired(); }
  HRESULT ClearCacheURL(DATE dateClear, INT typeURL) override;
  HRESULT ActualizeCacheURL(DATE dateClear, INT typeURL) override;
  HRESULT PutCategories(INT nItems, _CATEGORY_INFO* categories) override;
  HRESULT StoreTerms(INT nItems, _TERM_INFO* terms) override;
  HRESULT DeleteAllTerms() override;
  HRESULT RemoveEarlyTimeUrl() override;
  HRESULT GetEarlyTimeUrl(DATE* time) override;

  // ICheckServer (services/server_probes.cpp): no login needed.
  HRESULT CheckStandartDNSServer() override;
  HRESULT CheckStandartGMBServer() override;
  HRESULT CheckDNSServer(BSTR, INT) override { return Retired(); }
  HRESULT CheckGMBServer(BSTR, INT) override { return Retired(); }

  bool LoggedIn() const { return authorized_ && static_cast<bool>(session_.session); }
  const ManagerSettings& settings() const { return settings_; }

  // Replaces the policy's work times (USysTable2) with the `count` windows, on the object's
  // session and inside the caller's transaction; a count of 0 or less leaves none.
  void ReplaceWorkTimes(int32_t policyId, INT count, const WORKTIME* times);
  // Replaces every filter time (USysTable25) in a transaction of its own, nested into the
  // caller's. Both throw what the database and the cipher throw and catch nothing: the
  // caller rolls back.
  void ReplaceFilterTimes(INT count, const WORKTIME* times);
  // The first `capacity` filter times, in the order of their rows.
  std::vector<WORKTIME> ReadFilterTimes(INT capacity = std::numeric_limits<INT>::max());
  // Puts the current policy into its empty form: no policy, no cursor, first-row mark set.
  void ResetPolicyCache();
  // The current policy's id; 0 when none is current or it is not stored yet.
  int32_t CurrentPolicyId() const { return policy_.row.policyId; }

 private:
  // What a face method writes to the event log for each kind of failure it catches: the
  // prefix of its error entry ("" for the exception's text alone), or null for none.
  struct ErrorEntries {
    const char16_t* database = nullptr;
    const char16_t* crypto = nullptr;
    const char16_t* com = nullptr;
  };
  enum class OnFailure { kNothing, kRollBack };
  // The edge of a face method: kNotLoggedIn before a login; else the body, whose failure
  // rolls back when asked, writes the method's entry (every "?" of the prefix replaced by
  // `number` when one is given) and becomes its HRESULT.
  template <class Body>
  HRESULT RunFaceMethod(const ErrorEntries& entries, OnFailure onFailure, Body&& body, const CString& number = {});
  // An error entry of the process user.
  void ReportError(const CString& message);
  // Hands out one of the object's faces, AddRef'd; E_POINTER for a null `out`.
  template <class Face>
  HRESULT HandOut(Face* face, Face** out);

  // The policy kind (policy_lifecycle.cpp, policy_params.cpp).
  // The row's values, its name and description read in the settings language.
  PolicyRow LoadPolicyFromRecord(const CPolicyAccessor& record);
  // Loading a row makes it the current policy, stored.
  void LoadCurrentPolicy();
  // The policy kind's CloseCursor: the cache emptied when there is a cursor.
  void ClosePolicyCursor();
  std::unique_ptr<ListCursor<CPolicyAccessor>> AllPoliciesSet();
  // Closes the policy cursor, makes the list `open` gives the new one and hands out the face
  // of its first row (a null face, with no current policy left, when it has none). A step
  // that throws leaves the cursor closed.
  HRESULT HandOutPolicy(const std::function<std::unique_ptr<ListCursor<CPolicyAccessor>>()>& open,
                        IPolicy** ppPolicy);
  int32_t ReadDefaultPolicyId();
  // Refuses (E_INVALIDARG, nothing written) GUID_NULL and a GUID that a policy other than
  // `ownerId` has.
  void RequireFreePolicyGuid(const GUID& guid, int32_t ownerId);
  // Refuses (E_FAIL) the writes by policy id while no stored policy is current.
  HRESULT RequireStoredPolicy() const { return policy_.row.policyId > 0 ? S_OK : E_FAIL; }
  // Refuses (E_FAIL) the policy face's own properties, links and file types while the face
  // shows a policy not stored yet, whatever policy id a group load gave the cache since: such
  // a policy has no row they could belong to.
  HRESULT RequirePolicyRow() const { return policy_.newPolicy ? E_FAIL : RequireStoredPolicy(); }
  // The current policy's links: inserts (policy, item) into the link table, or deletes it.
  template <class Accessor>
  HRESULT AddLink(LONG itemId);
  HRESULT RemoveLink(const char16_t* statement, const char16_t* token, LONG itemId, const ErrorEntries& entries);
  HRESULT SetFileTypeAction(LONG fileTypeId, int32_t blocked, const char16_t* cryptoPrefix);

  // The column properties of the current policy (policy_columns.cpp): one column of its row,
  // read or written straight in the database.
  struct PolicyColumn;
  template <class Accessor, class Read>
  HRESULT GetPolicyColumn(const PolicyColumn& column, Read&& read);
  template <class Set>
  HRESULT PutPolicyColumn(const PolicyColumn& column, Set&& set);

  // The group and user kinds (groups_users.cpp).
  void LoadCurrentGroup();
  void LoadCurrentUser();
  void CloseGroupCursor() { group_.cursor.Close(); }
  void CloseUserCursor() { user_.cursor.Close(); }
  std::unique_ptr<ListCursor<CGroupAccessor>> AllGroupsSet();
  std::unique_ptr<ListCursor<CUserAccessor>> UsersSet(const CString& list, int32_t param = 0);
  // The group's policy id becomes the current policy's id; nothing else of the policy changes.
  void UseGroupPolicyId();
  // GetGroup's steps, and the refusal of the writes by group id while no stored group is current.
  HRESULT OpenGroup(LONG idGroup, IGroup** ppGroup);
  HRESULT RequireStoredGroup() const { return !group_.newGroup && group_.groupId > 0 ? S_OK : E_FAIL; }

  // The catalogue kinds (categories.cpp, file_types.cpp, service_ports.cpp): the loaders and
  // the kinds' lists.
  void LoadCurrentCategory();
  void LoadCurrentFileType();
  void LoadCurrentExtension();
  void LoadCurrentServicePort();
  // The lists: every row (nullopt), or those a policy lists.
  std::unique_ptr<ListCursor<CCategoryStringAccessor>> CategoriesSet(std::optional<int32_t> policyId);
  std::unique_ptr<ListCursor<CFileTypesStringAccessor>> AllFileTypesSet();
  // Every extension (a null query), or those a query with one id selects.
  std::unique_ptr<ListCursor<CExtensionAccessor>> ExtensionsSet(const char16_t* query, int32_t id);
  std::unique_ptr<ListCursor<CServicePortsAccessor>> ServicePortsSet(std::optional<int32_t> policyId);
  // EnumerateCategories of the manager (nullopt) or of a policy; the cursor is left closed
  // when the list does not open.
  HRESULT OpenCategories(std::optional<int32_t> policyId, IEnumCategories** out);
  // The list faces' common steps (url_lists.cpp).
  HRESULT CountUrls(int32_t type, INT* nItems, const char16_t* prefix);
  HRESULT GetUrls(int32_t type, INT* nItems, LIST_URL* url, const char16_t* prefix);
  HRESULT PutUrls(int32_t type, INT nItems, const LIST_URL* url, const char16_t* prefix);
  HRESULT AddTimedUrl(int32_t type, BSTR url, DATE start, DATE stop, const char16_t* prefix);
  HRESULT RemoveUrl(int32_t type, BSTR url);
  // The entries of a policy's list in the session's open write transaction, read from those
  // the last call read by what changed since (ListEntriesStore::ReadSince); the first call
  // for a policy reads its rows whole.
  std::shared_ptr<const PolicyListEntries> ReadListEntries(int32_t policyId);
  // The filter status (filter_status.cpp) and the settings row (global_settings.cpp).
  enum class StatusChange { kUnchanged, kStored, kNoSettingsRow };
  // The status a change leaves, with its period and the time the period counts from.
  struct StatusOutcome {
    StatusChange change;
    StatusFilter status = Disable;
    double minutes = 0.0;
    DATE time = 0.0;
  };
  // Works a request of ChangeStatusFilter out against the status as stored now (read afresh)
  // and the filter times, and stores the result when it differs, in the caller's
  // transaction. With `onlyWhileRunning` a status other than Active or Pause stays as it is.
  StatusOutcome ApplyStatusRequest(StatusFilter status, double period, bool onlyWhileRunning);
  // After the commit: the object takes the outcome, and a stored change is announced.
  void AdoptFilterStatus(const StatusOutcome& outcome);
  // Opens the settings row for update with every column unchanged and lets `set` set the
  // ones to write; false, with nothing written, when there is no row.
  bool UpdateSettings(const std::function<void(OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>&)>& set);
  // The error entry of a writer that found no settings row; E_FAIL.
  HRESULT NoSettingsRow();
  // The entry of a reader of the settings row that found none.
  static constexpr const char16_t* kSettingsReadError = u"Ошибка чтения настроек из БД";
  HRESULT ReadProxy(BSTR* pUrl, INT* pPort, const char16_t* prefix, bool https);
  HRESULT WriteProxy(BSTR url, INT port, const char16_t* prefix, bool https);
  // GetLastBlockedURL's lookup of one text (last_blocked_url.cpp).
  bool CategoriesOfBlockedUrl(const CString& text, const CString& user, INT capacity, std::vector<INT>& categories);

  // The administration services' steps.
  // SelectNextGMB's body: the next server of the list becomes the current one.
  HRESULT SelectNextServer();
  // Frees the category enumeration's cursor, when it has one, and ends the enumeration.
  void CloseCategoryEnumeration();
  // Lets the category client choose its server, with the object's proxies, on the client's
  // schedule (the first call of the process, then every 30th).
  void SelectCategoryServer();
  // A probe's warning entry, and E_ABORT.
  HRESULT ProbeFailed(const char16_t* warning);

  // A retired method touches no database: E_FAIL, before a login too.
  static HRESULT Retired() { return E_FAIL; }

  // Steps 5 to 12 of a login; the caller has cleared the result and the login.
  HRESULT OpenAndAccept(BOOL* bSuccess);
  // Whether the database's module list holds the id.
  bool ListedInDatabase(const CString& progId);
  // An entry of the login: the given type, the login's user.
  void ReportLogin(const CString& messageTemplate, WORD type);
  void ReportLoginText(const CString& message, WORD type);
  // Drops the kinds' cursors.
  void CloseCursors();
  // Drops the cursors, the session, then the data source.
  void CloseDatabase();

  // The policy import (policy_import.cpp): every policy of a loaded document in one
  // transaction, then the filter status derived anew when the default policy was replaced.
  HRESULT ImportPolicyDocument(const XmlDocument& document, VARIANT_BOOL bUpdate);
  // A document that did not load: E_FAIL, with an entry naming why when the system refused
  // it (a DTD, a size) rather than found it no XML.
  HRESULT DocumentNotLoaded(const XmlDocument& document, const char16_t* prefix);
  // The list text file (list_text_file.cpp).
  HRESULT ImportListsFromTextFile(const GUID& policy, const std::string& path);
  HRESULT ExportListsToTextFile(const GUID& policy, const std::string& path);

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
  // The cipher holds a database's key: set by a login or by an Init that committed, never by
  // construction.
  bool databaseKeySet_ = false;
  // The entries of a policy's list as a removal read them last; dropped with the database.
  int32_t listEntriesPolicy_ = 0;
  std::shared_ptr<const PolicyListEntries> listEntries_;
  CEventLogWriter eventLog_;

  ManagerSettings settings_;
  PolicyCache policy_;
  NewPolicyDefaults newPolicyDefaults_;
  GroupCache group_;
  UserCache user_;
  CategoryCache category_;
  FileTypeCache fileType_;
  ExtensionCache extension_;
  ServicePortCache servicePort_;

  HANDLE releaseEvent_ = nullptr;
  HANDLE localEvents_[6] = {};
};
