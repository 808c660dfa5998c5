#include "testing/process_objects.h"

namespace testing_support {

ProcessObjects& Objects() {
  static ProcessObjects* objects = new ProcessObjects();
  return *objects;
}

}  // namespace testing_support
