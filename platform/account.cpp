#include "platform/account.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/state_folder.h"
#include "platform/text.h"

namespace account {
namespace {

bool ParseMachineId(const std::string& hex, uint8_t (&bytes)[16]) {
  if (hex.size() < 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
    bytes[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The id of this machine: /etc/machine-id, else one made once in the state folder.
void MachineId(uint8_t (&bytes)[16]) {
  if (ParseMachineId(ReadLine("/etc/machine-id"), bytes)) return;
  const std::string path = state::StateFilePath("machine-id");
  if (!path.empty() && ParseMachineId(ReadLine(path), bytes)) return;
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (auto& b : bytes) b = 0;
  }
  if (path.empty()) return;
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  // O_EXCL: when two processes race, the first id written wins and the loser reads it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
  if (fd >= 0) {
    const std::string line = std::string(hex, 32) + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (ok) return;
  }
  ParseMachineId(ReadLine(path), bytes);
}

}  // namespace

std::u16string MachineDomainSid() {
  static std::once_flag once;
  static std::u16string domain;
  std::call_once(once, [] {
    uint8_t b[16];
    MachineId(b);
    auto word = [&](int i) {
      return uint32_t{b[4 * i]} | (uint32_t{b[4 * i + 1]} << 8) | (uint32_t{b[4 * i + 2]} << 16) |
             (uint32_t{b[4 * i + 3]} << 24);
    };
    domain = text::FromAscii("S-1-5-21-" + std::to_string(word(0)) + "-" + std::to_string(word(1)) + "-" + std::to_string(word(2)));
  });
  return domain;
}

std::u16string SidForUid(uid_t uid) {
  if (uid == 0) return u"S-1-5-18";
  return MachineDomainSid() + u"-" + text::FromAscii(std::to_string(uid));
}

bool UidForSid(std::u16string_view sid, uid_t* uid) {
  if (sid == u"S-1-5-18") {
    if (uid != nullptr) *uid = 0;
    return true;
  }
  const std::u16string prefix = MachineDomainSid() + u"-";
  if (sid.size() <= prefix.size() || sid.size() > prefix.size() + 10 ||
      !text::EqualsIgnoreAsciiCase(sid.substr(0, prefix.size()), prefix)) {
    return false;
  }
  uint64_t v = 0;
  for (char16_t c : sid.substr(prefix.size())) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v == 0 || v > 0xFFFFFFFEull) return false;
  if (uid != nullptr) *uid = static_cast<uid_t>(v);
  return true;
}

namespace {

enum class Lookup { kFound, kNone, kFailed };

// The passwd database's answer for a name, as the system would give it now; kFailed when the
// database could not be asked (an answer that is not kept).
Lookup LookUpAccount(std::u16string_view name, std::u16string* sid) {
  std::string utf8;
  if (name.empty() || !text::Utf16ToUtf8(name, utf8) || utf8.find('\0') != std::string::npos) return Lookup::kNone;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(1024);
  int rc;
  while ((rc = getpwnam_r(utf8.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // No such name is an answer: 0 with nothing found, or one of the errors that mean it.
  if (found == nullptr) return rc == 0 || rc == ENOENT || rc == ESRCH ? Lookup::kNone : Lookup::kFailed;
  *sid = SidForUid(found->pw_uid);
  return Lookup::kFound;
}

// The security service of Windows keeps the answers of its name lookups for a while; the
// stand-in does the same, since the passwd database (through NSS) takes far longer than a
// filter's check may. Answers that name no account are kept too.
class AccountNameCache {
 public:
  bool Find(std::u16string_view name, std::u16string* sid) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (auto it = entries_.find(std::u16string(name)); it != entries_.end() && it->second.expires > now) {
        *sid = it->second.sid;
        return it->second.found;
      }
    }
    Entry entry;
    const Lookup answer = LookUpAccount(name, &entry.sid);
    entry.found = answer == Lookup::kFound;
    entry.expires = now + kKeepFor;
    *sid = entry.sid;
    if (answer == Lookup::kFailed) return false;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[std::u16string(name)] = entry;
    return entry.found;
  }

 private:
  static constexpr auto kKeepFor = std::chrono::seconds(30);
  static constexpr size_t kMaxEntries = 4096;
  struct Entry {
    bool found = false;
    std::u16string sid;
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex mutex_;
  std::unordered_map<std::u16string, Entry> entries_;
};

}  // namespace

bool SidForAccountName(std::u16string_view name, std::u16string* sid) {
  static AccountNameCache* cache = new AccountNameCache();  // lives for the process, as the system's does
  std::u16string found;
  if (!cache->Find(name, &found)) return false;
  if (sid != nullptr) *sid = found;
  return true;
}

std::u16string ProcessUserSid() { return SidForUid(geteuid()); }

bool AccountInGroup(uid_t uid, const std::string& groupName) {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  struct group entry{};
  struct group* named = nullptr;
  std::vector<char> groupBuffer(16384);
  if (getgrnam_r(groupName.c_str(), &entry, groupBuffer.data(), groupBuffer.size(), &named) != 0 || named == nullptr) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == entry.gr_gid) return true;
  }
  return false;
}

}  // namespace account
