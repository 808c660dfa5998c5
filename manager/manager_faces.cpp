// The retired and inert face methods: they touch no database and answer the same before a
// login and after.
#include "manager/manager.h"

// The list face is reached from the policy face, not from here.
HRESULT CManager::ManagerGetListUrls(IListUrls** ppListUrls) {
  if (ppListUrls != nullptr) *ppListUrls = nullptr;
  return E_NOINTERFACE;
}

HRESULT CManager::GetPorts(INT*, INT*) { return Retired(); }
HRESULT CManager::EnableHtmlInfo(BSTR, BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::DisableHtmlInfo(BSTR, BSTR, VARIANT_BOOL) { return S_OK; }
// The manager's own safe-search switch is retired; the policy face has the live one.
HRESULT CManager::get_SafeSearchRedirect(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CManager::put_SafeSearchRedirect(VARIANT_BOOL) { return E_NOTIMPL; }

// The old face: the version alone from the newer body, and the methods by policy row id and
// the list accessors, retired. Its list counts are the list face's (url_lists.cpp).
HRESULT CManager::get_VersionTRV(LONG* version) {
  INT type = 0;
  return GetVersionKV(version, &type);
}
HRESULT CManager::GetPolicy(LONG, IPolicy**) { return Retired(); }
HRESULT CManager::get_Logs(IUnknown**) { return Retired(); }
HRESULT CManager::GetWhiteURLs(LONG, INT*, LIST_URL*) { return Retired(); }
HRESULT CManager::GetBlackURLs(LONG, INT*, LIST_URL*) { return Retired(); }
HRESULT CManager::PutBlackURLs(LONG, INT, LIST_URL*) { return Retired(); }
HRESULT CManager::PutWhiteURLs(LONG, INT, LIST_URL*) { return Retired(); }
HRESULT CManager::get_PolicyDefault(LONG*) { return Retired(); }
HRESULT CManager::put_PolicyDefault(LONG) { return Retired(); }
HRESULT CManager::RemovePolicy(LONG) { return Retired(); }
