/*
 * Keeps a process-wide, mutex-guarded list of reset functions and runs them in order on request.
 */
#include "testing/case_start.h"

#include <mutex>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

std::mutex g_mutex;
// Made on first use and never destroyed, so a static initialiser in another source can add steps.
std::vector<std::function<void()>>& Steps() {
  static auto* steps = new std::vector<std::function<void()>>();
  return *steps;
}

}  // namespace

void AtEveryCaseStart(std::function<void()> reset) {
  std::lock_guard lock(g_mutex);
  Steps().push_back(std::move(reset));
}

void RunCaseStartSteps() {
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the steps run unlocked; a step that adds another would otherwise deadlock.
    steps = Steps();
  }
  for (const auto& step : steps) step();
}

}  // namespace testing_support
