/*
 * Checks that CSid's text and binary forms give back what they were made from, and that a refused
 * text leaves the caller's object as it was.
 */
#include "platform/sid.h"

#include <gtest/gtest.h>

namespace {

TEST(Sid, ParsesOnlyWellFormedTexts) {
  CSid sid;
  ASSERT_TRUE(CSid::FromString(u"S-1-5-32-544", &sid));
  EXPECT_EQ(sid, CSid::Administrators());
  EXPECT_EQ(sid.ToString(), u"S-1-5-32-544");
  EXPECT_EQ(sid.GetLength(), 16u);
  ASSERT_TRUE(CSid::FromString(u"S-1-5-21-1004336348-1177238915-682003330-1001", &sid));
  EXPECT_EQ(sid.ToString(), u"S-1-5-21-1004336348-1177238915-682003330-1001");
  // Several entries sit one past a limit: 4294967296 is 2^32, 281474976710656 is 2^48, and the
  // longest has 16 sub-authorities where 15 are allowed.
  for (const char16_t* bad : {u"", u"S-1-5", u"S-2-5-18", u"S-1-5-", u"S-1--18", u"S-1-5-18 ", u"S-1-5-4294967296",
                              u"S-1-281474976710656-1", u"X-1-5-18", u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
                              u"S-1-5-18'"}) {
    // Starts from a value that no bad text spells, so a failed parse that wrote to it would show.
    CSid out = CSid::Interactive();
    EXPECT_FALSE(CSid::FromString(bad, &out)) << std::u16string(bad).size();
    EXPECT_EQ(out, CSid::Interactive());
  }
}

TEST(Sid, BinaryFormRoundTripsAndIsChecked) {
  const CSid system = CSid::LocalSystem();
  CSid copy;
  ASSERT_TRUE(CSid::FromBinary(system.GetPSID(), system.GetLength(), &copy));
  EXPECT_EQ(copy.ToString(), u"S-1-5-18");
  // S-1-5-18 takes 8 + 4 = 12 bytes; 11 cut into its only sub-authority.
  EXPECT_FALSE(CSid::FromBinary(system.GetPSID(), system.GetLength() - 1, &copy));
  EXPECT_EQ(CSid().ToString(), u"");
  EXPECT_EQ(CSid().GetPSID(), nullptr);
}

}  // namespace
