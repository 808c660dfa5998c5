// Waiting for what another thread or process brings about, for tests: the condition is
// polled until it holds. The bound is a hang guard, longer than any correct run takes
// however busy the machine: a test that would wait for ever fails instead.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
