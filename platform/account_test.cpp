/*
 * Checks account name lookups against the host's real passwd database, so the host needs a nobody
 * account with uid 65534.
 */
#include "platform/account.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AccountNames, ResolveThroughThePasswdDatabase) {
  std::u16string sid;
  ASSERT_TRUE(account::SidForAccountName(u"root", &sid));
  EXPECT_EQ(sid, u"S-1-5-18");
  ASSERT_TRUE(account::SidForAccountName(u"nobody", &sid));
  EXPECT_EQ(sid, account::SidForUid(65534));
  ASSERT_TRUE(account::SidForAccountName(u"nobody", &sid)) << "the kept answer";
  EXPECT_EQ(sid, account::SidForUid(65534));
  struct Case {
    std::u16string name;
    const char* what;
  };
  // The explicit length 6 keeps the NUL and the x; a lookup that stopped at the NUL would find
  // root.
  for (const Case& c : {Case{u"", "empty"}, Case{u"no-such-account-here", "unknown"},
                        Case{std::u16string(u"root\0x", 6), "a NUL inside"}, Case{u"S-1-5-18", "a SID text"},
                        Case{std::u16string(1, u'\xD800'), "not UTF-16"}}) {
    EXPECT_FALSE(account::SidForAccountName(c.name, &sid)) << c.what;
  }
}

}  // namespace
