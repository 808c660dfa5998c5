/*
 * Reads the system clock unless a fake is set; one mutex keeps the fake from being replaced during
 * a call.
 */
#include "platform/clock.h"

#include <chrono>
#include <mutex>

namespace clock_source {
namespace {

std::mutex g_mutex;
std::function<int64_t()> g_fake;

}  // namespace

int64_t UnixSeconds() {
  {
    std::lock_guard lock(g_mutex);
    // The fake runs under the lock, so it must not call either function here.
    if (g_fake) return g_fake();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SetUnixSecondsForTesting(std::function<int64_t()> now) {
  std::lock_guard lock(g_mutex);
  g_fake = std::move(now);
}

}  // namespace clock_source
