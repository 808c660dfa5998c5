/*
 * Checks the text form both ways against one sample GUID built at compile time, then the fixed
 * bits of random ones.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kSample = MakeGuid("0c733a7c-2a1c-11ce-ade5-00aa0044773d");

TEST(Guid, RegistryFormIsUpperCaseWithBraces) {
  EXPECT_EQ(GuidToRegistryString(kSample), u"{0C733A7C-2A1C-11CE-ADE5-00AA0044773D}");
  EXPECT_EQ(GuidToRegistryString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
  char16_t* text = nullptr;
  ASSERT_EQ(StringFromIID(kSample, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{0C733A7C-2A1C-11CE-ADE5-00AA0044773D}");
  CoTaskMemFree(text);
}

TEST(Guid, ParsesOnlyTheRegistryForm) {
  GUID g{};
  ASSERT_EQ(IIDFromString(u"{0c733a7c-2a1c-11ce-ade5-00aa0044773d}", &g), S_OK);
  EXPECT_EQ(g, kSample);
  // One fault each: no braces, a digit short, a plus for a dash, a letter beyond f, no text, and
  // braces with nothing inside.
  for (const char16_t* bad : {u"0c733a7c-2a1c-11ce-ade5-00aa0044773d", u"{0c733a7c-2a1c-11ce-ade5-00aa0044773}",
                              u"{0c733a7c+2a1c-11ce-ade5-00aa0044773d}", u"{0c733a7g-2a1c-11ce-ade5-00aa0044773d}",
                              u"", u"{}"}) {
    EXPECT_EQ(CLSIDFromString(bad, &g), CO_E_CLASSSTRING) << std::u16string(bad).size();
  }
}

TEST(Guid, CoCreateGuidMakesDistinctVersionFourIds) {
  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(a == b);
  // The top four bits of Data3 hold the version; the top two bits of Data4[0] hold the variant,
  // binary 10.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
