#include <gtest/gtest.h>

#include "testing/case_start.h"
#include "testing/temp_folder.h"

namespace {

// Every case starts from what a process of its own would give it: ctest runs one case per
// process, a whole run takes them all in one.
class CaseStart : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    testing_support::RunCaseStartSteps();
    // Only once the steps ended the threads that read the environment.
    testing_support::UseFreshStateFolder();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Every test process works in a state folder of its own, so runs never meet.
  testing_support::UseFreshStateFolder();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseStart);
  return RUN_ALL_TESTS();
}
