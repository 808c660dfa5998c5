// The process's objects for objects made in a test program, in place of the module context:
// made on first use in each test case and given back (their threads ended) as the next
// case starts (testing/case_start.h), so that a whole run meets what ctest's process per
// case does. An object made in one case never outlives it.
#pragma once

#include "categoryclient/object_services.h"

namespace testing_support {

ProcessObjects& Objects();

// Objects().services(): what the class table would hand an object.
inline ObjectServices Services() { return Objects().services(); }

}  // namespace testing_support
