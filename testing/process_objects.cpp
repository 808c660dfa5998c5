#include "testing/process_objects.h"

#include <atomic>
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

}  // namespace

ProcessObjects& Objects() {
  if (ProcessObjects* objects = g_objects.load(std::memory_order_acquire)) return *objects;
  std::lock_guard lock(g_making);
  static const bool resetEachCase = (AtEveryCaseStart(ForgetObjects), true);
  (void)resetEachCase;
  if (g_objects.load() == nullptr) g_objects.store(new ProcessObjects(), std::memory_order_release);
  return *g_objects.load();
}

}  // namespace testing_support
