/*
 * Checks the security helpers against real events and a real file system, comparing whole ACL
 * texts so that an entry, a right or a mask that changed unexpectedly shows up too. The event
 * tests use a child process as the other side, because the events exist to be shared between
 * processes. The rule tests work on fresh objects in a temporary folder and mostly run without
 * root. The device node tests build their own tree under a folder that root alone may change, and
 * skip where there is none. Fixtures also skip where the file system cannot report ACLs.
 */
#include "support/security.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/account.h"
#include "platform/hresult.h"
#include "platform/last_error.h"
#include "platform/named_event.h"
#include "testing/access_lists.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::AclText;
using testing_support::ChildProcess;
using testing_support::Handshake;
using testing_support::TempFolder;

// The account that most rules here name. Its number also stands literally in the expected ACL
// texts as u:65534, so the two must change together.
constexpr uid_t kNobody = 65534;
// The waiter returns as soon as the event is set, so these ten seconds are spent in full only when
// the signal does not reach it.
constexpr DWORD kPatienceMs = 10000;

// The function has no failure result, so a text it cannot read shows only as LocalSystem. An
// account's name, such as Administrators, counts as unreadable too: only the S-1-... form is
// taken.
TEST(SidFromString, FallsBackToLocalSystemForTextsThatAreNoSid) {
  EXPECT_EQ(SidFromString(u"S-1-5-32-544"), CSid::Administrators());
  EXPECT_EQ(SidFromString(u"S-1-5-21-1-2-3-1001").ToString(), u"S-1-5-21-1-2-3-1001");
  for (const char16_t* text : {u"", u"S-1-5-", u"Administrators", u"S-1-5-18x"}) {
    // Wrapped in a CString for the failure message, since a stream does not print a char16_t
    // pointer as text.
    EXPECT_EQ(SidFromString(text), CSid::LocalSystem()) << CString(text);
  }
}

// With no other holder, the handle the helper closes is the last one, and the event goes with it.
// Opening must then fail as not found instead of meeting an event left behind in the signalled
// state.
TEST(SignalNamedEvent, EventThatNobodyHoldsIsGoneAgain) {
  SignalNamedEvent(u"Global\\E05BA211-0A81-44d4-9883-8D919DBB57CF");
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\E05BA211-0A81-44d4-9883-8D919DBB57CF"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The order matters: the child creates the event before it reports ready, and the parent signals
// only after that. A signal sent earlier would find no holder and vanish, and the child would then
// wait on a new, unsignalled event until its time ran out. Exit code 2 means the event was not
// created, 1 that the wait failed, 0 that it was woken.
TEST(SignalNamedEvent, WakesAProcessThatWaitsOnIt) {
  Handshake ready;
  ChildProcess waiter([&] {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Global\\8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5");
    if (e == nullptr) return 2;
    ready.Send();
    const bool woken = WaitForSingleObject(e, kPatienceMs) == WAIT_OBJECT_0;
    CloseHandle(e);
    return woken ? 0 : 1;
  });
  ASSERT_TRUE(ready.Receive());
  SignalNamedEvent(u"Global\\8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5");
  EXPECT_EQ(waiter.Wait(), 0);
}

// Root creates the event and a child that has become another account sets it. That works only if
// the descriptor really opens the object to other users, which a check of its entries alone would
// not show.
TEST(MakeSharedObjectSecurity, LetsAnotherAccountOpenAndSetTheEvent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  CSecurityDesc descriptor;
  ASSERT_TRUE(MakeSharedObjectSecurity(descriptor));
  // The owner is the process user, and the test runs as root here, which maps to LocalSystem.
  EXPECT_EQ(descriptor.owner().ToString(), u"S-1-5-18");
  ASSERT_EQ(descriptor.dacl().size(), 6u);
  EXPECT_EQ(descriptor.dacl()[3].sid, CSid::Interactive());
  SECURITY_ATTRIBUTES sa;
  sa.lpSecurityDescriptor = descriptor.GetPSECURITY_DESCRIPTOR();
  // The handle stays open until the child has finished; without a holder the event would be gone
  // before the child could open it.
  HANDLE e = CreateEventW(&sa, TRUE, FALSE, u"Global\\C1028BEE-5DDA-409c-A8C0-E6E2B97F27E8");
  ASSERT_NE(e, nullptr);
  ChildProcess other([] {
    // The group has to change first: after setuid the process is no longer root and may not change
    // its group. Exit code 10 keeps this failure apart from that of the event itself.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 10;
    HANDLE mine = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\C1028BEE-5DDA-409c-A8C0-E6E2B97F27E8");
    return mine != nullptr && SetEvent(mine) ? 0 : 1;
  });
  EXPECT_EQ(other.Wait(), 0);
  // No waiting is needed: the child has already ended, and a manual-reset event stays signalled
  // until it is reset.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}


// Uses lstat, so for a link it gives the owner of the link itself. A path that cannot be examined
// gives the uid -1, which belongs to no account.
uid_t OwnerOf(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Gives each test a new file of mode 0640 and a new directory of mode 0750. Without extra entries
// their ACL texts are u::rw-,g::r--,o::--- and u::rwx,g::r-x,o::---, the starting point of the
// expected texts below.
class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = folder_.File("device");
    dir_ = folder_.File("drive");
    const int fd = open(file_.c_str(), O_CREAT | O_WRONLY, 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    // The umask may have removed bits from the mode given at creation, so the mode is set again to
    // make the expected texts exact.
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0750), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0750), 0);
    if (AclText(file_) == "<unreadable>") GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
  }

  static DeviceAccessRecord Rule(const std::string& path, int32_t access, const CString& account = Nobody()) {
    return DeviceAccessRecord{account, CString::FromUtf8(path), access};
  }
  // Builds the SID text from the uid, so the rules under test have to map it back to the same
  // local account.
  static CString Nobody() { return CString(account::SidForUid(kNobody)); }

  TempFolder folder_;
  std::string file_;
  std::string dir_;
};

// The cases run on one file in turn, each starting from the ACL the one before it left. This shows
// that a rule replaces the old entry instead of adding a second, and it gives the unknown rule at
// the end an entry to remove.
TEST_F(FileAccess, EachRuleLeavesExactlyOneEntryForTheAccount) {
  struct Case {
    int32_t access;
    const char* fileAcl;
  };
  // The mask is the union of the group entry and the named entries. Allow gives r-- with rwx, so
  // rwx; deny gives r-- with ---, so r--. Once no named entry is left, the mask goes as well.
  const Case cases[] = {
      {kAccessAllow, "u::rw-,u:65534:rwx,g::r--,m::rwx,o::---"},
      {kAccessDenyInherited, "u::rw-,u:65534:---,g::r--,m::r--,o::---"},
      {kAccessAllow, "u::rw-,u:65534:rwx,g::r--,m::rwx,o::---"},
      {kAccessDeny, "u::rw-,u:65534:---,g::r--,m::r--,o::---"},
      {7, "u::rw-,g::r--,o::---"},  // an unknown rule only removes the old one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ASSERT_TRUE(SetFileAccess(Rule(file_, c.access)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(AclText(file_), c.fileAcl);
  }
}

// The directory starts without a default ACL. POSIX does not accept one made of a named entry
// alone, so the new one also holds owner, group and other entries, here equal to those of mode
// 0750.
TEST_F(FileAccess, InheritedBlockOfADirectoryGoesIntoItsDefaultAcl) {
  ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessDenyInherited)));
  EXPECT_EQ(AclText(dir_), "u::rwx,u:65534:---,g::r-x,m::r-x,o::---");
  EXPECT_EQ(AclText(dir_, ACL_TYPE_DEFAULT), "u::rwx,u:65534:---,g::r-x,m::r-x,o::---");
  // A file made inside afterwards inherits the block.
  const std::string inside = dir_ + "/new";
  // Mode 0600 has no group bits, which reduces the inherited mask to nothing. The check below
  // therefore looks for the account's entry alone and not for the whole text.
  const int fd = open(inside.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_NE(AclText(inside).find("u:65534:---"), std::string::npos) << AclText(inside);

  // Rules without inheritance replace the inherited entry too.
  ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessDeny)));
  EXPECT_EQ(AclText(dir_), "u::rwx,u:65534:---,g::r-x,m::r-x,o::---");
  // Only the account's entry and the mask leave the default ACL; its three base entries stay.
  EXPECT_EQ(AclText(dir_, ACL_TYPE_DEFAULT), "u::rwx,g::r-x,o::---");
  ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessAllow)));
  EXPECT_EQ(AclText(dir_), "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---");
}

TEST_F(FileAccess, RemoveTakesTheAccountsEntriesOutOfBothAcls) {
  ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessDenyInherited)));
  ASSERT_TRUE(RemoveFileAccess(Rule(dir_, kAccessDenyInherited)));
  EXPECT_EQ(AclText(dir_), "u::rwx,g::r-x,o::---");
  // The default ACL is not deleted, although the directory had none before the rule: its base
  // entries remain after the removal.
  EXPECT_EQ(AclText(dir_, ACL_TYPE_DEFAULT), "u::rwx,g::r-x,o::---");
  // Nothing for the account: nothing to do, and still true.
  ASSERT_TRUE(RemoveFileAccess(Rule(file_, kAccessAllow)));
  EXPECT_EQ(AclText(file_), "u::rw-,g::r--,o::---");
}

// The mask r-- holds user 1 and the group down to reading, although their entries say rwx. The
// rule needs a mask of rwx, which would bring those hidden rights to life, so the entries must
// first be cut to what they effectively grant.
TEST_F(FileAccess, RaisingTheMaskForTheRuleGivesNoOtherEntryMoreRights) {
  acl_t narrow = acl_from_text("u::rw-,u:1:rwx,g::rwx,m::r--,o::---");
  ASSERT_NE(narrow, nullptr);
  ASSERT_EQ(acl_set_file(file_.c_str(), ACL_TYPE_ACCESS, narrow), 0);
  acl_free(narrow);
  ASSERT_TRUE(SetFileAccess(Rule(file_, kAccessAllow)));
  EXPECT_EQ(AclText(file_), "u::rw-,u:1:r--,u:65534:rwx,g::r--,m::rwx,o::---");
  ASSERT_TRUE(RemoveFileAccess(Rule(file_, kAccessAllow)));
  // The mask is worked out again from what is left: r-- of user 1 with r-- of the group gives r--.
  // The cut entries do not get their former rwx back.
  EXPECT_EQ(AclText(file_), "u::rw-,u:1:r--,g::r--,m::r--,o::---");
}

TEST_F(FileAccess, RuleMakesRootTheOwnerWhereItMay) {
  if (geteuid() == 0) {
    // Gives the file away first, so that root as the later owner is the work of the rule. The
    // group -1 leaves the group as it is.
    ASSERT_EQ(chown(file_.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  }
  const uid_t before = OwnerOf(file_);
  ASSERT_TRUE(SetFileAccess(Rule(file_, kAccessDeny)));
  // Without root the owner cannot give the file away, and the ACL is written all the same.
  EXPECT_EQ(OwnerOf(file_), geteuid() == 0 ? 0u : before);
  EXPECT_NE(AclText(file_).find("u:65534:---"), std::string::npos);
}

// The empty account and the group's SID must behave alike. Both change the other entry, which is
// no named entry, so no mask appears in the texts.
TEST_F(FileAccess, InteractiveGroupIsEveryAccountWithoutAnEntry) {
  for (const CString& account : {CString(u""), CString(u"S-1-5-4")}) {
    SCOPED_TRACE(account);
    ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessAllow, account)));
    EXPECT_EQ(AclText(dir_), "u::rwx,g::r-x,o::rwx");
    ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessDenyInherited, account)));
    EXPECT_EQ(AclText(dir_), "u::rwx,g::r-x,o::---");
    EXPECT_EQ(AclText(dir_, ACL_TYPE_DEFAULT), "u::rwx,g::r-x,o::---");
    // Allowed once more before the removal: after the deny the other entry is already ---, and a
    // removal that did nothing would look the same.
    ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessAllow, account)));
    ASSERT_TRUE(RemoveFileAccess(Rule(dir_, kAccessAllow, account)));
    EXPECT_EQ(AclText(dir_), "u::rwx,g::r-x,o::---");
  }
}

// The call reports success although it writes nothing, so callers cannot tell such a rule from one
// that was applied.
TEST_F(FileAccess, RootAccountsAreNeverRestricted) {
  for (const CString& account : {CString(u"S-1-5-18"), CString(u"S-1-5-32-544")}) {
    ASSERT_TRUE(SetFileAccess(Rule(file_, kAccessDenyInherited, account)));
    EXPECT_EQ(AclText(file_), "u::rw-,g::r--,o::---");
  }
}

TEST_F(FileAccess, MalformedOrUnknownAccountsChangeNothing) {
  // Puts an entry in place first, so that a removal for one of the bad accounts has something it
  // could take by mistake.
  ASSERT_TRUE(SetFileAccess(Rule(file_, kAccessAllow)));
  const std::string before = AclText(file_);
  struct Case {
    CString account;
    LONG error;
  };
  std::vector<Case> cases = {
      {u"S-1-5-", ERROR_INVALID_SID},
      {u"nobody", ERROR_INVALID_SID},
      {u"S-1-5-18 ", ERROR_INVALID_SID},
      {u"S-1-5-21-1-2-3-1000", ERROR_NONE_MAPPED},  // another machine's account
      {u"S-1-5-32-545", ERROR_NONE_MAPPED},
  };
  constexpr uid_t kUnused = 3999999;
  // This SID is well formed and made from a uid, yet no account has that number. The case is added
  // only where the machine really has no such user.
  if (getpwuid(kUnused) == nullptr) cases.push_back({CString(account::SidForUid(kUnused)), ERROR_NONE_MAPPED});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    for (int32_t access : {kAccessAllow, kAccessDenyInherited}) {
      EXPECT_FALSE(SetFileAccess(Rule(file_, access, c.account)));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
    EXPECT_FALSE(RemoveFileAccess(Rule(file_, kAccessAllow, c.account)));
    EXPECT_EQ(AclText(file_), before);
  }
}

// Covers a link as the last part, a link on the way to an ordinary file, a kind of object that
// takes no rules, a missing object, a file used as a folder, and names that are not absolute. Each
// has its own error where the cause differs.
TEST_F(FileAccess, RefusesPathsThatAreNoPlainFileOrDevice) {
  const std::string link = folder_.File("link");
  const std::string linkedDir = folder_.File("linked-dir");
  const std::string fifo = folder_.File("fifo");
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), linkedDir.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int fd = open((dir_ + "/inner").c_str(), O_CREAT | O_WRONLY, 0640);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string fileBefore = AclText(file_);
  const std::string innerBefore = AclText(dir_ + "/inner");
  struct Case {
    std::string path;
    LONG error;
  };
  const Case cases[] = {
      {link, ERROR_ACCESS_DENIED},
      {linkedDir + "/inner", ERROR_ACCESS_DENIED},
      {fifo, ERROR_ACCESS_DENIED},
      {folder_.File("missing"), ERROR_FILE_NOT_FOUND},
      {file_ + "/below", ERROR_PATH_NOT_FOUND},
      {"device", ERROR_INVALID_NAME},
      {"", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(SetFileAccess(Rule(c.path, kAccessAllow)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    EXPECT_FALSE(RemoveFileAccess(Rule(c.path, kAccessAllow)));
  }
  // The targets are compared as well, because a rule that followed a link would have changed them
  // while the link itself looked the same.
  EXPECT_EQ(AclText(file_), fileBefore);
  EXPECT_EQ(AclText(dir_ + "/inner"), innerBefore);
  // Plain paths with repeated slashes and dots still reach their object.
  EXPECT_TRUE(SetFileAccess(Rule(folder_.path() + "//./drive/inner", kAccessAllow)));
}

TEST_F(FileAccess, DeviceNodesTakeRulesLikeFiles) {
  const std::string node = folder_.File("null");
  // Even root may be refused here, for example in a container, so a failing mknod skips the test
  // instead of failing it.
  if (geteuid() != 0 || mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "needs root and the right to make device nodes";
  }
  ASSERT_TRUE(SetFileAccess(Rule(node, kAccessDenyInherited)));
  EXPECT_EQ(AclText(node), "u::rw-,u:65534:---,g::---,m::---,o::---");
  ASSERT_TRUE(RemoveFileAccess(Rule(node, kAccessDenyInherited)));
  EXPECT_EQ(AclText(node), "u::rw-,g::---,o::---");
}

// Read, apply, restore is the sequence under test. The account starts with r--, which reads as 4,
// and a file has no default ACL, so the inherited part is kNoEntry.
TEST_F(FileAccess, RestoringPutsBackTheEntriesTheAccountHadBefore) {
  ASSERT_TRUE(testing_support::SetAclText(file_, "u::rw-,u:65534:r--,u:1:rw-,g::r--,m::rw-,o::---"));
  const std::string original = AclText(file_);
  AccountRights rights;
  ASSERT_TRUE(ReadFileAccess(Rule(file_, kAccessDeny), &rights));
  EXPECT_EQ(rights, (AccountRights{4, AccountRights::kNoEntry}));
  ASSERT_TRUE(SetFileAccess(Rule(file_, kAccessDeny)));
  // Makes sure the rule changed something; otherwise the comparison after the restore would prove
  // nothing.
  ASSERT_NE(AclText(file_), original);
  ASSERT_TRUE(RestoreFileAccess(Rule(file_, kAccessDeny), rights));
  EXPECT_EQ(AclText(file_), original);

  // An account that had no entry loses the rule's; others keep theirs.
  const DeviceAccessRecord stranger = Rule(file_, kAccessAllow, CString(account::SidForUid(2)));
  AccountRights none;
  ASSERT_TRUE(ReadFileAccess(stranger, &none));
  // Having no entry is -1 and differs from an entry without rights, which is 0. Restoring the
  // first removes the rule's entry, while restoring the second would leave a deny behind.
  EXPECT_EQ(none, AccountRights{});
  ASSERT_TRUE(SetFileAccess(stranger));
  ASSERT_TRUE(RestoreFileAccess(stranger, none));
  EXPECT_EQ(AclText(file_), original);
}

TEST_F(FileAccess, RestoringADirectoryCoversItsDefaultAclAndTheInteractiveGroup) {
  // Only the default ACL names the account, so its rights read as kNoEntry and 5 (r-x). The
  // restore has to remove one entry and put back the other.
  ASSERT_TRUE(testing_support::SetAclText(dir_, "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::--x", ACL_TYPE_DEFAULT));
  const std::string access = AclText(dir_), defaults = AclText(dir_, ACL_TYPE_DEFAULT);
  for (const CString& account : {Nobody(), CString(u"")}) {
    SCOPED_TRACE(account);
    AccountRights rights;
    ASSERT_TRUE(ReadFileAccess(Rule(dir_, kAccessAllow, account), &rights));
    ASSERT_TRUE(SetFileAccess(Rule(dir_, kAccessDenyInherited, account)));
    ASSERT_TRUE(RestoreFileAccess(Rule(dir_, kAccessDenyInherited, account), rights));
    EXPECT_EQ(AclText(dir_), access);
    EXPECT_EQ(AclText(dir_, ACL_TYPE_DEFAULT), defaults);
  }
  AccountRights rights;
  ASSERT_TRUE(ReadFileAccess(Rule(dir_, kAccessAllow, u""), &rights));
  // The other entry is --- in the access ACL, from mode 0750, and --x in the default ACL: 0 and 1.
  EXPECT_EQ(rights, (AccountRights{0, 1}));
  EXPECT_FALSE(ReadFileAccess(Rule(folder_.File("missing"), kAccessAllow), &rights));
  EXPECT_FALSE(RestoreFileAccess(Rule(folder_.File("missing"), kAccessAllow), rights));
}

// A /dev-like tree that root alone may change (in a folder above which only root may change
// anything), with folders and links beside it that others may change.
class DeviceNodeWays : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::RootOnlyParent().empty()) GTEST_SKIP() << "needs root and a folder root alone may change";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    Folder("dev", 0755);
    Node("dev/disk");
    if (AclText(Path("dev/disk")) == "<unreadable>") GTEST_SKIP() << "the folder has no POSIX ACLs";
    // Each of these four folders breaks the root-only condition in one way: writable by everyone,
    // the same with the sticky bit as on /tmp, writable by the group, and owned by another account
    // with an otherwise harmless mode.
    Folder("open", 0777);
    Folder("sticky", 01777);
    Folder("shared", 0775);
    Folder("nobodys", 0755, kNobody);
  }

  std::string Path(const std::string& name) const { return root_.File(name); }
  // The mode is set last and by chmod, so the umask has no say in it and the folder has exactly
  // the bits its test relies on.
  void Folder(const std::string& name, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(mkdir(Path(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(chown(Path(name).c_str(), owner, 0), 0) << name;
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0) << name;
  }
  void Node(const std::string& name) {
    ASSERT_EQ(mknod(Path(name).c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << name;
  }
  void Link(const std::string& name, const std::string& target, uid_t owner = 0) {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
    // Changes the owner of the link itself; chown would follow it and change the target, or fail
    // where the link dangles.
    ASSERT_EQ(lchown(Path(name).c_str(), owner, 0), 0) << name;
  }
  static DeviceAccessRecord Rule(const std::string& path, int32_t access) {
    return DeviceAccessRecord{CString(account::SidForUid(kNobody)), CString::FromUtf8(path), access};
  }

  // Constructed before SetUp runs, even when no suitable parent was found; SetUp asks again and
  // skips the test in that case.
  TempFolder root_{testing_support::RootOnlyParent()};
};

TEST_F(DeviceNodeWays, ANameReachesTheDeviceNodeAtTheEndOfItsLinksByTheNodesOwnPath) {
  const std::string node = Path("dev/disk"), file = Path("dev/file"), dir = Path("dev/dir");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Leads out of the test's tree to the system's own node, so the path expected for it and for the
  // link to it is /dev/null and not a path in the tree.
  Link("dev/null", "/dev/null");
  Link("dev/link-to-link", Path("dev/null"));
  Link("dev/link-to-file", file);
  Link("dev/dangling", Path("dev/gone"));
  struct Case {
    std::string name;
    DeviceNodeLookup found;
    std::string node;  // for kDeviceNode
  };
  // A trailing slash asks for a directory, so /dev/null/ counts as not found although the node
  // exists. The same happens to a name that goes on below a file.
  const Case cases[] = {
      {"/dev/null", DeviceNodeLookup::kDeviceNode, "/dev/null"},
      {"/dev//null", DeviceNodeLookup::kDeviceNode, "/dev/null"},
      {"/dev/./null", DeviceNodeLookup::kDeviceNode, "/dev/null"},
      {"/dev/../dev/null", DeviceNodeLookup::kDeviceNode, "/dev/null"},
      {Path("dev/null"), DeviceNodeLookup::kDeviceNode, "/dev/null"},
      {Path("dev/link-to-link"), DeviceNodeLookup::kDeviceNode, "/dev/null"},
      {root_.path() + "/./dev//disk", DeviceNodeLookup::kDeviceNode, node},
      {file, DeviceNodeLookup::kNotDeviceNode, ""},
      {dir, DeviceNodeLookup::kNotDeviceNode, ""},
      {Path("dev/link-to-file"), DeviceNodeLookup::kNotDeviceNode, ""},
      {Path("dev/missing"), DeviceNodeLookup::kNotFound, ""},
      {Path("dev/dangling"), DeviceNodeLookup::kNotFound, ""},
      {file + "/below", DeviceNodeLookup::kNotFound, ""},
      {"/dev/null/", DeviceNodeLookup::kNotFound, ""},
      {Path("dev/null") + "/", DeviceNodeLookup::kNotFound, ""},
      {"dev/null", DeviceNodeLookup::kNotAbsolute, ""},
      {"", DeviceNodeLookup::kNotAbsolute, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker shows that the output is written only when a node was found.
    CString found(u"untouched");
    EXPECT_EQ(FindDeviceNode(CString::FromUtf8(c.name), &found), c.found);
    EXPECT_EQ(found.ToUtf8(), c.found == DeviceNodeLookup::kDeviceNode ? c.node : "untouched");
    EXPECT_EQ(IsAbsoluteRuleName(CString::FromUtf8(c.name)), c.found != DeviceNodeLookup::kNotAbsolute);
  }
}

TEST_F(DeviceNodeWays, ANameReachesANodeOnlyWhereRootAloneMayChangeEveryFolderAndLinkOnItsWay) {
  for (const char* folder : {"open", "sticky", "shared", "nobodys"}) Node(std::string(folder) + "/node");
  Folder("acl", 0755);
  Node("acl/node");
  // Once an ACL has a mask, the group bits of the mode show that mask. The folder therefore reads
  // as writable by its group, mode 0775, though its group entry is only r-x, and the named
  // account's write access is noticed.
  ASSERT_TRUE(testing_support::SetAclText(Path("acl"), "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"));
  Folder("dev/disk-by-id", 0755);
  Link("dev/disk-by-id/usb-Stick-0:0", "../disk");  // as udev makes them
  Link("dev/absolute", Path("dev/disk"));
  Link("dev/nobodys-link", Path("dev/disk"), kNobody);
  Link("dev/into-open", Path("open/node"));
  // The way enters the open folder and leaves it again. Shortening the text to ../dev/disk
  // beforehand would hide that folder, so each part has to be walked and checked.
  Link("dev/through-open", "../open/../dev/disk");
  Link("open/disk", Path("dev/disk"));
  Link("sticky/disk", Path("dev/disk"));
  Link("dev/chain-0", "disk");
  // chain-0 is one link away from the node and chain-n is n + 1 links away, so chain-39 uses
  // exactly the 40 that are allowed and chain-40 needs 41.
  for (int i = 1; i <= 40; ++i) Link("dev/chain-" + std::to_string(i), "chain-" + std::to_string(i - 1));
  // These two links point at each other; the limit on links ends the walk, and the result is the
  // same as for a missing node.
  Link("dev/loop-a", "loop-b");
  Link("dev/loop-b", "loop-a");
  struct Case {
    const char* name;
    DeviceNodeLookup found;
  };
  // open/missing is reported as changeable by others and not as missing: the walk stops at the
  // open folder before it looks for the name inside.
  const Case cases[] = {
      {"dev/disk", DeviceNodeLookup::kDeviceNode},
      {"dev/disk-by-id/usb-Stick-0:0", DeviceNodeLookup::kDeviceNode},
      {"dev/absolute", DeviceNodeLookup::kDeviceNode},
      {"dev/chain-39", DeviceNodeLookup::kDeviceNode},  // 40 links
      {"dev/chain-40", DeviceNodeLookup::kNotFound},    // 41
      {"dev/loop-a", DeviceNodeLookup::kNotFound},
      {"open/node", DeviceNodeLookup::kOthersMayChange},
      {"open/disk", DeviceNodeLookup::kOthersMayChange},
      {"open/missing", DeviceNodeLookup::kOthersMayChange},
      {"sticky/node", DeviceNodeLookup::kOthersMayChange},
      {"sticky/disk", DeviceNodeLookup::kOthersMayChange},
      {"shared/node", DeviceNodeLookup::kOthersMayChange},
      {"nobodys/node", DeviceNodeLookup::kOthersMayChange},
      {"nobodys/../dev/disk", DeviceNodeLookup::kOthersMayChange},
      {"acl/node", DeviceNodeLookup::kOthersMayChange},
      {"dev/nobodys-link", DeviceNodeLookup::kOthersMayChange},
      {"dev/into-open", DeviceNodeLookup::kOthersMayChange},
      {"dev/through-open", DeviceNodeLookup::kOthersMayChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString found(u"untouched");
    EXPECT_EQ(FindDeviceNode(CString::FromUtf8(Path(c.name)), &found), c.found);
    EXPECT_EQ(found.ToUtf8(), c.found == DeviceNodeLookup::kDeviceNode ? Path("dev/disk") : "untouched");
  }
  // A node in the world-writable /tmp, as a rule such as /tmp/usb/disk would find one.
  struct stat tmp{};
  // Some systems have /tmp as a link or keep it closed to others; the expected result would not
  // follow from its mode there, so this part is left out.
  if (lstat("/tmp", &tmp) == 0 && S_ISDIR(tmp.st_mode) && (tmp.st_mode & S_IWOTH) != 0) {
    TempFolder inTmp("/tmp");
    ASSERT_EQ(mknod(inTmp.File("disk").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    CString found;
    EXPECT_EQ(FindDeviceNode(CString::FromUtf8(inTmp.File("disk")), &found), DeviceNodeLookup::kOthersMayChange);
  }
}

// The first two objects are reached by a root-only way but are of the wrong kind; the other three
// are real nodes behind a folder that others may change. All four operations must refuse them and
// leave the ACL as it was.
TEST_F(DeviceNodeWays, OperationsOnDeviceNodesLeaveEveryOtherObjectAndEveryOpenWayAlone) {
  const std::string file = Path("dev/file"), dir = Path("dev/dir");
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const char* folder : {"open", "sticky", "nobodys"}) Node(std::string(folder) + "/node");
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {file, ERROR_BAD_DEVICE},
      {dir, ERROR_BAD_DEVICE},
      {Path("open/node"), ERROR_ACCESS_DENIED},
      {Path("sticky/node"), ERROR_ACCESS_DENIED},
      {Path("nobodys/node"), ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = AclText(c.path);
    AccountRights rights;
    EXPECT_FALSE(SetFileAccess(Rule(c.path, kAccessDeny), RuleObjects::kDeviceNodes));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(RemoveFileAccess(Rule(c.path, kAccessDeny), RuleObjects::kDeviceNodes));
    EXPECT_FALSE(ReadFileAccess(Rule(c.path, kAccessDeny), &rights, RuleObjects::kDeviceNodes));
    // Empty rights would remove the account's entries, so this call too would be a change if it
    // were let through.
    EXPECT_FALSE(RestoreFileAccess(Rule(c.path, kAccessDeny), AccountRights{}, RuleObjects::kDeviceNodes));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(AclText(c.path), before);
  }
  // A node that meets both conditions takes the rule, which shows that the refusals above do not
  // come from the device-only mode refusing everything.
  ASSERT_TRUE(SetFileAccess(Rule(Path("dev/disk"), kAccessDeny), RuleObjects::kDeviceNodes));
  EXPECT_EQ(AclText(Path("dev/disk")), "u::rw-,u:65534:---,g::---,m::---,o::---");
}

}  // namespace
