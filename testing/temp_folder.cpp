#include "testing/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace testing_support {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/brenvik-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
  creator_ = getpid();
}

TempFolder::~TempFolder() {
  if (getpid() != creator_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void UseFreshStateFolder() {
  static std::unique_ptr<TempFolder> root;
  root = std::make_unique<TempFolder>();
  setenv("BRENVIK_ROOT", (root->path() + "/state").c_str(), 1);
}

}  // namespace testing_support
