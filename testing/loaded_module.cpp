#include "testing/loaded_module.h"

#include <memory>
#include <stdexcept>

#include "interfaces/guids.h"
#include "platform/bstr.h"

namespace testing_support {

const LoadedModule& Module() {
  // Never unloaded: the library stays for the process, as it does for a COM host.
  static const LoadedModule* module = [] {
    auto loaded = std::make_unique<LoadedModule>(BRENVIK_LIBRARY);
    if (!loaded->ok()) throw std::runtime_error(loaded->error());
    return loaded.release();
  }();
  return *module;
}

HRESULT CreateFromModule(REFCLSID clsid, REFIID riid, void** object) {
  return Module().CreateInstance(clsid, riid, object);
}

HRESULT LogInManager(const char16_t* user, IManager2** manager) {
  *manager = nullptr;
  IAuthorize* login = nullptr;
  HRESULT hr = CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login));
  if (FAILED(hr)) return hr;
  CComBSTR sid(user), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
  BOOL accepted = 0;
  hr = login->Authorize(sid.m_str, gui.m_str, &accepted);
  if (SUCCEEDED(hr) && accepted == 0) hr = E_ACCESSDENIED;
  if (SUCCEEDED(hr)) hr = login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(manager));
  login->Release();
  return hr;
}

}  // namespace testing_support
