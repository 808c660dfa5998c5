// An in-process server loaded by path and called only through its five exports: the
// stand-in of LoadLibrary, GetProcAddress and CoGetClassObject for a host of the module.
#pragma once

#include <string>

#include "platform/class_factory.h"

class LoadedModule {
 public:
  // Loads `path`; on failure error() says why.
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool ok() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) const;
  HRESULT CanUnloadNow() const;
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;
  HRESULT Install(bool install, const char16_t* commandLine) const;
  // Creates an object through its class factory.
  HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** object) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
  HRESULT (*getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*canUnloadNow_)() = nullptr;
  HRESULT (*registerServer_)() = nullptr;
  HRESULT (*unregisterServer_)() = nullptr;
  HRESULT (*install_)(BOOL, const char16_t*) = nullptr;
};
