#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/error_info.h"
#include "platform/last_error.h"
#include "testing/case_start.h"
#include "testing/temp_folder.h"

namespace {

// The environment the program started with, given back to every case: a case that set a
// variable (a proxy, TZ, BRENVIK_CODEPAGE) and did not take it back leaves it to no other.
class StartingEnvironment {
 public:
  StartingEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos) variables_[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }

  void Restore() const {
    std::vector<std::string> added;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (variables_.count(name) == 0) added.push_back(name);
    }
    for (const std::string& name : added) unsetenv(name.c_str());
    for (const auto& [name, value] : variables_) {
      const char* now = std::getenv(name.c_str());
      if (now == nullptr || value != now) setenv(name.c_str(), value.c_str(), 1);
    }
    tzset();
  }

 private:
  std::map<std::string, std::string> variables_;
};

// Every case starts from what a process of its own would give it: ctest runs one case per
// process, a whole run takes them all in one.
class CaseStart : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseStart(StartingEnvironment environment) : environment_(std::move(environment)) {}

 private:
  void OnTestStart(const ::testing::TestInfo&) override {
    testing_support::RunCaseStartSteps();
    // Only once the steps ended the threads that read the environment.
    environment_.Restore();
    testing_support::UseFreshStateFolder();
    clock_source::SetUnixSecondsForTesting(nullptr);
    // What the thread that runs the cases keeps as COM and Win32 do.
    SetErrorInfo(0, nullptr);
    SetLastError(ERROR_SUCCESS);
  }

  StartingEnvironment environment_;
};

}  // namespace

int main(int argc, char** argv) {
  // Every test process works in a state folder of its own, so runs never meet.
  testing_support::UseFreshStateFolder();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseStart(StartingEnvironment()));
  return RUN_ALL_TESTS();
}
