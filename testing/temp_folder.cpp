#include "testing/temp_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace testing_support {

TempFolder::TempFolder() : TempFolder(std::string()) {}

TempFolder::TempFolder(const std::string& parent) {
  std::string pattern = parent;
  if (pattern.empty()) {
    const char* base = std::getenv("TMPDIR");
    pattern = base != nullptr && *base != 0 ? base : "/tmp";
  }
  pattern += "/brenvik-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
  creator_ = getpid();
}

TempFolder::~TempFolder() {
  if (getpid() != creator_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

bool RootAloneChanges(const std::string& folder) {
  struct stat st{};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `folder` (absolute) and every folder above it.
bool RootAloneChangesEveryFolderTo(const std::string& folder) {
  for (size_t end = 0; end != std::string::npos; end = folder.find('/', end + 1)) {
    if (!RootAloneChanges(end == 0 ? std::string("/") : folder.substr(0, end))) return false;
  }
  return RootAloneChanges(folder);
}

}  // namespace

std::string RootOnlyParent() {
  if (geteuid() != 0) return std::string();
  for (const char* folder : {"/run", "/"}) {
    if (RootAloneChangesEveryFolderTo(folder)) return folder;
  }
  return std::string();
}

void UseFreshStateFolder() {
  static std::unique_ptr<TempFolder> root;
  // The TMPDIR of the process, not the last root, which goes when the next one comes.
  static const std::string base = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
  }();
  root = std::make_unique<TempFolder>(base);
  // Made, as an installation makes it: the event log keeps entries only in a folder that is there.
  const std::string state = root->path() + "/state";
  if (mkdir(state.c_str(), 02770) != 0) throw std::runtime_error("mkdir failed for " + state);
  setenv("BRENVIK_ROOT", state.c_str(), 1);
  // Folders made later go with this one at exit, those of objects kept to the end included.
  setenv("TMPDIR", root->path().c_str(), 1);
}

StateFolderSwitch::StateFolderSwitch(const std::string& root) {
  const char* saved = std::getenv("BRENVIK_ROOT");
  wasSet_ = saved != nullptr;
  if (wasSet_) saved_ = saved;
  setenv("BRENVIK_ROOT", root.c_str(), 1);
}

StateFolderSwitch::~StateFolderSwitch() {
  if (wasSet_) setenv("BRENVIK_ROOT", saved_.c_str(), 1);
  else unsetenv("BRENVIK_ROOT");
}

}  // namespace testing_support
