#include "database/normal_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

std::string Units(std::u16string_view text) {
  std::string out;
  char unit[8];
  for (const char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

// Every spelling of an address comes to the text its plain form has, and an address that is
// not the listed one never comes to the listed one's text.
TEST(NormalAddress, EverySpellingComesToOneTextAndNoOtherAddressDoes) {
  struct Case {
    const char16_t* given;
    const char16_t* normal;
    const char16_t* host;
  };
  for (const Case& c : {
           Case{u"casino.example", u"casino.example", u"casino.example"},
           Case{u"CASINO.example", u"casino.example", u"casino.example"},
           Case{u"casino.example:443", u"casino.example", u"casino.example"},
           Case{u"www.casino.example:80/x", u"www.casino.example/x", u"www.casino.example"},
           Case{u"casino.example.", u"casino.example", u"casino.example"},
           Case{u"casino.example..:80", u"casino.example", u"casino.example"},
           Case{u"user@casino.example", u"casino.example", u"casino.example"},
           Case{u"user:p@ss@casino.example:8080/a", u"casino.example/a", u"casino.example"},
           Case{u"http://casino.example/", u"casino.example/", u"casino.example"},
           Case{u"HTTPS://Casino.Example", u"casino.example", u"casino.example"},
           Case{u"ftp://casino.example/pub", u"casino.example/pub", u"casino.example"},
           Case{u"  casino.example \t", u"casino.example", u"casino.example"},
           Case{u"ＣＡＳＩＮＯ.example", u"casino.example", u"casino.example"},
           Case{u"Пример.РФ/Страница", u"xn--e1afmkfd.xn--p1ai/Страница", u"xn--e1afmkfd.xn--p1ai"},
           // The query is compared sorted; the path keeps its case; the fragment goes.
           Case{u"shop.example/buy?z=1&a=2", u"shop.example/buy?a=2&z=1", u"shop.example"},
           Case{u"shop.example/buy?a=2&z=1", u"shop.example/buy?a=2&z=1", u"shop.example"},
           Case{u"shop.example/Buy?b&&a&", u"shop.example/Buy?a&b", u"shop.example"},
           Case{u"shop.example/buy?&", u"shop.example/buy", u"shop.example"},
           Case{u"shop.example/buy?", u"shop.example/buy", u"shop.example"},
           Case{u"shop.example/buy#top", u"shop.example/buy", u"shop.example"},
           Case{u"shop.example/buy?z=1#a?b=2", u"shop.example/buy?z=1", u"shop.example"},
           Case{u"shop.example?B=1&a=2", u"shop.example?B=1&a=2", u"shop.example"},
           Case{u"shop.example/a?x=\"q\"", u"shop.example/a?x=\"q\"", u"shop.example"},
           // IPv4 hosts by their reverse name, with a path too; IPv6 literals keep brackets.
           Case{u"1.2.3.4", u"4.3.2.1.IN-ADDR.ARPA", u"4.3.2.1.IN-ADDR.ARPA"},
           Case{u"http://1.2.3.4:8080/x", u"4.3.2.1.IN-ADDR.ARPA/x", u"4.3.2.1.IN-ADDR.ARPA"},
           Case{u"10.1.", u"1.0.0.10.IN-ADDR.ARPA", u"1.0.0.10.IN-ADDR.ARPA"},
           Case{u"4.3.2.1.in-addr.arpa", u"4.3.2.1.IN-ADDR.ARPA", u"4.3.2.1.IN-ADDR.ARPA"},
           Case{u"[2001:DB8::1]:8080/x", u"[2001:db8::1]/x", u"[2001:db8::1]"},
           Case{u"[::1]", u"[::1]", u"[::1]"},
           // Not the listed host.
           Case{u"notcasino.example", u"notcasino.example", u"notcasino.example"},
           Case{u"casino.example.evil.test", u"casino.example.evil.test", u"casino.example.evil.test"},
           Case{u"evil.test/casino.example", u"evil.test/casino.example", u"evil.test"},
           Case{u"casino.example@evil.test", u"evil.test", u"evil.test"},
           Case{u"evil.test#x.casino.example", u"evil.test", u"evil.test"},
           Case{u"evil.test/x@casino.example", u"evil.test/x@casino.example", u"evil.test"},
           Case{u"evil.test?x@casino.example", u"evil.test?x@casino.example", u"evil.test"},
           Case{u"evil.test:x.casino.example/", u"evil.test/", u"evil.test"},
           // No host.
           Case{u"", u"", u""},
           Case{u"/x", u"/x", u""},
           Case{u"http:///x", u"/x", u""},
           Case{u"#x", u"", u""},
       }) {
    const NormalAddress normal = NormalizeAddress(c.given);
    EXPECT_EQ(normal.text, CString(c.normal)) << CString(c.given);
    EXPECT_EQ(CString(normal.Host()), CString(c.host)) << CString(c.given);
    const NormalAddress again = NormalizeAddress(normal.text.str());
    EXPECT_EQ(again.text, normal.text) << "normal again: " << CString(c.given);
    EXPECT_EQ(again.hostLength, normal.hostLength) << CString(c.given);
  }
  EXPECT_FALSE(NormalizeAddress(u"casino.example:443").HasMore());
  EXPECT_TRUE(NormalizeAddress(u"casino.example/").HasMore());
  EXPECT_TRUE(NormalizeAddress(u"casino.example?q").HasMore());
}

// A stored row is read in normal form on every check: a form that changed when read again
// would make the rows it names match nothing the next time.
// Only a host that is the reverse name of an IPv4 literal is spelled dotted, and the
// spelling names the literal's bytes in their order (it is a spelling of the same address);
// any other host has none.
TEST(NormalAddress, OnlyAnIpv4HostHasADottedSpelling) {
  struct Case {
    const char16_t* given;
    const char16_t* dotted;  // null: none
  };
  for (const Case& c : {
           Case{u"1.2.3.4", u"1.2.3.4"},
           Case{u"http://u@1.2.3.4:8080/x?b&a#f", u"1.2.3.4/x?a&b"},
           Case{u"4.3.2.1.in-addr.arpa/x", u"1.2.3.4/x"},
           Case{u"16909060", u"1.2.3.4"},
           Case{u"012.0.0.255", u"10.0.0.255"},
           Case{u"1.2.3", u"1.2.0.3"},
           Case{u"1.2.3.45.evil.test", nullptr},
           Case{u"evil.test/4.3.2.1.IN-ADDR.ARPA", nullptr},
           Case{u"3.2.1.IN-ADDR.ARPA", nullptr},
           Case{u"5.4.3.2.1.IN-ADDR.ARPA", nullptr},
           Case{u"04.3.2.1.IN-ADDR.ARPA", nullptr},
           Case{u"256.3.2.1.IN-ADDR.ARPA", nullptr},
           Case{u"x.3.2.1.IN-ADDR.ARPA", nullptr},
           Case{u"IN-ADDR.ARPA", nullptr},
           Case{u"[::1]:80/x", nullptr},
       }) {
    const std::optional<CString> dotted = DottedIpv4Spelling(NormalizeAddress(c.given));
    if (c.dotted == nullptr) {
      EXPECT_FALSE(dotted.has_value()) << CString(c.given) << " gives " << *dotted;
    } else {
      ASSERT_TRUE(dotted.has_value()) << CString(c.given);
      EXPECT_EQ(*dotted, CString(c.dotted)) << CString(c.given);
      EXPECT_EQ(NormalizeAddress(dotted->str()).text, NormalizeAddress(c.given).text) << "a spelling of the same address";
    }
  }
}

TEST(NormalAddress, TheNormalFormOfAnyTextIsItsOwnNormalForm) {
  const std::u16string alphabet = u"aZ09.:/?#@&=[]*-_ %\\\u0430\u0416\uFF0E\uFF1A\uFF0F\u3002\u00AD";
  std::mt19937 rng(20261228);
  for (int i = 0; i < 20000; ++i) {
    std::u16string text;
    for (size_t n = rng() % 24; n > 0; --n) text += alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0) text = u"http://" + text;
    const NormalAddress normal = NormalizeAddress(text);
    ASSERT_LE(normal.hostLength, normal.text.str().size()) << CString(text);
    const NormalAddress again = NormalizeAddress(normal.text.str());
    ASSERT_EQ(again.text, normal.text) << Units(text);
    ASSERT_EQ(again.hostLength, normal.hostLength) << CString(text);
    const NormalListEntry entry = NormalizeListEntry(text);
    ASSERT_EQ(NormalizeListEntry(entry.text.str()).text, entry.text) << CString(text);
  }
}

// A wildcard entry keeps its stars; what lies whole between them is in normal form, and what
// a star cuts stays, so that no entry comes to match more than it was typed to.
TEST(NormalAddress, AWildcardEntryNormalisesOnlyWhatLiesWholeBetweenItsStars) {
  struct Case {
    const char16_t* typed;
    const char16_t* normal;
  };
  for (const Case& c : {
           Case{u"*CASINO.example*", u"*casino.example*"},
           Case{u"HTTP://User@CASINO.example:8080/*", u"casino.example/*"},
           Case{u"*.Casino.Example:443", u"*.casino.example"},
           Case{u"*.casino.example.", u"*.casino.example"},
           Case{u"*.casino.example./a*", u"*.casino.example/a*"},
           Case{u"1.2.3.4/*", u"4.3.2.1.IN-ADDR.ARPA/*"},
           Case{u"*?z=1&a=2#f", u"*?a=2&z=1"},
           Case{u"*/a#top", u"*/a"},
           Case{u"http://*", u"*"},
           Case{u"http://*.casino.example", u"*.casino.example"},
           // Cut by a star: the host's end, a port, a query or a fragment stay as typed.
           Case{u"casino.example.*", u"casino.example.*"},
           Case{u"casino.example:80*", u"casino.example:80*"},
           Case{u"*:8080/*", u"*:8080/*"},
           Case{u"1.2.3.*", u"1.2.3.*"},
           Case{u"casino.example/?z=1&a=*", u"casino.example/?z=1&a=*"},
           Case{u"casino.example/a#top*", u"casino.example/a#top*"},
           Case{u"user@casino*", u"user@casino*"},
           // Nothing left between the stars but what was dropped: kept, never all addresses.
           Case{u"*#x", u"*#x"},
           Case{u"*:443", u"*:443"},
           Case{u"*", u"*"},
           Case{u"**", u"**"},
       }) {
    const NormalListEntry entry = NormalizeListEntry(c.typed);
    EXPECT_EQ(entry.text, CString(c.normal)) << CString(c.typed);
    EXPECT_TRUE(entry.wildcard) << CString(c.typed);
    EXPECT_FALSE(entry.hostAlone) << CString(c.typed);
  }
  const NormalListEntry inner = NormalizeListEntry(u"Exa*mple.COM");
  EXPECT_EQ(inner.text, CString(u"exa*mple.com"));
  EXPECT_FALSE(inner.wildcard) << "a star inside is a character";
  EXPECT_TRUE(inner.hostAlone);
  EXPECT_TRUE(NormalizeListEntry(u"http://Casino.Example:80").hostAlone);
  EXPECT_FALSE(NormalizeListEntry(u"casino.example/x").hostAlone);
}

}  // namespace
