/*
 * Checks how an address is reduced to the host that decisions are keyed on, including octal,
 * rejected and empty hosts.
 */
#include "filter/url_host.h"

#include <gtest/gtest.h>

namespace {

TEST(DecisionHost, IsTheFoldedHostPart) {
  EXPECT_EQ(DecisionHost(FoldUrlHost(u"News.Example.COM/INDEX")), CString(u"news.example.com"));
}

TEST(DecisionHost, Ipv4LiteralsBecomeTheirReverseName) {
  EXPECT_EQ(DecisionHost(u"10.0.0.1/index.html"), CString(u"1.0.0.10.IN-ADDR.ARPA"));
  // The leading zero makes 010 octal, so the first part is 8 and comes last once reversed.
  EXPECT_EQ(DecisionHost(u"010.1.2.3"), CString(u"3.2.1.8.IN-ADDR.ARPA")) << "octal parts";
  EXPECT_EQ(DecisionHost(u"1.2.3.4.5"), CString(u"255.255.255.255.IN-ADDR.ARPA")) << "rejected: INADDR_NONE";
  EXPECT_FALSE(IsIpv4Literal(u"")) << "an empty host is no address";
  // An empty host fails the literal test, so it is returned before inet_addr could turn it into a
  // reverse name.
  EXPECT_EQ(DecisionHost(u"/x"), CString(u""));
  EXPECT_FALSE(IsIpv4Literal(u"1.2.3.4a"));
}

}  // namespace
