/*
 * The replacement operators new all go through Allocate, which counts down a per-thread number and
 * throws when it reaches zero; the operators delete all end in std::free. Arming, allocating and
 * disarming have to happen on one thread, since the countdown and the failed flag are
 * thread-local.
 */
#include "testing/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local size_t t_countdown = 0;  // 0: disarmed
thread_local bool t_failed = false;

void* Allocate(size_t size, size_t alignment) {
  // Testing for 0 first keeps a disarmed counter from wrapping. With n = 1 the next allocation
  // fails; the counter is then 0, so later ones succeed again.
  if (t_countdown != 0 && --t_countdown == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken for a failure below.
  if (size == 0) size = 1;
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace testing_support {

void FailAllocation(size_t n) {
  t_failed = false;
  t_countdown = n;
}

bool StopFailingAllocations() {
  t_countdown = 0;
  return t_failed;
}

}  // namespace testing_support

void* operator new(size_t size) { return Allocate(size, 0); }
void* operator new[](size_t size) { return Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return Allocate(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return Allocate(size, static_cast<size_t>(a)); }
// A nothrow allocation counts as well; its armed failure shows as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
