#include "support/security.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/account.h"
#include "platform/hresult.h"
#include "platform/last_error.h"
#include "platform/named_event.h"
#include "platform/text.h"

CSid SidFromString(const CString& text) {
  CSid sid;
  return CSid::FromString(text.str(), &sid) ? sid : CSid::LocalSystem();
}

bool MakeSharedObjectSecurity(CSecurityDesc& descriptor) {
  CSid owner;
  if (!CSid::FromString(account::ProcessUserSid(), &owner)) return false;
  descriptor.SetOwner(owner);
  // Self, Authenticated Users, LocalSystem, Interactive, Network Service, Network.
  std::vector<AccessAllowedEntry> dacl;
  for (uint32_t rid : {10u, 11u, 18u, 4u, 20u, 2u}) {
    dacl.push_back(AccessAllowedEntry{CSid(5, {rid}), kSharedObjectAccessMask, 0});
  }
  descriptor.SetDacl(std::move(dacl));
  descriptor.SetLabel(u"S:(ML;;NW;;;LW)");
  descriptor.SetObjectMode(kSharedObjectMode);
  return true;
}

HANDLE CreateSharedEvent(const CString& name) {
  CSecurityDesc descriptor;
  SECURITY_ATTRIBUTES attributes;
  attributes.bInheritHandle = FALSE;
  const SECURITY_ATTRIBUTES* used = nullptr;
  if (MakeSharedObjectSecurity(descriptor)) {
    attributes.lpSecurityDescriptor = descriptor.GetPSECURITY_DESCRIPTOR();
    used = &attributes;
  }
  return CreateEventW(used, TRUE, FALSE, name.GetString());
}

void SignalNamedEvent(const CString& name) {
  HANDLE event = CreateSharedEvent(name);
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

namespace {

// The local account a rule is written for.
struct RuleAccount {
  enum Kind { kRoot, kUser, kOthers } kind;
  uid_t uid;
};

// A strict reading of the record's account: a text that is not a SID, or the SID of no
// local account, is refused rather than taken for the system account.
bool AccountOfRecord(const CString& text, RuleAccount* out) {
  if (text.IsEmpty()) {
    *out = RuleAccount{RuleAccount::kOthers, 0};
    return true;
  }
  CSid sid;
  if (!CSid::FromString(text.str(), &sid)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  if (sid == CSid::Interactive()) {
    *out = RuleAccount{RuleAccount::kOthers, 0};
    return true;
  }
  if (sid == CSid::LocalSystem() || sid == CSid::Administrators()) {
    *out = RuleAccount{RuleAccount::kRoot, 0};
    return true;
  }
  uid_t uid = 0;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (!account::UidForSid(sid.ToString(), &uid) ||
      getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    SetLastError(ERROR_NONE_MAPPED);
    return false;
  }
  *out = RuleAccount{uid == 0 ? RuleAccount::kRoot : RuleAccount::kUser, uid};
  return true;
}

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Whether root alone may change the object: owned by root, and writable by neither its group
// nor others (a named entry of an access ACL shows in the group bits, as the mask, and a
// sticky bit still leaves every free name to whoever takes it first). A link's own mode
// means nothing: it is changed only through its folder.
bool RootAloneChanges(const struct stat& st) {
  return st.st_uid == 0 && (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// At most this many links on one walk, as the kernel's own.
constexpr int kMaxLinks = 40;

// The target of the link `fd` holds (O_PATH, not followed); false with errno set.
bool ReadLink(int fd, std::string* target) {
  std::string text(PATH_MAX, '\0');
  const ssize_t length = readlinkat(fd, "", text.data(), text.size());
  if (length < 0) return false;
  if (static_cast<size_t>(length) >= text.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (length == 0) {
    errno = ENOENT;
    return false;
  }
  text.resize(static_cast<size_t>(length));
  *target = std::move(text);
  return true;
}

// How a walk down a path ends.
enum class WalkEnd {
  kReached,
  kMissing,          // a name is not there, or what comes before it is no folder
  kLink,             // a symbolic link where none may be
  kOthersMayChange,  // a folder or a link on the way that others than root may change
};

struct PathWalk {
  bool followLinks;  // at most kMaxLinks, each walked in place of its name
  bool rootAlone;    // every folder a name is looked up in, and every link, changed by root alone
};

// Walks the absolute `path` one name at a time from "/", each step looked at through its own
// descriptor, so that no name is looked up twice and nothing can change between a look and
// a use. For kReached, *fd is an O_PATH descriptor of what it reaches and *st describes it;
// for kMissing, *error is the errno of the step that failed.
WalkEnd WalkPath(const std::string& path, PathWalk how, int* fd, struct stat* st, int* error) {
  const auto missing = [error](int why) {
    *error = why;
    return WalkEnd::kMissing;
  };
  const auto openRoot = [](Descriptor& at, struct stat& at_st) {
    at.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return at.get() >= 0 && fstat(at.get(), &at_st) == 0;
  };
  struct stat here_st{};
  Descriptor here;
  if (!openRoot(here, here_st)) return missing(errno);
  std::string rest = path;
  size_t at = 0;
  int links = 0;
  while ((at = rest.find_first_not_of('/', at)) != std::string::npos) {
    if (!S_ISDIR(here_st.st_mode)) return missing(ENOTDIR);
    if (how.rootAlone && !RootAloneChanges(here_st)) return WalkEnd::kOthersMayChange;
    const size_t after = std::min(rest.find('/', at), rest.size());
    const std::string name = rest.substr(at, after - at);
    at = after;
    struct stat next_st{};
    Descriptor next(openat(here.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 || fstat(next.get(), &next_st) != 0) return missing(errno);
    if (!S_ISLNK(next_st.st_mode)) {
      here.Reset(next.Release());
      here_st = next_st;
      continue;
    }
    if (!how.followLinks) return WalkEnd::kLink;
    if (how.rootAlone && !RootAloneChanges(next_st)) return WalkEnd::kOthersMayChange;
    if (++links > kMaxLinks) return missing(ELOOP);
    std::string target;
    if (!ReadLink(next.get(), &target)) return missing(errno);
    // A relative target goes on from the link's folder, an absolute one from "/" again.
    if (target[0] == '/' && !openRoot(here, here_st)) return missing(errno);
    rest = target + rest.substr(at);
    at = 0;
  }
  // A name ending in "/" names a folder.
  if (rest.ends_with('/') && !S_ISDIR(here_st.st_mode)) return missing(ENOTDIR);
  *st = here_st;
  *fd = here.Release();
  return WalkEnd::kReached;
}

// An O_PATH descriptor of the object `path` names, reached one name at a time without
// following a symbolic link, and for device nodes only through folders root alone may
// change; -1 (last error set) when the path is refused.
int OpenRulePath(const CString& path, RuleObjects objects, struct stat* st) {
  std::string p;
  if (!text::Utf16ToUtf8(path.str(), p) || p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return -1;
  }
  int fd = -1, error = 0;
  switch (WalkPath(p, PathWalk{false, objects == RuleObjects::kDeviceNodes}, &fd, st, &error)) {
    case WalkEnd::kReached: break;
    case WalkEnd::kMissing: SetLastError(Win32ErrorFromErrno(error)); return -1;
    case WalkEnd::kLink:
    case WalkEnd::kOthersMayChange: SetLastError(ERROR_ACCESS_DENIED); return -1;
  }
  const bool device = S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode);
  if (!device && objects == RuleObjects::kDeviceNodes) {
    SetLastError(ERROR_BAD_DEVICE);
    close(fd);
    return -1;
  }
  if (!device && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    close(fd);
    return -1;
  }
  return fd;
}

bool Fail() {
  SetLastError(Win32ErrorFromErrno(errno));
  return false;
}

// One ACL of an object (its access ACL, or a directory's default ACL), as read and as
// changed.
class Acl {
 public:
  Acl(const std::string& path, acl_type_t type) : path_(path), type_(type) {}
  ~Acl() {
    if (acl_ != nullptr) acl_free(acl_);
    if (original_ != nullptr) acl_free(original_);
  }
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;

  bool Read() {
    acl_ = acl_get_file(path_.c_str(), type_);
    if (acl_ == nullptr) return Fail();
    original_ = acl_dup(acl_);
    return original_ != nullptr || Fail();
  }
  bool empty() const { return acl_entries(acl_) <= 0; }

  // Removes the account's entry; for the accounts without an entry of their own, takes
  // their rights away. True when there was something to remove.
  bool Remove(const RuleAccount& who) {
    if (who.kind == RuleAccount::kRoot || empty()) return false;
    if (who.kind == RuleAccount::kOthers) {
      acl_entry_t other = Find(ACL_OTHER, 0);
      if (other == nullptr || !HasRights(other)) return false;
      SetRights(other, 0);
      return changed_ = true;
    }
    bool removed = false;
    while (acl_entry_t e = Find(ACL_USER, who.uid)) {
      acl_delete_entry(acl_, e);
      removed = true;
    }
    changed_ = changed_ || removed;
    return removed;
  }

  // The rights of the account's own entry (the other entry for the accounts without one),
  // or kNoEntry.
  int Rights(const RuleAccount& who) const {
    if (who.kind == RuleAccount::kRoot || empty()) return AccountRights::kNoEntry;
    acl_entry_t e = who.kind == RuleAccount::kOthers ? Find(ACL_OTHER, 0) : Find(ACL_USER, who.uid);
    return e != nullptr ? RightsOf(e) : AccountRights::kNoEntry;
  }

  // Gives the account all rights or none, after Remove.
  bool Put(const RuleAccount& who, bool allow, const Acl& base) { return PutRights(who, allow ? kAllRights : 0, base); }

  // Gives the account the rights `bits` (4 read, 2 write, 1 execute), after Remove.
  bool PutRights(const RuleAccount& who, int bits, const Acl& base) {
    if (who.kind == RuleAccount::kRoot) return true;
    if (empty() && !CopyBaseEntries(base)) return false;
    acl_entry_t e = nullptr;
    if (who.kind == RuleAccount::kOthers) {
      e = Find(ACL_OTHER, 0);
    } else if (acl_create_entry(&acl_, &e) != 0 || acl_set_tag_type(e, ACL_USER) != 0 ||
               acl_set_qualifier(e, &who.uid) != 0) {
      return Fail();
    } else {
      putUser_ = who.uid;
    }
    if (e == nullptr || !SetRights(e, bits)) return Fail();
    changed_ = true;
    return true;
  }

  bool Write() {
    if (!changed_) return true;
    if (!FixMask()) return false;
    if (acl_valid(acl_) != 0) {
      errno = EINVAL;
      return Fail();
    }
    return acl_set_file(path_.c_str(), type_, acl_) == 0 || Fail();
  }

  // Puts back the ACL as it was read, after a later step failed.
  void Restore() {
    if (!changed_) return;
    if (type_ == ACL_TYPE_DEFAULT && acl_entries(original_) <= 0) {
      acl_delete_def_file(path_.c_str());
    } else {
      acl_set_file(path_.c_str(), type_, original_);
    }
  }

 private:
  acl_entry_t Find(acl_tag_t tag, uid_t uid) const {
    acl_entry_t e;
    for (int r = acl_get_entry(acl_, ACL_FIRST_ENTRY, &e); r == 1; r = acl_get_entry(acl_, ACL_NEXT_ENTRY, &e)) {
      acl_tag_t t;
      if (acl_get_tag_type(e, &t) != 0 || t != tag) continue;
      if (tag != ACL_USER || IsUser(e, uid)) return e;
    }
    return nullptr;
  }

  static constexpr int kAllRights = 7;

  static int RightsOf(acl_entry_t e) {
    acl_permset_t p;
    if (acl_get_permset(e, &p) != 0) return 0;
    return (acl_get_perm(p, ACL_READ) > 0 ? 4 : 0) | (acl_get_perm(p, ACL_WRITE) > 0 ? 2 : 0) |
           (acl_get_perm(p, ACL_EXECUTE) > 0 ? 1 : 0);
  }
  static bool HasRights(acl_entry_t e) { return RightsOf(e) != 0; }

  static bool SetRights(acl_entry_t e, int bits) {
    acl_permset_t p;
    if (acl_get_permset(e, &p) != 0 || acl_clear_perms(p) != 0) return false;
    for (auto [perm, bit] : {std::pair{ACL_READ, 4}, std::pair{ACL_WRITE, 2}, std::pair{ACL_EXECUTE, 1}}) {
      if ((bits & bit) != 0 && acl_add_perm(p, perm) != 0) return false;
    }
    return acl_set_permset(e, p) == 0;
  }

  // A directory's first default ACL starts from the owner, group and other entries of its
  // access ACL, as setfacl makes it.
  bool CopyBaseEntries(const Acl& base) {
    for (acl_tag_t tag : {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER}) {
      acl_entry_t from = base.Find(tag, 0), to;
      if (from == nullptr || acl_create_entry(&acl_, &to) != 0 || acl_copy_entry(to, from) != 0) return Fail();
    }
    return true;
  }

  // The mask caps every entry but the owner's and other's. It is made to let the rule's
  // own entry through; the other capped entries are first cut to what the old mask let
  // them have, so that no other account gains a right. Without named entries the ACL goes
  // back to its minimal form.
  bool FixMask() {
    const acl_entry_t mask = Find(ACL_MASK, 0);
    acl_permset_t cap = nullptr;
    if (mask != nullptr && acl_get_permset(mask, &cap) != 0) return Fail();
    bool named = false;
    acl_entry_t e;
    for (int r = acl_get_entry(acl_, ACL_FIRST_ENTRY, &e); r == 1; r = acl_get_entry(acl_, ACL_NEXT_ENTRY, &e)) {
      acl_tag_t t;
      if (acl_get_tag_type(e, &t) != 0) return Fail();
      if (t == ACL_USER || t == ACL_GROUP) named = true;
      if (cap == nullptr || (t != ACL_USER && t != ACL_GROUP && t != ACL_GROUP_OBJ)) continue;
      if (t == ACL_USER && putUser_ && IsUser(e, *putUser_)) continue;
      acl_permset_t p;
      if (acl_get_permset(e, &p) != 0) return Fail();
      for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
        if (acl_get_perm(cap, perm) == 0) acl_delete_perm(p, perm);
      }
      if (acl_set_permset(e, p) != 0) return Fail();
    }
    if (named) return acl_calc_mask(&acl_) == 0 || Fail();
    if (mask != nullptr) acl_delete_entry(acl_, mask);
    return true;
  }

  static bool IsUser(acl_entry_t e, uid_t uid) {
    void* q = acl_get_qualifier(e);
    const bool match = q != nullptr && *static_cast<uid_t*>(q) == uid;
    acl_free(q);
    return match;
  }

  std::string path_;
  acl_type_t type_;
  acl_t acl_ = nullptr;
  acl_t original_ = nullptr;
  bool changed_ = false;
  std::optional<uid_t> putUser_;  // the named entry the rule put here
};

// The access ACL of the object, and its default ACL when it is a directory.
struct ObjectAcls {
  ObjectAcls(int fd, bool directory)
      : path("/proc/self/fd/" + std::to_string(fd)), directory(directory), access(path, ACL_TYPE_ACCESS),
        inherited(path, ACL_TYPE_DEFAULT) {}

  bool Read() { return access.Read() && (!directory || inherited.Read()); }
  bool Remove(const RuleAccount& who) {
    const bool fromAccess = access.Remove(who);
    const bool fromDefault = directory && inherited.Remove(who);
    return fromAccess || fromDefault;
  }
  bool Put(const RuleAccount& who, bool allow, bool inherit) {
    return access.Put(who, allow, access) && (!inherit || !directory || inherited.Put(who, allow, access));
  }
  AccountRights Rights(const RuleAccount& who) const {
    AccountRights r;
    r.access = access.Rights(who);
    if (directory) r.inherited = inherited.Rights(who);
    return r;
  }
  // After Remove: the entries `rights` describes.
  bool PutBack(const RuleAccount& who, const AccountRights& rights) {
    if (rights.access != AccountRights::kNoEntry && !access.PutRights(who, rights.access, access)) return false;
    return !directory || rights.inherited == AccountRights::kNoEntry ||
           inherited.PutRights(who, rights.inherited, access);
  }
  // Writes both or neither.
  bool Write() {
    if (!inherited.Write()) return false;
    if (access.Write()) return true;
    const DWORD error = GetLastError();
    inherited.Restore();
    SetLastError(error);
    return false;
  }

  std::string path;  // reaches the object through its descriptor
  bool directory;
  Acl access;
  Acl inherited;
};

// What both functions begin with: the object, its ACLs, then the account, each step
// refusing with the thread's last error set.
struct Rule {
  bool Open(const DeviceAccessRecord& record, RuleObjects objects) {
    fd = OpenRulePath(record.path, objects, &st);
    if (fd < 0) return false;
    acls = std::make_unique<ObjectAcls>(fd, S_ISDIR(st.st_mode));
    return acls->Read() && AccountOfRecord(record.account, &who);
  }
  ~Rule() {
    if (fd >= 0) close(fd);
  }

  int fd = -1;
  struct stat st{};
  std::unique_ptr<ObjectAcls> acls;
  RuleAccount who{};
};

}  // namespace

bool SetFileAccess(const DeviceAccessRecord& record, RuleObjects objects) {
  Rule rule;
  if (!rule.Open(record, objects)) return false;
  ObjectAcls& acls = *rule.acls;
  acls.Remove(rule.who);
  bool put = true;
  switch (record.access) {
    case kAccessAllow: put = acls.Put(rule.who, true, false); break;
    case kAccessDenyInherited: put = acls.Put(rule.who, false, true); break;
    case kAccessDeny: put = acls.Put(rule.who, false, false); break;
    default: break;
  }
  if (!put) return false;
  // Administrators as owner is root. Without the right to give the object away (not root)
  // the ACL is still written, as its owner may.
  const uid_t owner = rule.st.st_uid;
  const bool ownerChanged = owner != 0 && fchownat(rule.fd, "", 0, static_cast<gid_t>(-1), AT_EMPTY_PATH) == 0;
  if (acls.Write()) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (ownerChanged) {
    const DWORD error = GetLastError();
    fchownat(rule.fd, "", owner, static_cast<gid_t>(-1), AT_EMPTY_PATH);
    SetLastError(error);
  }
  return false;
}

bool RemoveFileAccess(const DeviceAccessRecord& record, RuleObjects objects) {
  Rule rule;
  if (!rule.Open(record, objects)) return false;
  if (rule.acls->Remove(rule.who) && !rule.acls->Write()) return false;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ReadFileAccess(const DeviceAccessRecord& record, AccountRights* rights, RuleObjects objects) {
  Rule rule;
  if (!rule.Open(record, objects)) return false;
  *rights = rule.acls->Rights(rule.who);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool RestoreFileAccess(const DeviceAccessRecord& record, const AccountRights& rights, RuleObjects objects) {
  Rule rule;
  if (!rule.Open(record, objects)) return false;
  rule.acls->Remove(rule.who);
  if (!rule.acls->PutBack(rule.who, rights) || !rule.acls->Write()) return false;
  SetLastError(ERROR_SUCCESS);
  return true;
}

namespace {

// The path the kernel keeps for the object of a descriptor; empty when it cannot be read.
std::string DescriptorPath(int fd) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::string();
  target.resize(static_cast<size_t>(length));
  return target;
}

}  // namespace

bool IsAbsoluteRuleName(const CString& name) { return !name.IsEmpty() && name.str()[0] == u'/'; }

DeviceNodeLookup FindDeviceNode(const CString& name, CString* node) {
  if (!IsAbsoluteRuleName(name)) return DeviceNodeLookup::kNotAbsolute;
  std::string path;
  if (!text::Utf16ToUtf8(name.str(), path) || path.find('\0') != std::string::npos) return DeviceNodeLookup::kNotFound;
  // O_PATH opens the node without its driver, so a look at a device changes nothing there.
  struct stat st{};
  int fd = -1, error = 0;
  const WalkEnd end = WalkPath(path, PathWalk{true, true}, &fd, &st, &error);
  const Descriptor found(fd);
  if (end == WalkEnd::kOthersMayChange) return DeviceNodeLookup::kOthersMayChange;
  if (end != WalkEnd::kReached) return DeviceNodeLookup::kNotFound;
  if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return DeviceNodeLookup::kNotDeviceNode;
  // A node unlinked since, or one whose path has no UTF-16 form, is none a rule can reach.
  const std::string own = DescriptorPath(found.get());
  std::u16string text;
  if (own.empty() || own[0] != '/' || own.ends_with(" (deleted)") || !text::Utf8ToUtf16(own, text)) {
    return DeviceNodeLookup::kNotFound;
  }
  *node = CString(std::move(text));
  return DeviceNodeLookup::kDeviceNode;
}
