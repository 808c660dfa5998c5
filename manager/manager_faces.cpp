// The face methods whose bodies are not served yet, and the retired and inert ones. Those not
// served yet answer kNotLoggedIn before a login; the retired and inert ones touch no
// database and answer the same before a login and after.
#include "manager/manager.h"


// The list face is reached from the policy face, not from here.
HRESULT CManager::ManagerGetListUrls(IListUrls** ppListUrls) {
  if (ppListUrls != nullptr) *ppListUrls = nullptr;
  return E_NOINTERFACE;
}

HRESULT CManager::GetPorts(INT*, INT*) { return Retired(); }
HRESULT CManager::GetStandartCategories(_StandartCategories, ICategory**) { return NotYetServed(); }
HRESULT CManager::EnableHtmlInfo(BSTR, BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::DisableHtmlInfo(BSTR, BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::ManagerEnumerateCategories(IEnumCategories**) { return NotYetServed(); }
HRESULT CManager::ManagerEnumerateServicePorts(IEnumServicePorts**) { return NotYetServed(); }
HRESULT CManager::EnumerateFileTypes(IEnumFileTypes**) { return NotYetServed(); }
HRESULT CManager::CreateFileTypes(IFileTypes**) { return NotYetServed(); }
HRESULT CManager::RemoveFileTypes(LONG) { return NotYetServed(); }
// The manager's own safe-search switch is retired; the policy face has the live one.
HRESULT CManager::get_SafeSearchRedirect(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CManager::put_SafeSearchRedirect(VARIANT_BOOL) { return E_NOTIMPL; }

// The old face: the version alone from the newer body, the list counts of the list face,
// and the methods by policy row id and the list accessors, retired.
HRESULT CManager::get_VersionTRV(LONG* version) {
  INT type = 0;
  return GetVersionKV(version, &type);
}
HRESULT CManager::GetPolicy(LONG, IPolicy**) { return Retired(); }
HRESULT CManager::get_Logs(IUnknown**) { return Retired(); }
HRESULT CManager::GetCountWhiteURLs(INT*) { return NotYetServed(); }
HRESULT CManager::GetWhiteURLs(LONG, INT*, LIST_URL*) { return Retired(); }
HRESULT CManager::GetCountBlackURLs(INT*) { return NotYetServed(); }
HRESULT CManager::GetBlackURLs(LONG, INT*, LIST_URL*) { return Retired(); }
HRESULT CManager::PutBlackURLs(LONG, INT, LIST_URL*) { return Retired(); }
HRESULT CManager::PutWhiteURLs(LONG, INT, LIST_URL*) { return Retired(); }
HRESULT CManager::get_PolicyDefault(LONG*) { return Retired(); }
HRESULT CManager::put_PolicyDefault(LONG) { return Retired(); }
HRESULT CManager::RemovePolicy(LONG) { return Retired(); }

// The faces the policy face hands out whose methods are not served yet.
HRESULT CManager::GetWhiteURLs(INT*, LIST_URL*) { return NotYetServed(); }
HRESULT CManager::GetBlackURLs(INT*, LIST_URL*) { return NotYetServed(); }
HRESULT CManager::PutBlackURLs(INT, LIST_URL*) { return NotYetServed(); }
HRESULT CManager::PutWhiteURLs(INT, LIST_URL*) { return NotYetServed(); }
HRESULT CManager::AddBlackURL(BSTR) { return NotYetServed(); }
HRESULT CManager::AddWhiteURL(BSTR) { return NotYetServed(); }
HRESULT CManager::RemoveBlackURL(BSTR) { return NotYetServed(); }
HRESULT CManager::RemoveWhiteURL(BSTR) { return NotYetServed(); }
HRESULT CManager::AddBlackTimeURL(BSTR, DATE, DATE) { return NotYetServed(); }
HRESULT CManager::AddWhiteTimeURL(BSTR, DATE, DATE) { return NotYetServed(); }
HRESULT CManager::CategoriesNext(ICategory**) { return NotYetServed(); }
HRESULT CManager::CategoriesReset() { return NotYetServed(); }
HRESULT CManager::CategoriesSkip(ULONG) { return NotYetServed(); }
HRESULT CManager::ServicePortsNext(IServicePorts**) { return NotYetServed(); }
HRESULT CManager::ServicePortsReset() { return NotYetServed(); }
HRESULT CManager::ServicePortsSkip(ULONG) { return NotYetServed(); }
HRESULT CManager::ExtensionsNext(IExtension**) { return NotYetServed(); }
HRESULT CManager::ExtensionsReset() { return NotYetServed(); }
HRESULT CManager::ExtensionsSkip(ULONG) { return NotYetServed(); }

// The catalogue updates and the time-limited list entries of IUpdateData.
HRESULT CManager::PutCategories(INT, _CATEGORY_INFO*) { return NotYetServed(); }
HRESULT CManager::StoreTerms(INT, _TERM_INFO*) { return NotYetServed(); }
HRESULT CManager::DeleteAllTerms() { return NotYetServed(); }
HRESULT CManager::RemoveEarlyTimeUrl() { return NotYetServed(); }
HRESULT CManager::GetEarlyTimeUrl(DATE*) { return NotYetServed(); }
