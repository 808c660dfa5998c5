/*
 * Checks the login helpers against literal ids, which must equal what ReadSetting returns while
 * the tests run. The cases cover exact matching, the exclusion of INIT and the form of a
 * fingerprint.
 */
#include "manager/module_login.h"

#include <gtest/gtest.h>

namespace {

TEST(ModuleLogin, NamesOnlyExactIdsOfTheBuiltInModules) {
  EXPECT_EQ(ModuleNameFromProgId(u"3A7E91C2-5B04-4f6a-9E17-C61F0B7E4A93"), u"FILTER");
  EXPECT_EQ(ModuleNameFromProgId(u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D35"), u"INIT");
  // One letter in another case is another id.
  EXPECT_EQ(ModuleNameFromProgId(u"3A7E91C2-5B04-4F6a-9E17-C61F0B7E4A93"), u"3A7E91C2-5B04-4F6a-9E17-C61F0B7E4A93");
  EXPECT_EQ(ModuleNameFromProgId(u""), u"");
}

TEST(ModuleLogin, AcceptsFourBuiltInIdsButNotInitOrAnEmptyId) {
  for (const BuiltInModule& m : ReadBuiltInModules()) {
    // Comparing both sides for every module checks four acceptances and one refusal in a single
    // loop.
    EXPECT_EQ(IsAcceptedBuiltInId(m.id), CString(m.name) != u"INIT") << CString(m.name).ToUtf8();
  }
  EXPECT_FALSE(IsAcceptedBuiltInId(u""));
  EXPECT_FALSE(IsAcceptedBuiltInId(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C1"));
}

TEST(ModuleLogin, LogNamesNeverCarryAForeignId) {
  EXPECT_EQ(ModuleLogName(u"B41F0A6E-93C7-4d2e-8A5B-7F3C29E1D046"), u"TRAY");
  const CString foreign(u"0D2C1E9A-44B1-4c3e-8F00-112233445566");
  const CString logged = ModuleLogName(foreign);
  // One "#" plus eight hexadecimal digits.
  EXPECT_EQ(logged.GetLength(), 9);
  EXPECT_EQ(logged.Left(1), u"#");
  EXPECT_EQ(logged.Find(u"0D2C"), -1);
  EXPECT_EQ(logged, ModuleLogName(foreign)) << "the same id gives the same fingerprint";
  // The ids differ in their last digit only, so the hash must cover the whole text.
  EXPECT_NE(logged, ModuleLogName(u"0D2C1E9A-44B1-4c3e-8F00-112233445567"));
}

}  // namespace
