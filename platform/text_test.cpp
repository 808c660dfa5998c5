/*
 * Holds the strict converters to refusing malformed input, checks known characters in both
 * directions, and confirms that case folding stops at ASCII.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

struct BadUtf8 {
  const char* name;
  std::string bytes;
};

TEST(Utf8ToUtf16, RejectsMalformedSequencesAndLeavesOutputEmpty) {
  // Each entry fails for its own reason; F4 90 80 80, for one, would be 0x110000, the first value
  // past the Unicode range.
  const BadUtf8 cases[] = {
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"surrogate code point", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"truncated two-byte", "ab\xD0"},
      {"truncated four-byte", "\xF0\x9F\x98"},
      {"lone continuation", "\x80"},
      {"bad continuation", "\xD0\x41"},
      {"five-byte lead", "\xF8\x88\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so that the emptiness check proves the failed call cleared it.
    std::u16string out = u"stale";
    EXPECT_FALSE(text::Utf8ToUtf16(c.bytes, out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST(Utf8ToUtf16, DecodesCyrillicAndAstralCharacters) {
  std::u16string out;
  ASSERT_TRUE(text::Utf8ToUtf16("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", out));
  EXPECT_EQ(out, u"Привет");
  ASSERT_TRUE(text::Utf8ToUtf16("\xF0\x9F\x98\x80", out));
  // One character outside the basic plane: four UTF-8 bytes, but two UTF-16 units.
  EXPECT_EQ(out, std::u16string({0xD83D, 0xDE00}));
  std::string back;
  ASSERT_TRUE(text::Utf16ToUtf8(out, back));
  EXPECT_EQ(back, "\xF0\x9F\x98\x80");
}

TEST(Utf16ToUtf8, RejectsUnpairedSurrogates) {
  std::string out;
  // A high surrogate with nothing after it, then a low one with nothing before it.
  EXPECT_FALSE(text::Utf16ToUtf8(std::u16string({u'a', 0xD800}), out));
  EXPECT_FALSE(text::Utf16ToUtf8(std::u16string({0xDC00, u'a'}), out));
  // The same broken text passes the lossy form, with EF BF BD, which is U+FFFD in UTF-8, for the
  // surrogate.
  EXPECT_EQ(text::ToUtf8Lossy(std::u16string({u'a', 0xD800})), "a\xEF\xBF\xBD");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  std::u16string s = u"ABC.Xyz-ПРИВЕТ";
  text::AsciiLowerInPlace(s);
  EXPECT_EQ(s, u"abc.xyz-ПРИВЕТ");
  EXPECT_TRUE(text::EqualsIgnoreAsciiCase(u"WWW.Example.COM", u"www.example.com"));
  // These two are a case pair, but outside ASCII, so they must stay different.
  EXPECT_FALSE(text::EqualsIgnoreAsciiCase(u"Я", u"я"));
}

}  // namespace
