#include "database/list_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CString Stored(const CString& typed) {
  const ListEntry entry = ListEntryStoredForm(typed);
  EXPECT_EQ(entry.form, ListEntryForm::kStored) << typed;
  return entry.text;
}

// Every way an address is typed gives the one form the URL check looks up; storing that form
// again changes nothing, so an export read back in stays the same.
TEST(ListEntry, EveryFormOfAnAddressIsStoredAsTheCheckLooksItUp) {
  struct Case {
    const char16_t* typed;
    const char16_t* stored;
  };
  for (const Case& c : {
           // Scheme, credentials, port and fragment go; the query is sorted, with a scheme or not.
           Case{u"http://user:pw@Example.COM:8080/a/b?z=1&a=2#top", u"example.com/a/b?a=2&z=1"},
           Case{u"https://user:p@ss@secret.example/", u"secret.example/"},
           Case{u"ftp://anonymous@ftp.example/pub", u"ftp.example/pub"},
           Case{u"  example.com/a/b?z=1&a=2 \t", u"example.com/a/b?a=2&z=1"},
           Case{u"user@example.com.", u"example.com"},
           // "host:port/path" is a host, a port and a path, not a scheme.
           Case{u"example.com:8080/path", u"example.com/path"},
           Case{u"localhost:8080", u"localhost"},
           Case{u"[2001:DB8::1]:443/x", u"[2001:db8::1]/x"},
           // Queries and fragments.
           Case{u"http://h/p?b&&a", u"h/p?a&b"},
           Case{u"http://h/p?&", u"h/p"},
           Case{u"http://h/p?a&\"b\"", u"h/p?\"b\"&a"},
           Case{u"http://h/p#frag", u"h/p"},
           Case{u"http://host#frag", u"host"},
           Case{u"http://host?q=1#frag", u"host?q=1"},
           // IPv4 hosts become the reverse name the check looks them up by, with a path too.
           Case{u"1.2.3.4", u"4.3.2.1.IN-ADDR.ARPA"},
           Case{u"http://1.2.3.4", u"4.3.2.1.IN-ADDR.ARPA"},
           Case{u"http://1.2.3.4:81/", u"4.3.2.1.IN-ADDR.ARPA/"},
           Case{u"1.2.3.4/x", u"4.3.2.1.IN-ADDR.ARPA/x"},
           Case{u"10.1", u"1.0.0.10.IN-ADDR.ARPA"},
           Case{u"010.0.0.1", u"1.0.0.8.IN-ADDR.ARPA"},
           Case{u"1.2.3.4.5", u"255.255.255.255.IN-ADDR.ARPA"},
           Case{u"4.3.2.1.in-addr.arpa", u"4.3.2.1.IN-ADDR.ARPA"},
           // Hosts in upper case and in other scripts fold as the check folds them.
           Case{u"WWW.Example.COM/Path", u"www.example.com/Path"},
           Case{u"*.Example.COM", u"*.example.com"},
           Case{u"http://Пример.РФ/Страница", u"xn--e1afmkfd.xn--p1ai/Страница"},
           Case{u"*.пример.рф", u"*.xn--e1afmkfd.xn--p1ai"},
           Case{u"XN--E1AFMKFD.XN--P1AI", u"xn--e1afmkfd.xn--p1ai"},
           // Without a host.
           Case{u"http:///x", u"/x"},
           Case{u"file:///srv/share", u"/srv/share"},
       }) {
    const CString stored = Stored(c.typed);
    EXPECT_EQ(stored, CString(c.stored)) << CString(c.typed);
    EXPECT_EQ(Stored(stored), stored) << "stored again: " << CString(c.typed);
  }
}

TEST(ListEntry, NothingButWhiteSpaceIsNoEntry) {
  for (const char16_t* typed : {u"", u"   ", u"\t\r\n", u"http://", u"\u00AD", u"#top", u"?&"}) {
    const ListEntry entry = ListEntryStoredForm(typed);
    EXPECT_EQ(entry.form, ListEntryForm::kEmpty) << CString(typed);
    EXPECT_TRUE(entry.text.IsEmpty());
  }
}

// An entry that no address the check looks up could ever equal is refused, never stored.
TEST(ListEntry, AnEntryThatCouldNeverMatchIsRefused) {
  EXPECT_EQ(ListEntryStoredForm(CString(u'h', 511)).form, ListEntryForm::kStored);
  EXPECT_EQ(ListEntryStoredForm(CString(u'h', 512)).form, ListEntryForm::kHostTooLong);
  EXPECT_EQ(ListEntryStoredForm(u"http://" + CString(u'h', 512) + u":80").form, ListEntryForm::kHostTooLong);
  EXPECT_EQ(ListEntryStoredForm(u"*" + CString(u'h', 600)).form, ListEntryForm::kStored) << "a pattern is no host";
  EXPECT_EQ(Stored(u"http://" + CString(u'h', 300)), CString(u'h', 300)) << "a host the check looks up whole";
  EXPECT_EQ(Stored(u"http://" + CString(u'u', 129) + u"@h/"), CString(u"h/")) << "credentials go, however long";
}

TEST(ListEntry, ALongTextWithAPathIsCutTo2047Characters) {
  const CString stored = Stored(u"example.com/" + CString(u'a', 3000));
  EXPECT_EQ(stored.GetLength(), kMaxListEntryChars);
  EXPECT_EQ(stored, (u"example.com/" + CString(u'a', 3000)).Left(kMaxListEntryChars));
  std::u16string pair = u"example.com/" + std::u16string(kMaxListEntryChars - 13, u'a') + u"\U0001F642";
  EXPECT_EQ(Stored(CString(pair)).GetLength(), kMaxListEntryChars - 1) << "never inside a surrogate pair";
}

TEST(ListEntry, ReverseNamesReadBackAsTheirAddress) {
  struct Case {
    const char16_t* stored;
    const char16_t* shown;
  };
  for (const Case& c : {
           Case{u"4.3.2.1.IN-ADDR.ARPA", u"1.2.3.4"},
           Case{u"1.0.0.10.IN-ADDR.ARPA", u"10.0.0.1"},
           Case{u"x.IN-ADDR.ARPA", u"255.255.255.255"},
           Case{u"4.3.2.1.in-addr.arpa", u"4.3.2.1.in-addr.arpa"},  // the suffix in exactly its case
           Case{u".IN-ADDR.ARPA", u".IN-ADDR.ARPA"},
           Case{u"example.com", u"example.com"},
       }) {
    EXPECT_EQ(ReverseDnsNameToIp(c.stored), CString(c.shown)) << CString(c.stored);
  }
  EXPECT_EQ(ListEntryDisplayedForm(u"4.3.2.1.IN-ADDR.ARPA"), CString(u"1.2.3.4"));
  EXPECT_EQ(ListEntryDisplayedForm(u"4.3.2.1.IN-ADDR.ARPA/a"), CString(u"4.3.2.1.IN-ADDR.ARPA/a"));
  EXPECT_EQ(ListEntryDisplayedForm(u"example.com/a?z&a"), CString(u"example.com/a?z&a")) << "no query sorting";
}

}  // namespace
