#include "database/host_fold.h"

#include <gtest/gtest.h>

#include "platform/cstring.h"

namespace {

TEST(HostFold, OneFormForEveryWayAHostIsWritten) {
  struct Case {
    const char16_t* typed;
    const char16_t* folded;
  };
  for (const Case& c : {
           Case{u"www.Example.COM", u"www.example.com"},
           Case{u"пример.рф", u"xn--e1afmkfd.xn--p1ai"},
           Case{u"ПРИМЕР.РФ", u"xn--e1afmkfd.xn--p1ai"},
           Case{u"XN--E1AFMKFD.XN--P1AI", u"xn--e1afmkfd.xn--p1ai"},
           Case{u"www.Bücher.de", u"www.xn--bcher-kva.de"},
           Case{u"faß.de", u"xn--fa-hia.de"},  // non-transitional, as browsers resolve it
           Case{u"пример。рф", u"xn--e1afmkfd.xn--p1ai"},  // an ideographic full stop ends a label
           Case{u"*.пример.рф", u"*.xn--e1afmkfd.xn--p1ai"},
           Case{u"*пример*", u"*xn--e1afmkfd*"},
           Case{u"пример.рф:8080", u"xn--e1afmkfd.xn--p1ai:8080"},
           Case{u"4.3.2.1.IN-ADDR.ARPA", u"4.3.2.1.in-addr.arpa"},
           Case{u"host.", u"host."},
           Case{u"", u""},
       }) {
    EXPECT_EQ(CString(FoldHost(c.typed)), CString(c.folded)) << CString(c.typed);
  }
}

TEST(HostFold, LabelsThatIdnaRefusesKeepTheirTextAndStillCompareWithThemselves) {
  struct Case {
    std::u16string typed;
    std::u16string folded;
  };
  const std::u16string lone(1, char16_t{0xD800});
  for (const Case& c : {
           Case{u"-пример.рф", u"-пример.xn--p1ai"},
           Case{u"🙂.COM", u"🙂.com"},
           Case{u"a" + lone + u"б.COM", u"a" + lone + u"б.com"},
           Case{std::u16string(300, u'б') + u".РФ", std::u16string(300, u'б') + u".xn--p1ai"},
           Case{std::u16string(u"б\0б.РФ", 6), std::u16string(u"б\0б.xn--p1ai", 12)},
       }) {
    EXPECT_EQ(FoldHost(c.typed), c.folded);
    EXPECT_EQ(FoldHost(FoldHost(c.typed)), c.folded) << "folding twice changes nothing";
  }
}

// IDNA maps fullwidth forms to ASCII; one that maps to a character that ends a host or a
// pattern would read as another address the next time, so the label keeps its text.
TEST(HostFold, ALabelIdnaMapsToASeparatorKeepsItsText) {
  EXPECT_EQ(FoldHost(u"ＣＡＳＩＮＯ.example"), u"casino.example") << "fullwidth letters are letters";
  for (const std::u16string typed : {u"casino.example：443", u"evil／casino.example", u"ａ＠casino.example",
                                     u"casino＊.example", u"casino　.example"}) {
    const std::u16string folded = FoldHost(typed);
    EXPECT_EQ(folded.find_first_of(u":/@* "), std::u16string::npos) << CString(typed) << " -> " << CString(folded);
    EXPECT_EQ(FoldHost(folded), folded);
  }
}

}  // namespace
