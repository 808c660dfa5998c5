/*
 * Turns a class id into a factory for that class, and the factory's calls into objects.
 * GetClassFactory looks the id up in the class table and wraps the entry found; CreateInstance
 * then passes the request to that entry's create function.
 */
#include "module/class_factory.h"

#include <new>

namespace {

// As COM's class objects, a factory does not lock the module by living; only LockServer
// and the objects it makes do.
class ClassFactory final : public UnknownImpl<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(const CoclassEntry* entry) : entry_(entry) {}

  void* InterfaceFor(REFIID riid) {
    return riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return entry_->create(riid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) com_module::Lock();
    else com_module::Unlock();
    return S_OK;
  }

 private:
  // Points into the static class table, so it is not owned and outlives the factory.
  const CoclassEntry* entry_;
};

}  // namespace

HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const CoclassEntry* entry = FindCoclass(clsid);
  if (entry == nullptr || entry->create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(entry);
  if (factory == nullptr) return E_OUTOFMEMORY;
  // This reference keeps the factory alive through QueryInterface; the Release below leaves the
  // caller's reference alone, or destroys the factory when riid is not answered.
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}
