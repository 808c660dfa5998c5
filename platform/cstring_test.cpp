/*
 * Pins down the edge cases of CString: clamped substrings, replacement without rescanning, lookup
 * in ASCII and wider sets, ASCII-only case folding, tokenizing, formatting and UTF-8 conversion.
 * Each test builds its own values, so order does not matter.
 */
#include "platform/cstring.h"

#include <gtest/gtest.h>

namespace {

TEST(CString, ReplaceChangesEveryOccurrenceWithoutRescanning) {
  // The new text contains the old one, so a search that went back over its own output would never
  // finish.
  CString s(u"a ?POLICY b ?POLICY");
  EXPECT_EQ(s.Replace(u"?POLICY", u"x?POLICYx"), 2);
  EXPECT_EQ(s, CString(u"a x?POLICYx b x?POLICYx"));
  CString none(u"abc");
  EXPECT_EQ(none.Replace(u"?X", u"y"), 0);
  EXPECT_EQ(none.Replace(u"", u"y"), 0);
  EXPECT_EQ(none, CString(u"abc"));
}

TEST(CString, SubstringsClampToTheText) {
  const CString s(u"www.example.com");
  EXPECT_EQ(s.Left(3), CString(u"www"));
  EXPECT_EQ(s.Left(99), s);
  EXPECT_EQ(s.Mid(4, 7), CString(u"example"));
  EXPECT_EQ(s.Mid(20), CString());
  EXPECT_EQ(s.Right(3), CString(u"com"));
  EXPECT_EQ(s.Find(u'.'), 3);
  EXPECT_EQ(s.Find(u'.', 4), 11);
  // "com" begins at 12, so a search from 13 sees only its tail.
  EXPECT_EQ(s.Find(u"com", 13), -1);
  EXPECT_EQ(s.ReverseFind(u'.'), 11);
  EXPECT_EQ(s.FindOneOf(u"/?&"), -1);
  EXPECT_EQ(CString(u"host/path?q").SpanExcluding(u"\\/?&%"), CString(u"host"));
}

// An ASCII set is looked up by bits: a wide character whose low bits name one of its
// characters is none of them.
TEST(CString, FindOneOfFindsOnlyTheCharactersOfTheSet) {
  struct Case {
    std::u16string text;
    const char16_t* set;
    int found;
  };
  // A set with a non-ASCII member leaves the bit table for a plain scan, which must still find its
  // ASCII members: "b" at 2 comes before U+0100 at 3.
  const Case cases[] = {
      {u"host/path?q", u"\\/?&%", 4},
      {u"host\u012F\u013F?", u"/?", 6},  // the low six bits of '/' and '?'
      {u"a\u00E9b\u0100", u"\u0100b", 2},
      {u"a\u00E9b", u"\u00E9", 1},
      {u"abc", u"", -1},
      {u"abc", nullptr, -1},
      {u"", u"/", -1},
      {u"\u007F\u0080", u"\u0080", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CString(c.text).FindOneOf(c.set), c.found) << CString(c.text).ToUtf8();
}

TEST(CString, CaseMappingIsAsciiOnly) {
  CString s(u"WwW.ПРИМЕР.Com");
  s.MakeLower();
  EXPECT_EQ(s, CString(u"www.ПРИМЕР.com"));
  EXPECT_EQ(CString(u"ABC").CompareNoCase(u"abc"), 0);
  EXPECT_LT(CString(u"abc").Compare(u"abd"), 0);
}

TEST(CString, TokenizeSkipsEmptyTokens) {
  const CString s(u";a;;b;");
  // pos goes 0, 3, 6: the last token ends at a delimiter, so only the third call finds nothing and
  // sets -1.
  int pos = 0;
  EXPECT_EQ(s.Tokenize(u";", pos), CString(u"a"));
  EXPECT_EQ(s.Tokenize(u";", pos), CString(u"b"));
  EXPECT_EQ(s.Tokenize(u";", pos), CString());
  EXPECT_EQ(pos, -1);
}

TEST(CString, FormatAndUtf8Edges) {
  CString s;
  s.Format(u"%s=%d", u"n", 5);
  s.AppendFormat(u";%x", 255);
  EXPECT_EQ(s, CString(u"n=5;ff"));
  EXPECT_EQ(CString::FromUtf8("\xD0\xAF").str(), u"Я");
  EXPECT_EQ(CString(u"Я").ToUtf8(), "\xD0\xAF");
}

}  // namespace

namespace {

TEST(CStringCut, LeftOnCharBoundaryNeverSplitsASurrogatePair) {
  const CString text(u"ab\U0001F600c");  // a, b, high, low, c
  struct Case {
    int count;
    const char16_t* kept;
  };
  // Count 3 would end on the high half and gives two units; 4 takes the whole pair.
  for (const Case& c : {Case{0, u""}, Case{2, u"ab"}, Case{3, u"ab"}, Case{4, u"ab\U0001F600"}, Case{9, u"ab\U0001F600c"}}) {
    EXPECT_EQ(text.LeftOnCharBoundary(c.count), CString(c.kept)) << c.count;
  }
}

}  // namespace
