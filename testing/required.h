// For helpers that hand on an object they made, where an ASSERT cannot stand (they return
// it): a null one ends the test case with a failure, as a failed ASSERT would, instead of
// being called through further on, which would end the whole run. gtest reports the throw.
#pragma once

#include <stdexcept>
#include <string>

namespace testing_support {

template <class T>
T* Required(T* made, const char* what) {
  if (made == nullptr) throw std::runtime_error(std::string(what) + " was not made");
  return made;
}

}  // namespace testing_support
