#include "platform/state_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace state {
namespace {

constexpr const char* kDefaultRoot = "/var/lib/brenvik";

std::mutex g_mutex;
std::string g_lastError;
std::string g_readyPath;  // the folder last found usable

bool MakeFolders(const std::string& path, std::string* why) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *why = "not a folder";
      return false;
    }
    return true;
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), why)) return false;
  if (mkdir(path.c_str(), 02770) != 0 && errno != EEXIST) {
    *why = std::strerror(errno);
    return false;
  }
  chmod(path.c_str(), 02770);  // mkdir's mode passes through the umask
  return true;
}

}  // namespace

std::string ConfiguredStateFolder() {
  const char* env = std::getenv("BRENVIK_ROOT");
  std::string root = env != nullptr ? env : kDefaultRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

namespace {

// Under g_mutex: the message of a folder that cannot serve, kept for LastStateError.
bool Refuse(const std::string& root, const std::string& why, std::string* error) {
  // Set but empty is a mistake in the environment, never a wish for the machine's folder.
  g_lastError = root.empty() ? "BRENVIK_ROOT is set but empty; set it to the state folder, or unset it for " +
                                   std::string(kDefaultRoot)
                             : "the state folder " + root + " cannot be used (" + why +
                                   "); set BRENVIK_ROOT to a folder this account can write";
  if (error != nullptr) *error = g_lastError;
  return false;
}

// Why an existing folder cannot serve; empty when it can.
std::string Unusable(const std::string& folder) {
  struct stat st{};
  if (stat(folder.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) return std::strerror(errno);
  return std::string();
}

}  // namespace

bool EnsureStateFolder(std::string* path, std::string* error) {
  const std::string root = ConfiguredStateFolder();
  std::lock_guard lock(g_mutex);
  if (!root.empty() && root == g_readyPath) {
    if (path != nullptr) *path = root;
    return true;
  }
  if (root.empty()) return Refuse(root, "", error);
  std::string why;
  if (!MakeFolders(root, &why) || !(why = Unusable(root)).empty()) return Refuse(root, why, error);
  g_readyPath = root;
  if (path != nullptr) *path = root;
  return true;
}

bool CheckStateFolder(std::string* error) {
  const std::string root = ConfiguredStateFolder();
  std::lock_guard lock(g_mutex);
  if (!root.empty() && root == g_readyPath) return true;
  if (root.empty()) return Refuse(root, "", error);
  // A folder that is not there yet is made by the first write; what stands in its place, or
  // in the place of a folder above it, never can be.
  std::string folder = root;
  struct stat st{};
  int found = 0;
  while ((found = stat(folder.c_str(), &st)) != 0 && errno == ENOENT) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    folder.resize(slash);
  }
  if (found != 0) return Refuse(root, std::strerror(errno), error);
  if (folder != root) return S_ISDIR(st.st_mode) ? true : Refuse(root, "not a folder", error);
  const std::string why = Unusable(root);
  return why.empty() ? true : Refuse(root, why, error);
}

bool StateFolderExists() {
  const std::string root = ConfiguredStateFolder();
  struct stat st{};
  return !root.empty() && stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StateFilePath(const std::string& name) {
  std::string root;
  if (!EnsureStateFolder(&root, nullptr)) return std::string();
  return root + "/" + name;
}

std::string LastStateError() {
  std::lock_guard lock(g_mutex);
  return g_lastError;
}

void RestrictFileMode(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string p = path + suffix;
    struct stat st{};
    if (stat(p.c_str(), &st) == 0 && (st.st_mode & 07777) != 0660 && st.st_uid == geteuid()) chmod(p.c_str(), 0660);
  }
}

}  // namespace state
