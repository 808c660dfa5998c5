#include "database/url_host.h"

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
  EXPECT_EQ(FoldUrlHost(u"Host.EXAMPLE"), CString(u"host.example")) << "no separator: all of it is the host";
}

}  // namespace
