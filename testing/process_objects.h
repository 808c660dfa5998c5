// The process's objects for objects made in a test program, in place of the module context:
// one set per test process (ctest runs every case in a process of its own), made on first
// use and never destroyed, as the module's.
#pragma once

#include "categoryclient/object_services.h"

namespace testing_support {

ProcessObjects& Objects();

// Objects().services(): what the class table would hand an object.
inline ObjectServices Services() { return Objects().services(); }

}  // namespace testing_support
