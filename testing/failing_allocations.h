// Allocation failures on demand, for tests that every edge answers an HRESULT when memory
// runs out anywhere behind it. A program that links this replaces the global operator new
// (and must export it, ENABLE_EXPORTS, so that a library it loads allocates through it too).
// Once armed with n, the nth allocation of the arming thread throws std::bad_alloc; the
// others, and those of other threads, go on as usual.
#pragma once

#include <cstddef>

namespace testing_support {

void FailAllocation(size_t n);
// Disarms; true when the armed allocation was reached (and failed).
bool StopFailingAllocations();

}  // namespace testing_support
