// The process clock: wall time in Unix seconds. Tests replace it with a fake; the product
// always runs on the system clock.
#pragma once

#include <cstdint>
#include <functional>

namespace clock_source {

int64_t UnixSeconds();

// Replaces the wall clock for the whole process (nullptr restores the system clock).
void SetUnixSecondsForTesting(std::function<int64_t()> now);

}  // namespace clock_source
