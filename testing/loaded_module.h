// The product library as a host loads it: by path, through its five exports.
#pragma once

#include "interfaces/manager_interfaces.h"
#include "platform/class_factory.h"
#include "platform/module_loader.h"

namespace testing_support {

// The library of this build, loaded on first use in each test case and never unloaded:
// each case meets a module whose process-wide objects (settings, key material, server
// choice, kept answers) are as new, whether it runs alone or in a whole run; the module of
// an earlier case is not used again. Throws when it does not load.
const LoadedModule& Module();

// An object made through the library's class factory.
HRESULT CreateFromModule(REFCLSID clsid, REFIID riid, void** object);

// A Manager made through the library and logged in for `user` with the administration
// program's module id: S_OK with *manager set (the caller releases it), else the failure
// (E_ACCESSDENIED for a login not accepted) with *manager null.
HRESULT LogInManager(const char16_t* user, IManager2** manager);

}  // namespace testing_support
