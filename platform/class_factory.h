// IClassFactory and the module's lock count, the two pieces of COM's in-process server model
// that DllGetClassObject and DllCanUnloadNow stand on. Every live object of the module and
// every LockServer(TRUE) holds one lock; the module may be unloaded when the count is 0.
#pragma once

#include <atomic>

#include "platform/com.h"

inline constexpr IID IID_IClassFactory = MakeGuid("00000001-0000-0000-c000-000000000046");

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

namespace com_module {

void Lock();
void Unlock();
long LockCount();

// Holds one module lock for its lifetime (a member of every COM object).
class ModuleLock {
 public:
  ModuleLock() { Lock(); }
  ~ModuleLock() { Unlock(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

}  // namespace com_module
