// brenvik-host reg: the registry as an administrator edits it, one view at a time.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tests/host_tool.h"

namespace {

using testing_support::Host;

// Carries its own single quotes for the shell, so text appended to it stands outside them: the two
// backslashes before Sub in the test come down to one. kPath names the same key for opening it
// directly.
constexpr const char* kKey = "'HKLM\\SOFTWARE\\TOLM\\ViewProbe'";
constexpr const char16_t* kPath = u"SOFTWARE\\TOLM\\ViewProbe";

// Looks at the registry from this process and not through the host, so the tests do not take the
// host's word for its own deletions.
bool KeyExists(REGSAM view) {
  CRegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ | view) == ERROR_SUCCESS;
}

TEST(HostReg, DeleteOfAKeyRemovesItFromTheChosenViewOnly) {
  for (const char* view : {"/reg:64", "/reg:32"}) {
    ASSERT_EQ(Host(std::string("reg add ") + kKey + " /v x /t REG_DWORD /d 1 " + view).status, 0) << view;
  }
  // The subkey is made in the 32-bit view only, so the delete there has to take a key that still
  // has one below it.
  ASSERT_EQ(Host(std::string("reg add ") + kKey + "\\\\Sub /reg:32").status, 0);
  ASSERT_TRUE(KeyExists(KEY_WOW64_64KEY) && KeyExists(KEY_WOW64_32KEY));

  ASSERT_EQ(Host(std::string("reg delete ") + kKey + " /reg:32 /f").status, 0);
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
  EXPECT_TRUE(KeyExists(KEY_WOW64_64KEY)) << "the 64-bit view is another key";
  EXPECT_EQ(Host(std::string("reg query ") + kKey + " /v x /reg:64").out,
            "{\"hr\":\"0x00000000\",\"values\":[{\"name\":\"x\",\"type\":\"REG_DWORD\",\"data\":\"0x1\"}]}\n");

  ASSERT_EQ(Host(std::string("reg delete ") + kKey + " /f").status, 0);
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));
  EXPECT_NE(Host(std::string("reg delete ") + kKey + " /f").status, 0) << "nothing left to delete";
}

TEST(HostReg, ARootKeyOrAHivesRootIsNeverDeleted) {
  ASSERT_EQ(Host("reg add 'HKLM\\SOFTWARE\\TOLM\\Kept' /v x /t REG_DWORD /d 1").status, 0);
  // A few roots in many spellings, with long names, other case, doubled and trailing backslashes,
  // so the guard must go by the key meant and not by its text. 13 names in two views make 26
  // attempts.
  const char* roots[] = {"HKLM",        "HKLM\\\\",        "HKEY_LOCAL_MACHINE", "HKLM\\SOFTWARE", "hklm\\software\\",
                         "HKLM\\SYSTEM", "HKLM\\\\SOFTWARE", "HKCR",               "HKCU",           "HKU",
                         "HKU\\S-1-5-18", "HKLM\\SOFTWARE\\Classes", "HKLM\\SOFTWARE\\WOW6432Node"};
  for (const char* root : roots) {
    for (const char* view : {"", " /reg:32"}) {
      const testing_support::HostRun r = Host(std::string("reg delete '") + root + "' /f" + view);
      EXPECT_EQ(r.status, 1) << root << view;
      EXPECT_NE(r.out.find("{\"hr\":\"0x80070005\",\"error\":"), std::string::npos) << root << view << ": " << r.out;
      EXPECT_NE(r.out.find("is a root key or a hive's root"), std::string::npos) << root << view << ": " << r.out;
    }
  }
  EXPECT_EQ(Host("reg query 'HKLM\\SOFTWARE\\TOLM\\Kept' /v x").status, 0) << "nothing was deleted";
  // A value of a root key is no hive.
  ASSERT_EQ(Host("reg add HKLM /v probe /t REG_DWORD /d 1").status, 0);
  // Host joins standard error to the answer, so this exact match also shows that nothing was
  // reported there.
  EXPECT_EQ(Host("reg delete HKLM /v probe /f").out, "{\"hr\":\"0x00000000\"}\n");
}

}  // namespace
