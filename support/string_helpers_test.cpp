/*
 * Pins down the exact texts and numbers of the string helpers, mostly through tables of inputs and
 * expected results. The cases sit on the edges: sign, rounding, saturation, embedded NULs and
 * empty tokens.
 */
#include "support/string_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(IntToStr, WritesSignedDecimalAndUnsignedOtherRadixes) {
  struct Case {
    int32_t value;
    int radix;
    const char16_t* text;
  };
  // Covers both paths: INT32_MIN keeps its sign in radix 10, while -1 in radix 16 shows the
  // unsigned reading.
  const Case cases[] = {
      {0, 10, u"0"},        {-5, 10, u"-5"},       {INT32_MIN, 10, u"-2147483648"},
      {255, 16, u"ff"},     {-1, 16, u"ffffffff"}, {0x02000000, 16, u"2000000"},
      {5, 2, u"101"},       {0, 16, u"0"},
  };
  for (const auto& c : cases) {
    CString out;
    IntToStr(out, c.value, c.radix);
    EXPECT_EQ(out, CString(c.text)) << c.value << " radix " << c.radix;
  }
}

TEST(DoubleToStr, KeepsThePointAndDropsTrailingZeros) {
  struct Case {
    double value;
    int digits;
    const char16_t* text;
  };
  // The rows fall on both sides of the notation switch. 0.5 has exponent -1 and stays fixed,
  // 0.00125 has -3 and turns exponential; 12345 with 5 digits has no decimals left and so no
  // point.
  const Case cases[] = {
      {45000.0, 12, u"45000."},
      {45000.25, 12, u"45000.25"},
      {45000.123456789, 12, u"45000.1234568"},
      {45000.5, 17, u"45000.5"},
      {45000.123456789012, 17, u"45000.123456789013"},  // the nearest double
      {12345, 5, u"12345"},
      {0.5, 12, u"0.5"},
      {0.0, 12, u"0."},
      {-2.75, 12, u"-2.75"},
      {99999.99999999, 5, u"1.e+005"},
      {1.5e20, 12, u"1.5e+020"},
      {0.00125, 12, u"1.25e-003"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleToStr(c.value, c.digits), CString(c.text)) << c.value;
}

TEST(Utf8ToWide, IsStrictAndStopsAtNul) {
  // Starts with content, so a call that left its output alone would be noticed.
  CString out(u"stale");
  Utf8ToWide("\xD0\x9C\xD0\xB8\xD1\x80", -1, out);
  EXPECT_EQ(out, CString(u"Мир"));
  // C0 AF is an overlong form that strict UTF-8 forbids; the valid "ok" before it must not survive
  // either.
  Utf8ToWide("ok\xC0\xAF", -1, out);
  EXPECT_TRUE(out.IsEmpty()) << "no partial text";
  // The explicit length of 5 reaches past the embedded NUL, so the cut has to come from the
  // decoded text.
  Utf8ToWide("ab\0cd", 5, out);
  EXPECT_EQ(out, CString(u"ab"));
  Utf8ToWide("", 0, out);
  EXPECT_TRUE(out.IsEmpty());
}

TEST(SplitString, CountsEmptyTokensAndUnquotesOnlyAWholeLastToken) {
  struct Case {
    const char16_t* text;
    std::vector<CString> tokens;
  };
  // Quotes are dropped just when they enclose the whole last token: name="v" keeps them, and so
  // does "x" when another token follows it.
  const Case cases[] = {
      {u"", {}},
      {u"a&&b&", {u"a", u"", u"b"}},
      {u"&a", {u"", u"a"}},
      {u"a&name=\"v\"", {u"a", u"name=\"v\""}},
      {u"a&\"q\"", {u"a", u"q"}},
      {u"\"", {u""}},
      {u"\"x\"&y", {u"\"x\"", u"y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitString(c.text, u"&"), c.tokens) << CString(c.text).ToUtf8();
}

TEST(LeadingDecimalToInt, ReadsLikeAtoiAndSaturates) {
  const struct {
    const char* text;
    // The row of twenty nines would overflow even 64 bits without the clamp at each digit.
    int32_t value;
  } cases[] = {
      {"12", 12},          {"  \t-7x", -7},        {"+3", 3},          {"", 0},
      {"x1", 0},           {"-", 0},               {"00", 0},          {" 300", 300},
      {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN}, {"1 2", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeadingDecimalToInt(std::string_view(c.text)), c.value) << c.text;
    // Widening char by char is enough because the inputs are ASCII; it runs the same cases through
    // the UTF-16 overload.
    const std::u16string wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(LeadingDecimalToInt(std::u16string_view(wide)), c.value) << c.text;
  }
}

}  // namespace
