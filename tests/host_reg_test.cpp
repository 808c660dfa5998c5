// brenvik-host reg: the registry as an administrator edits it, one view at a time.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tests/host_tool.h"

namespace {

using testing_support::Host;

constexpr const char* kKey = "'HKLM\\SOFTWARE\\TOLM\\ViewProbe'";
constexpr const char16_t* kPath = u"SOFTWARE\\TOLM\\ViewProbe";

bool KeyExists(REGSAM view) {
  CRegKey key;
  return key.Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ | view) == ERROR_SUCCESS;
}

TEST(HostReg, DeleteOfAKeyRemovesItFromTheChosenViewOnly) {
  for (const char* view : {"/reg:64", "/reg:32"}) {
    ASSERT_EQ(Host(std::string("reg add ") + kKey + " /v x /t REG_DWORD /d 1 " + view).status, 0) << view;
  }
  ASSERT_EQ(Host(std::string("reg add ") + kKey + "\\\\Sub /reg:32").status, 0);
  ASSERT_TRUE(KeyExists(KEY_WOW64_64KEY) && KeyExists(KEY_WOW64_32KEY));

  ASSERT_EQ(Host(std::string("reg delete ") + kKey + " /reg:32 /f").status, 0);
  EXPECT_FALSE(KeyExists(KEY_WOW64_32KEY));
  EXPECT_TRUE(KeyExists(KEY_WOW64_64KEY)) << "the 64-bit view is another key";
  EXPECT_EQ(Host(std::string("reg query ") + kKey + " /v x /reg:64").out, "    x    REG_DWORD    0x1\n");

  ASSERT_EQ(Host(std::string("reg delete ") + kKey + " /f").status, 0);
  EXPECT_FALSE(KeyExists(KEY_WOW64_64KEY));
  EXPECT_NE(Host(std::string("reg delete ") + kKey + " /f").status, 0) << "nothing left to delete";
}

}  // namespace
