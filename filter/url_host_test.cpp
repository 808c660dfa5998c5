#include "filter/url_host.h"

#include <gtest/gtest.h>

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

TEST(UrlHost, FoldsTheHostButNotThePath) {
  EXPECT_EQ(FoldUrlHost(u"WWW.Example.COM/Path/To?Q=A"), CString(u"www.example.com/Path/To?Q=A"));
  EXPECT_EQ(DecisionHost(u"News.Example.COM/INDEX"), CString(u"news.example.com"));
}

TEST(UrlHost, Ipv4LiteralsBecomeTheirReverseName) {
  EXPECT_EQ(DecisionHost(u"10.0.0.1/index.html"), CString(u"1.0.0.10.IN-ADDR.ARPA"));
  EXPECT_EQ(DecisionHost(u"010.1.2.3"), CString(u"3.2.1.8.IN-ADDR.ARPA")) << "octal parts";
  EXPECT_EQ(DecisionHost(u"1.2.3.4.5"), CString(u"255.255.255.255.IN-ADDR.ARPA")) << "rejected: INADDR_NONE";
  EXPECT_FALSE(IsIpv4Literal(u"")) << "an empty host is no address";
  EXPECT_EQ(DecisionHost(u"/x"), CString(u""));
  EXPECT_FALSE(IsIpv4Literal(u"1.2.3.4a"));
}

}  // namespace
