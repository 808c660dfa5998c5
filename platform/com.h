// COM's object model as the module's callers see it: IUnknown with reference counting, and
// ComPtr, an owning pointer after ATL's CComPtr. The vtable layout is that of a class with
// only pure virtual methods in declaration order, as COM's is.
#pragma once

#include <atomic>
#include <utility>

#include "platform/guid.h"
#include "platform/hresult.h"

inline constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-c000-000000000046");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are destroyed through Release
};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.get())) {}  // NOLINT: upcast
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) {
    // Reference the new object before releasing the old, so self-assignment is harmless.
    if (o.p_ != nullptr) o.p_->AddRef();
    T* old = std::exchange(p_, o.p_);
    if (old != nullptr) old->Release();
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  // For out parameters: releases what is held and hands out the slot.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }

  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    if (out == nullptr) return E_POINTER;
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }

 private:
  T* p_ = nullptr;
};

// Thread-safe reference count for the module's own objects.
class RefCount {
 public:
  ULONG Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  ULONG Value() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> count_{0};
};

// IUnknown of the module's own classes, over the interfaces (or base class) `Bases`.
// `Derived`, the most derived class, answers InterfaceFor(riid) with the interface pointer
// for `riid` or null, and is deleted when the count drops to zero. Objects start at zero:
// the maker takes the first reference.
template <class Derived, class... Bases>
class UnknownImpl : public Bases... {
 public:
  template <typename... Args>
  explicit UnknownImpl(Args&&... args) : Bases(std::forward<Args>(args)...)... {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = static_cast<Derived*>(this)->InterfaceFor(riid);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    const ULONG n = refs_.Decrement();
    if (n == 0) delete static_cast<Derived*>(this);
    return n;
  }

 private:
  RefCount refs_;
};
