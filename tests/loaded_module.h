// The product library as a host loads it: by path, through its five exports.
#pragma once

#include "platform/class_factory.h"

namespace testing_support {

struct ModuleExports {
  HRESULT (*DllGetClassObject)(REFCLSID, REFIID, void**);
  HRESULT (*DllCanUnloadNow)();
  HRESULT (*DllRegisterServer)();
  HRESULT (*DllUnregisterServer)();
  HRESULT (*DllInstall)(BOOL, const char16_t*);
};

// The library of this build, loaded once per test process.
const ModuleExports& Module();

// An object made through the library's class factory.
HRESULT CreateFromModule(REFCLSID clsid, REFIID riid, void** object);

}  // namespace testing_support
