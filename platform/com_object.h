// The object model the module's COM classes share, after ATL's CComObject: a class T lists
// the interfaces it answers (InterfaceFor), may have FinalConstruct and FinalRelease, and is
// made through CreateComObject, which counts it against the module lock for its lifetime.
// No exception of the construction, of FinalConstruct or of FinalRelease leaves the object
// model: a COM caller gets an HRESULT, and a destructor never throws.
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
  ~ComObject() {
    try {
      this->FinalRelease();
    } catch (...) {
      // What FinalRelease could not give back stays; the object goes all the same.
    }
  }

 private:
  com_module::ModuleLock moduleLock_;
};

// Makes an object, runs its FinalConstruct and hands out `riid`; a failed FinalConstruct
// destroys it again (FinalRelease runs) and its HRESULT is the answer.
template <class T, typename... Args>
HRESULT CreateComObject(REFIID riid, void** object, Args&&... args) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComObject<T>* instance = nullptr;
  try {
    instance = new ComObject<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  instance->AddRef();
  HRESULT hr = E_FAIL;
  try {
    hr = instance->FinalConstruct();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = instance->QueryInterface(riid, object);
  instance->Release();
  return hr;
}
