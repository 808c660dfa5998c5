// Temporary folders for tests, removed with their contents when the owner goes away (only
// by the process that made them, so that a forked child's exit leaves them alone).
#pragma once

#include <string>

namespace testing_support {

class TempFolder {
 public:
  TempFolder();
  // Made in `parent`; in TMPDIR (or /tmp) when it is empty.
  explicit TempFolder(const std::string& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int creator_;
};

// A folder for the device nodes of tests that a device pass must reach: it and every folder
// above it are owned by root and writable by no one else, as a pass requires of a node's way
// (so not /tmp). Empty when this process is not root or there is no such folder.
std::string RootOnlyParent();

// Makes a fresh BRENVIK_ROOT for the calling process (the test main does this once), in a
// folder that becomes its TMPDIR: the temporary folders made after it are removed with it
// when the process ends, even those of objects never destroyed.
void UseFreshStateFolder();

// Another BRENVIK_ROOT for the duration of a test, the process's own back after.
class StateFolderSwitch {
 public:
  explicit StateFolderSwitch(const std::string& root);
  ~StateFolderSwitch();
  StateFolderSwitch(const StateFolderSwitch&) = delete;
  StateFolderSwitch& operator=(const StateFolderSwitch&) = delete;

 private:
  bool wasSet_ = false;
  std::string saved_;
};

}  // namespace testing_support
