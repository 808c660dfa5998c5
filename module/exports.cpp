// The five exports of the in-process server. Only these are visible outside the library, and
// nothing thrown inside passes them: each answers an HRESULT.
#include "module/class_factory.h"
#include "module/module.h"
#include "module/registration.h"
#include "platform/text.h"
#include "support/com_method.h"

#define BRENVIK_EXPORT extern "C" __attribute__((visibility("default")))

BRENVIK_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return RunComEdge([&] {
    if (!ModuleReady()) return E_UNEXPECTED;
    return GetClassFactory(clsid, riid, object);
  });
}

BRENVIK_EXPORT HRESULT DllCanUnloadNow() { return com_module::LockCount() == 0 ? S_OK : S_FALSE; }

BRENVIK_EXPORT HRESULT DllRegisterServer() {
  return RunComEdge([] { return RegisterModule(false); });
}

BRENVIK_EXPORT HRESULT DllUnregisterServer() {
  return RunComEdge([] { return UnregisterModule(false); });
}

// With the command line "user", registers (or unregisters) for the calling user only.
BRENVIK_EXPORT HRESULT DllInstall(BOOL install, const char16_t* commandLine) {
  return RunComEdge([&] {
    const bool perUser = commandLine != nullptr && text::EqualsIgnoreAsciiCase(commandLine, u"user");
    return install ? RegisterModule(perUser) : UnregisterModule(perUser);
  });
}
