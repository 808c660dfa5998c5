#include "testing/process_objects.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "testing/case_start.h"

namespace testing_support {
namespace {

std::mutex g_making;
std::atomic<ProcessObjects*> g_objects{nullptr};

// As the module's unload, then gone: the threads end, and the next case's objects read
// the settings, key material and servers of its own state folder.
void ForgetObjects() {
  std::lock_guard lock(g_making);
  ProcessObjects* objects = g_objects.exchange(nullptr);
  if (objects == nullptr) return;
  objects->Release();
  delete objects;
}

// At exit, as the module's exit handler does: registered once the first objects are made,
// after the statics their threads read, it ends those threads before the statics go.
void ReleaseAtExit() {
  std::lock_guard lock(g_making);
  if (ProcessObjects* objects = g_objects.load()) objects->Release();
}

}  // namespace

ProcessObjects& Objects() {
  if (ProcessObjects* objects = g_objects.load(std::memory_order_acquire)) return *objects;
  std::lock_guard lock(g_making);
  static const bool registered = (AtEveryCaseStart(ForgetObjects), std::atexit(ReleaseAtExit), true);
  (void)registered;
  if (g_objects.load() == nullptr) g_objects.store(new ProcessObjects(), std::memory_order_release);
  return *g_objects.load();
}

}  // namespace testing_support
