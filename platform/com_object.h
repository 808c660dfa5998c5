// The object model the module's COM classes share, after ATL's CComObject: a class T lists
// the interfaces it answers (InterfaceFor), may have FinalConstruct and FinalRelease, and is
// made through CreateComObject, which counts it against the module lock for its lifetime.
#pragma once

#include <new>
#include <utility>

#include "platform/class_factory.h"
#include "platform/com.h"

template <class T>
class ComObject final : public UnknownImpl<ComObject<T>, T> {
 public:
  template <typename... Args>
  explicit ComObject(Args&&... args) : UnknownImpl<ComObject<T>, T>(std::forward<Args>(args)...) {}
  ~ComObject() { this->FinalRelease(); }

 private:
  com_module::ModuleLock moduleLock_;
};

// Makes an object, runs its FinalConstruct and hands out `riid`; a failed FinalConstruct
// destroys it again (FinalRelease runs) and its HRESULT is the answer.
template <class T, typename... Args>
HRESULT CreateComObject(REFIID riid, void** object, Args&&... args) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* instance = new (std::nothrow) ComObject<T>(std::forward<Args>(args)...);
  if (instance == nullptr) return E_OUTOFMEMORY;
  instance->AddRef();
  HRESULT hr = instance->FinalConstruct();
  if (SUCCEEDED(hr)) hr = instance->QueryInterface(riid, object);
  instance->Release();
  return hr;
}
