/*
 * Runs CheckStateFolder over folders that are missing, present, unnamed or blocked by a plain
 * file, then shows that EnsureStateFolder is the step that creates one.
 */
#include "platform/state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "testing/temp_folder.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Checking the folder makes nothing; it refuses only what can never be a usable folder.
TEST(StateFolder, ACheckMakesNothingAndRefusesOnlyWhatCanNeverServe) {
  testing_support::TempFolder folder;
  // An empty plain file, used both as the root itself and as a parent of the root.
  std::fclose(std::fopen(folder.File("file").c_str(), "w"));
  const struct {
    std::string root;
    bool serves;
    const char* says;
  } cases[] = {
      {folder.File("a/b/c"), true, ""},
      {folder.path(), true, ""},
      {"", false, "BRENVIK_ROOT is set but empty"},
      {folder.File("file"), false, "not a folder"},
      {folder.File("file/below"), false, "set BRENVIK_ROOT to a folder"},
  };
  for (const auto& c : cases) {
    testing_support::StateFolderSwitch use(c.root);
    std::string error;
    EXPECT_EQ(state::CheckStateFolder(&error), c.serves) << c.root << ": " << error;
    // An empty `says` is found in any text, so the serving cases pass here whatever the error
    // holds.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.root << ": " << error;
    // Holds one way only: a/b/c serves although it does not exist yet.
    EXPECT_FALSE(state::StateFolderExists() && !c.serves) << c.root;
  }
  // Has to come before EnsureStateFolder below, which makes this very folder.
  EXPECT_FALSE(Exists(folder.File("a"))) << "the check made the folder";
  testing_support::StateFolderSwitch use(folder.File("a/b/c"));
  EXPECT_FALSE(state::StateFolderExists());
  ASSERT_TRUE(state::EnsureStateFolder(nullptr, nullptr));
  EXPECT_TRUE(state::StateFolderExists()) << "a write's step makes it";
}

}  // namespace
