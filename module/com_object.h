// The object model the module's COM classes share, after ATL's CComObject: a class T lists
// the interfaces it answers (InterfaceFor), may have FinalConstruct and FinalRelease, and is
// made through CreateComObject, which counts it against the module lock for its lifetime.
#pragma once

#include <new>
#include <utility>

#include "platform/class_factory.h"
#include "platform/com.h"

template <class T>
class ComObject final : public T {
 public:
  template <typename... Args>
  explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  ~ComObject() { this->FinalRelease(); }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = this->InterfaceFor(riid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    const ULONG n = refs_.Decrement();
    if (n == 0) delete this;
    return n;
  }

 private:
  RefCount refs_;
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
