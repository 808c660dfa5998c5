#include "testing/loaded_module.h"

#include <memory>
#include <stdexcept>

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

}  // namespace testing_support
