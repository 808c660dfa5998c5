/*
 * Pins the host rules on fixed inputs: where the host part of an address ends, which texts count
 * as IPv4 literals and what their reverse names are, and which entries a host list holds. The
 * cases go from plain texts to the bounds, ending with hosts of hundreds of labels. No database or
 * cipher takes part, so the encrypted form of the list is left to other tests.
 */
#include "database/url_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UrlHost, CutsAtTheFirstSeparatorOnly) {
  struct Case {
    const char16_t* url;
    const char16_t* host;
  };
  for (const Case& c : {Case{u"www.example.com", u"www.example.com"}, Case{u"a.b/c?d", u"a.b"},
                        Case{u"a.b?x/y", u"a.b"}, Case{u"host\\share", u"host"}, Case{u"h&x", u"h"},
                        Case{u"h%20", u"h"}, Case{u"host:8080/x", u"host:8080"}, Case{u"/path", u""},
                        Case{u"", u""}, Case{u"host.", u"host."}}) {
    EXPECT_EQ(GetUrlHost(c.url), CString(c.host)) << CString(c.url);
  }
}

TEST(UrlHost, Ipv4LiteralsBecomeTheirReverseName) {
  EXPECT_EQ(Ipv4LiteralReverseName(u"10.0.0.1"), CString(u"1.0.0.10.IN-ADDR.ARPA"));
  EXPECT_EQ(Ipv4LiteralReverseName(u"010.1.2.3"), CString(u"3.2.1.8.IN-ADDR.ARPA")) << "octal parts";
  EXPECT_EQ(Ipv4LiteralReverseName(u"10.1"), CString(u"1.0.0.10.IN-ADDR.ARPA")) << "the last part fills the rest";
  EXPECT_EQ(Ipv4LiteralReverseName(u"1.2.3.4.5"), CString(u"255.255.255.255.IN-ADDR.ARPA")) << "rejected: INADDR_NONE";
  EXPECT_FALSE(IsIpv4Literal(u"")) << "an empty host is no address";
  EXPECT_FALSE(IsIpv4Literal(u"1.2.3.4a"));
  // Only the characters are tested, so a text with an empty part still counts as a literal.
  EXPECT_TRUE(IsIpv4Literal(u"1..2"));
}

TEST(UrlHost, ReverseNameReversesTheOctets) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"192.168.1.20", u"20.1.168.192.IN-ADDR.ARPA"},
      {"10.0.0.1", u"1.0.0.10.IN-ADDR.ARPA"},
      {"0.0.0.0", u"0.0.0.0.IN-ADDR.ARPA"},
  };
  for (const auto& [dotted, name] : cases) {
    in_addr a{};
    // inet_pton stores the bytes in network order, the order IpToReverseDnsName takes, so no byte
    // swap belongs here.
    inet_pton(AF_INET, dotted, &a);
    EXPECT_EQ(IpToReverseDnsName(a.s_addr), CString(name)) << dotted;
  }
}

TEST(UrlHost, AHostListHoldsTheHostThenItsParentsNearestFirst) {
  const std::vector<CString> expected{u"a.b.c", u"b.c", u"c"};
  EXPECT_EQ(HostAndParents(u"a.b.c"), expected);
  EXPECT_EQ(HostAndParents(u"a.b."), (std::vector<CString>{u"a.b.", u"b."})) << "a final dot makes no parent";
  EXPECT_EQ(HostAndParents(u""), std::vector<CString>{CString()});
}

// A host of more labels than the engine allows terms in a compound statement made the
// decision fail, and a text was kept for every new host count.
TEST(UrlHost, AHostListOfManyLabelsIsBoundedAndKeepsTheFarthestParents) {
  // 600 times "a." and then "example.com" make 1211 characters and 601 dots: 602 entries if
  // nothing bounded the list.
  std::u16string many;
  for (int i = 0; i < 600; ++i) many += u"a.";
  many += u"example.com";
  const std::vector<CString> hosts = HostAndParents(CString(many));
  ASSERT_EQ(hosts.size(), kMaxHostListEntries);
  EXPECT_EQ(hosts.front(), CachedHost(CString(many)));
  EXPECT_EQ(hosts[hosts.size() - 2], CString(u"example.com"));
  EXPECT_EQ(hosts.back(), CString(u"com"));
  for (size_t i = 1; i < hosts.size(); ++i) {
    EXPECT_LE(hosts[i].GetLength(), kMaxCachedHostChars);
    if (i > 1) {
      EXPECT_GT(hosts[i - 1].GetLength(), hosts[i].GetLength()) << "nearest first";
    }
  }
  // Every dot but the last makes a parent: 699 and the host, 700 entries before the bound.
  EXPECT_EQ(HostAndParents(CString(std::u16string(700, u'.'))).size(), kMaxHostListEntries) << "dots alone";
}

}  // namespace
