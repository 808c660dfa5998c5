// The product library as a host loads it: by path, through its five exports.
#pragma once

#include "platform/class_factory.h"
#include "platform/module_loader.h"

namespace testing_support {

// The library of this build, loaded once per test process; throws when it does not load.
const LoadedModule& Module();

// An object made through the library's class factory.
HRESULT CreateFromModule(REFCLSID clsid, REFIID riid, void** object);

}  // namespace testing_support
