#include <gtest/gtest.h>

#include "testing/temp_folder.h"

int main(int argc, char** argv) {
  // Every test process works in a state folder of its own, so runs never meet.
  testing_support::UseFreshStateFolder();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
