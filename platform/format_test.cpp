/*
 * Compares whole formatted strings with the expected text, for numbers of different lengths, texts
 * of each kind, and arguments that are missing or do not fit.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, WritesPrintfDirectivesAsTheSystemTextsUseThem) {
  EXPECT_EQ(text::Format(u"hr = 0x%x\n", static_cast<uint32_t>(0x80040E14)), u"hr = 0x80040e14\n");
  EXPECT_EQ(text::Format(u"Code = %08lx", static_cast<int32_t>(0x1F)), u"Code = 0000001f");
  // The 0 flag without a width pads nothing; the eight digits are the value's own.
  EXPECT_EQ(text::Format(u"Unknown error 0x%0lX", 0x8007ABCDu), u"Unknown error 0x8007ABCD");
  EXPECT_EQ(text::Format(u"Row #: %4d", 0), u"Row #:    0");
  EXPECT_EQ(text::Format(u"%4d|%-4d|%+d", -12, 7, 3), u" -12|7   |+3");
  EXPECT_EQ(text::Format(u"%d", INT32_MIN), u"-2147483648");
  EXPECT_EQ(text::Format(u"%x", -1), u"ffffffff");
  // Needs ll: with a shorter length the value would be cut to 32 bits and print 23456789.
  EXPECT_EQ(text::Format(u"%llx", uint64_t{0x123456789}), u"123456789");
  EXPECT_EQ(text::Format(u"%u%%", 50u), u"50%");
}

TEST(Format, TakesWideNarrowAndNullTexts) {
  const char16_t* none = nullptr;
  EXPECT_EQ(text::Format(u"\"%s\" \"%s\" \"%s\"", u"wide", "narrow", none), u"\"wide\" \"narrow\" \"(null)\"");
  EXPECT_EQ(text::Format(u"[%5s][%.2s]", u"ab", u"abcdef"), u"[   ab][ab]");
  EXPECT_EQ(text::Format(u"%s", std::u16string(u"Привет")), u"Привет");
}

TEST(Format, MissingArgumentsPrintNothing) {
  EXPECT_EQ(text::Format(u"a%db%sc"), u"abc");
  // A text given to %d is dropped, not converted.
  EXPECT_EQ(text::Format(u"%d", u"text"), u"");
}

}  // namespace
