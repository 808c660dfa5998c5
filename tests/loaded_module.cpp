#include "tests/loaded_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace testing_support {

const ModuleExports& Module() {
  static const ModuleExports exports = [] {
    void* handle = dlopen(BRENVIK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto find = [&](const char* name) {
      void* s = dlsym(handle, name);
      if (s == nullptr) throw std::runtime_error(std::string("no export ") + name);
      return s;
    };
    ModuleExports e{};
    e.DllGetClassObject = reinterpret_cast<decltype(e.DllGetClassObject)>(find("DllGetClassObject"));
    e.DllCanUnloadNow = reinterpret_cast<decltype(e.DllCanUnloadNow)>(find("DllCanUnloadNow"));
    e.DllRegisterServer = reinterpret_cast<decltype(e.DllRegisterServer)>(find("DllRegisterServer"));
    e.DllUnregisterServer = reinterpret_cast<decltype(e.DllUnregisterServer)>(find("DllUnregisterServer"));
    e.DllInstall = reinterpret_cast<decltype(e.DllInstall)>(find("DllInstall"));
    return e;  // the library stays loaded for the process
  }();
  return exports;
}

HRESULT CreateFromModule(REFCLSID clsid, REFIID riid, void** object) {
  IClassFactory* factory = nullptr;
  HRESULT hr = Module().DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, riid, object);
  factory->Release();
  return hr;
}

}  // namespace testing_support
