/*
 * Loads a COM server library, looks up its five entry points by name, and forwards calls to them.
 * A load counts only when all five are found; otherwise the handle is null and error_ holds the
 * reason. The forwarding methods call the stored pointers without testing them, so they need a
 * successful load.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>

LoadedModule::LoadedModule(const std::string& path) {
  // Kept mapped until the process ends, as a COM host keeps a server whose objects are
  // gone: the module's process-wide objects live as long as the process.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : "the library cannot be loaded";
    return;
  }
  auto find = [&](const char* name) {
    void* symbol = dlsym(handle_, name);
    // Keeps the first missing name; later ones do not replace it.
    if (symbol == nullptr && error_.empty()) error_ = std::string("the library has no export ") + name;
    return symbol;
  };
  getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(find("DllGetClassObject"));
  canUnloadNow_ = reinterpret_cast<decltype(canUnloadNow_)>(find("DllCanUnloadNow"));
  registerServer_ = reinterpret_cast<decltype(registerServer_)>(find("DllRegisterServer"));
  unregisterServer_ = reinterpret_cast<decltype(unregisterServer_)>(find("DllUnregisterServer"));
  install_ = reinterpret_cast<decltype(install_)>(find("DllInstall"));
  if (!error_.empty()) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

LoadedModule::~LoadedModule() {
  // Gives back the reference only: RTLD_NODELETE keeps the code mapped.
  if (handle_ != nullptr) dlclose(handle_);
}

HRESULT LoadedModule::GetClassObject(REFCLSID clsid, REFIID riid, void** object) const {
  return getClassObject_(clsid, riid, object);
}
HRESULT LoadedModule::CanUnloadNow() const { return canUnloadNow_(); }
HRESULT LoadedModule::RegisterServer() const { return registerServer_(); }
HRESULT LoadedModule::UnregisterServer() const { return unregisterServer_(); }
HRESULT LoadedModule::Install(bool install, const char16_t* commandLine) const {
  return install_(install ? TRUE : FALSE, commandLine);
}

HRESULT LoadedModule::CreateInstance(REFCLSID clsid, REFIID riid, void** object) const {
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, riid, object);
  // The factory is released whether or not it made the object; a new object holds its own
  // reference.
  factory->Release();
  return hr;
}
