/*
 * Pins down the memory layout of a BSTR and the ownership rules of CComBSTR.
 */
#include "platform/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Bstr, HasTheAutomationLayout) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
  // Three characters of two bytes each; the terminator is not counted.
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);
}

TEST(Bstr, KeepsEmbeddedNulsAndOddByteLengths) {
  const char16_t withNul[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  SysFreeString(s);
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  // Three bytes hold one whole character; the division drops the odd byte.
  EXPECT_EQ(SysStringLen(odd), 1u);
  SysFreeString(odd);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, OwnerCopiesAndReleases) {
  CComBSTR a(u"text");
  CComBSTR b = a;
  // The copy needs its own block, since both destructors free what they hold.
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_EQ(b.view(), u"text");
  BSTR raw = b.Detach();
  EXPECT_EQ(b.m_str, nullptr);
  SysFreeString(raw);
  EXPECT_EQ(SysReAllocString(&a.m_str, u"other"), TRUE);
  EXPECT_EQ(a.view(), u"other");
}

}  // namespace
