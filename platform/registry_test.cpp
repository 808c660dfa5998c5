/*
 * Exercises the registry functions end to end, against a real store and not a mock. Create,
 * SetString and GetString carry the routine steps, so the tests spell out by hand mainly the calls
 * whose error code, size or order is in question. Data goes in through one handle and is mostly
 * read back through a freshly opened one, which shows that it reached the store and not just the
 * handle. Several checks count hives or expect a hive not to be loaded yet, so they depend on a
 * store that earlier tests have not filled.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/account.h"
#include "testing/temp_folder.h"

namespace {

constexpr const char16_t* kProductKey = u"SOFTWARE\\TOLM\\OrvanexPro2";

// A failed creation is recorded without stopping the test, and the caller then gets null. The
// caller owns the handle and has to close it.
HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
  return key;
}

// The size is in bytes and includes the terminating NUL: "/made" has 5 characters, so (5 + 1) * 2
// = 12. The ASSERT leaves only this helper on failure; the calling test runs on.
void SetString(HKEY key, const char16_t* name, const std::u16string& value) {
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
}

// The two marker strings let a test tell a missing key from a missing value, where a bare empty
// result could also be a stored empty string.
std::u16string GetString(HKEY root, const char16_t* path, const char16_t* name, REGSAM sam = KEY_READ) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, sam, &key) != ERROR_SUCCESS) return u"<no key>";
  DWORD size = 0, type = 0;
  std::u16string out = u"<no value>";
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    // One element more than the data needs, zero-filled, so that the text ends in a NUL even if
    // the value was stored without one. "here" is stored as 10 bytes and gets 6 elements. `size`
    // still holds the byte count of the first call and serves as the capacity for the second.
    std::vector<char16_t> buf(size / 2 + 1);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS) {
      out = buf.data();
    }
  }
  RegCloseKey(key);
  return out;
}

TEST(Registry, QueryGivesSizeFirstThenDataAndRefusesSmallBuffers) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kProductKey);
  const BYTE blob[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(RegSetValueExW(key, u"TRV Administrator", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Written in capitals, asked for in lower case: the lookup must ignore case.
  ASSERT_EQ(RegQueryValueExW(key, u"trv administrator", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 5u);
  BYTE small[4] = {};
  // `size` is both input and output, so it has to be set to the buffer's capacity before each call
  // that passes a buffer. Here 4 bytes are offered for a value of 5.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"TRV Administrator", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  BYTE big[8] = {};
  size = sizeof big;
  ASSERT_EQ(RegQueryValueExW(key, u"TRV Administrator", nullptr, nullptr, big, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(big[4], 5);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(Registry, ThirtyTwoBitViewIsSeparateAndLivesUnderWow6432Node) {
  HKEY k64 = Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  HKEY k32 = Create(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  SetString(k64, u"DB", u"/sixty-four");
  SetString(k32, u"DB", u"/thirty-two");
  RegCloseKey(k64);
  RegCloseKey(k32);
  // 0x20119 is KEY_READ (0x20019) with KEY_WOW64_64KEY (0x0100) added.
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kProductKey, u"DB", 0x20119), u"/sixty-four");
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kProductKey, u"DB", KEY_READ | KEY_WOW64_32KEY), u"/thirty-two");
  // The default view reaches the 32-bit data when the redirected path is spelled out, which proves
  // where the redirection puts it.
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, u"software\\wow6432node\\tolm\\orvanexpro2", u"db"), u"/thirty-two");
}

TEST(Registry, UserHivesMustBeLoadedAndCurrentUserIsTheProcessHive) {
  HKEY key = nullptr;
  // Creating a path must not bring a hive into being as its first component; the same path
  // succeeds once the hive is loaded.
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-1001", nullptr), ERROR_SUCCESS);
  HKEY created = Create(HKEY_USERS, u"S-1-5-21-1-2-3-1001\\Software\\X");
  RegCloseKey(created);

  HKEY mine = Create(HKEY_CURRENT_USER, u"Software\\Classes\\Probe");
  SetString(mine, u"", u"here");
  RegCloseKey(mine);
  const std::u16string path = account::ProcessUserSid() + u"\\Software\\Classes\\Probe";
  // Written through HKEY_CURRENT_USER and read through the SID path: both must name one hive, not
  // two copies.
  EXPECT_EQ(GetString(HKEY_USERS, path.c_str(), u""), u"here");

  // Loaded hives are the direct subkeys of HKEY_USERS.
  HKEY users = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"", 0, KEY_READ, &users), ERROR_SUCCESS);
  DWORD count = 0;
  ASSERT_EQ(RegQueryInfoKeyW(users, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // One hive was loaded explicitly, the other by the first use of HKEY_CURRENT_USER.
  EXPECT_EQ(count, 2u);
  RegCloseKey(users);
}


TEST(Registry, AnUnloadedHiveIsOutOfReachAndComesBackWhole) {
  constexpr const char16_t* kHive = u"S-1-5-21-1-2-3-1001";
  constexpr const char16_t* kKey = u"S-1-5-21-1-2-3-1001\\Software\\Policies\\X";
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kHive), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kHive, nullptr), ERROR_SUCCESS);
  HKEY key = Create(HKEY_USERS, kKey);
  SetString(key, u"Kept", u"across the unload");
  ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, kHive), ERROR_SUCCESS);

  EXPECT_EQ(GetString(HKEY_USERS, kKey, u"Kept"), u"<no key>");
  // `key` was opened before the unload. Its handle still exists and has to be closed, but it no
  // longer leads to a key.
  EXPECT_EQ(RegSetValueExW(key, u"Late", 0, REG_SZ, nullptr, 0), ERROR_KEY_DELETED);
  RegCloseKey(key);
  HKEY again = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &again, nullptr),
            ERROR_ACCESS_DENIED);
  HKEY users = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"", 0, KEY_READ, &users), ERROR_SUCCESS);
  char16_t name[256];
  // `length` returns as the length of the name found, so each round sets it back to 256, room for
  // 255 characters and the NUL. Otherwise a short name would shrink the buffer offered for the
  // next.
  for (DWORD i = 0, length = 256; RegEnumKeyExW(users, i, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                                  ERROR_SUCCESS;
       ++i, length = 256) {
    EXPECT_NE(std::u16string(name), kHive) << "an unloaded hive is no subkey of HKEY_USERS";
  }
  RegCloseKey(users);

  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kHive, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetString(HKEY_USERS, kKey, u"Kept"), u"across the unload");
  // Loaded twice is loaded once; the hive of HKEY_CURRENT_USER stays.
  EXPECT_EQ(RegLoadKeyW(HKEY_USERS, kHive, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetString(HKEY_USERS, kKey, u"Kept"), u"across the unload");
  // Using HKEY_CURRENT_USER loads its hive, so the refusal below is about whose hive it is and not
  // about one that isn't loaded.
  HKEY mine = Create(HKEY_CURRENT_USER, u"Software");
  RegCloseKey(mine);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, account::ProcessUserSid().c_str()), ERROR_ACCESS_DENIED);
  // The name must be exactly one direct subkey of HKEY_USERS. The hive in the second path is
  // loaded at this point, so the path's shape alone is what gets rejected.
  for (const char16_t* bad : {u"", u"S-1-5-21-1-2-3-1001\\Software"}) {
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, bad), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_INVALID_PARAMETER);
}
TEST(Registry, TheCurrentUserHiveIsThereForAFirstReadAndAFirstOpen) {
  char16_t name[64];
  DWORD length = 64;
  // ERROR_NO_MORE_ITEMS, unlike ERROR_FILE_NOT_FOUND, means that the key was found and has no
  // subkeys.
  EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS)
      << "the hive exists, empty";
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, u"", KEY_READ), ERROR_SUCCESS);
  // The key opened just above is closed first, so a failure leaves neither the old handle nor a
  // new one.
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, u"Software\\Missing", KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.m_hKey, nullptr) << "a failed open holds nothing";
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Software\\Probe", KEY_ALL_ACCESS), ERROR_SUCCESS);
  SetString(key, u"v", u"set");
  EXPECT_EQ(key.Close(), ERROR_SUCCESS);
  EXPECT_EQ(key.m_hKey, nullptr);
  EXPECT_EQ(key.Close(), ERROR_SUCCESS) << "closing nothing is no error";
  EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"Software\\Probe", u"v"), u"set");
}

TEST(Registry, HandlesCarryTheirAccessRights) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, kProductKey));
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &reader), ERROR_SUCCESS);
  const DWORD v = 7;
  // Rights are fixed when the handle is opened. KEY_READ (0x20019) contains neither KEY_SET_VALUE
  // (0x0002) nor KEY_CREATE_SUB_KEY (0x0004), so both writes fail although the key exists.
  EXPECT_EQ(RegSetValueExW(reader, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(reader, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
}

TEST(Registry, EnumeratesSubkeysInNameOrderAndValuesInWriteOrder) {
  HKEY root = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum");
  // Created out of order on purpose: creation order would list beta first.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(root, name));
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD len = 256;
    const LONG r = RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(len, std::u16string(name).size());
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  char16_t tiny[3];
  DWORD len = 3;
  // "Alpha" needs 6 characters with its NUL, and 3 are offered.
  EXPECT_EQ(RegEnumKeyExW(root, 0, tiny, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  SetString(root, u"z", u"1");
  SetString(root, u"a", u"2");
  SetString(root, u"Z", u"3");  // same value, case differs: keeps its place
  char16_t name[16];
  len = 16;
  ASSERT_EQ(RegEnumValueW(root, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The rewrite keeps position 0 but takes over the new spelling of the name. There are two
  // values, not three, so index 2 below is already past the end.
  EXPECT_EQ(std::u16string(name), u"Z");
  len = 16;
  EXPECT_EQ(RegEnumValueW(root, 2, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(root);
}

TEST(Registry, DeletingKeysRespectsChildrenAndInvalidatesOpenHandles) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child");
  RegCloseKey(parent);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, 0), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_SUCCESS);
  // Deleting the tree reaches a key that is still open; its handle then reports the deletion
  // instead of bringing the key back.
  EXPECT_EQ(RegSetValueExW(child, u"x", 0, REG_SZ, nullptr, 0), ERROR_KEY_DELETED);
  RegCloseKey(child);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, 0), ERROR_ACCESS_DENIED);
}

TEST(Registry, AnotherProcessSeesWhatThisOneWrote) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kProductKey);
  SetString(key, u"DB", u"/from/parent");
  RegCloseKey(key);
  // The fork comes after the parent has used the store, so the child must cope with whatever state
  // it inherits in memory.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool seen = GetString(HKEY_LOCAL_MACHINE, kProductKey, u"DB") == u"/from/parent";
    HKEY k = nullptr;
    bool wrote = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_WRITE, &k) == ERROR_SUCCESS;
    const std::u16string v = u"/from/child";
    wrote = wrote && RegSetValueExW(k, u"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                    static_cast<DWORD>((v.size() + 1) * 2)) == ERROR_SUCCESS;
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels as the exit code. _exit skips the exit handlers and buffered output copied from the
    // parent.
    _exit(seen && wrote ? 0 : 1);
  }
  int status = 0;
  // Waiting first guarantees that the child's write is finished before the parent looks for it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kProductKey, u"Other"), u"/from/child");
}

// A process that only reads (a status, a check that fails) must leave no tree where
// BRENVIK_ROOT names no installation; the first write makes the store.
TEST(Registry, AStoreNeverWrittenIsReadWithoutBeingMade) {
  testing_support::TempFolder folder;
  // Two levels that don't exist yet, so checking for "never" later reveals whether a read created
  // either of them.
  const std::string root = folder.File("never") + "/state";
  testing_support::StateFolderSwitch use(root);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS) << "the fixed keys";
  char16_t name[kMaxRegistryNameLength + 1];
  DWORD length = kMaxRegistryNameLength + 1;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, length), u"Classes");
  RegCloseKey(key);
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kProductKey, u"DB"), u"<no key>");
  // "<no value>" and not "<no key>": the user's hive opens as an empty key even without a store.
  EXPECT_EQ(GetString(HKEY_CURRENT_USER, u"", u"x"), u"<no value>");
  // Deleting and unloading count as reads here when there is nothing to remove: they report that
  // and create nothing.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLM"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"S-1-5-21-1-2-3-4"), ERROR_FILE_NOT_FOUND);
  struct stat st{};
  EXPECT_NE(stat(folder.File("never").c_str(), &st), 0) << "reading made the state folder";

  key = Create(HKEY_LOCAL_MACHINE, kProductKey);
  SetString(key, u"DB", u"/made");
  RegCloseKey(key);
  EXPECT_EQ(stat((root + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, kProductKey, u"DB"), u"/made");
}

}  // namespace
