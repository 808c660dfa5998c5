/*
 * Exercises the XML classes through their public calls: which texts and files load and with what
 * error, what XPath selections and node reads return, and whether a document built in memory
 * survives being saved and loaded. Larger input sets are tables of input and expected result, run
 * through a fresh XmlDocument per row so that no state passes from one row to the next. Files are
 * written into a TempFolder local to the test before they are loaded. Checks that read nodes
 * follow an asserted load, because against an empty document they would fail for the wrong reason.
 */
#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/com_error.h"
#include "platform/text.h"
#include "testing/temp_folder.h"

namespace {

TEST(XmlDocument, LoadsOnlyWellFormedDocumentsWithOneRootAndNoDoctype) {
  // The flag is whether the text loads. Besides broken syntax, the table holds the empty text, two
  // roots, and a DOCTYPE both with and without an entity, so the refusal does not depend on an
  // entity being used.
  const std::pair<const char*, bool> cases[] = {
      {"<a/>", true},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a x=\"1\"><b/></a>", true},
      {"", false},
      {"<a>", false},
      {"<a></b>", false},
      {"<a/><b/>", false},
      {"<!DOCTYPE a><a/>", false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", false},
  };
  for (const auto& [text, loads] : cases) {
    XmlDocument document;
    EXPECT_EQ(document.loadXML(CString::FromUtf8(text)), loads) << text;
    EXPECT_EQ(static_cast<bool>(document.selectSingleNode(u"/*")), loads) << "a refused document is empty: " << text;
  }
}

TEST(XmlDocument, RefusesWhatXml10DoesNotAllowThoughPugixmlReadsIt) {
  // The texts are std::string rather than const char* because the last two contain a NUL: "<a/>",
  // NUL and "<b>" make 8 bytes. A plain C string would end at the NUL, leaving a well-formed
  // "<a/>" that loads. Accepted rows sit next to refused ones to mark the border, such as "]]>"
  // against "]]&gt;".
  const std::pair<std::string, bool> cases[] = {
      {"<a x=\"1\" x=\"2\"/>", false},
      {"<a x=\"1\" y=\"2\"><b x=\"1\" y=\"1\"/></a>", true},
      {"<a x=\"<\"/>", false},
      {"<a x=\"&lt;&gt;>&quot;'\"/>", true},
      {"<a>&nbsp;</a>", false},
      {"<a x=\"&e;\"/>", false},
      {"<a>&amp</a>", false},
      {"<a>&#65;&#x42;&#X43;</a>", false},  // "X" is no hexadecimal reference
      {"<a>&#65;&#x42;&#x1F600;</a>", true},
      {"<a/>text", false},
      {"text<a/>", false},
      {"<a/> \r\n\t<!-- after --><?pi after?>", true},
      {"<a>&#1;</a>", false},
      {"<a x=\"&#0;\"/>", false},
      {"<a>&#xFFFE;</a>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>&#x110000;</a>", false},
      {"<a>\x01</a>", false},
      {"<a x=\"\x1F\"/>", false},
      {"<a>\xEF\xBF\xBF</a>", false},  // U+FFFF
      {"<a>\xF0\x9F\x98\x80 \t\r\n</a>", true},
      {"<a>]]></a>", false},
      {"<a>]]&gt;<![CDATA[&x; <b> ]]></a>", true},
      {"<a><!-- one -- two --></a>", false},
      {"<a><!-- ends in a dash- --></a>", true},
      {"<a><!-- dash---></a>", false},
      {"<a><?pi \x02?></a>", false},
      {"<?xml version=\"1.0\"?><a/>", true},
      {"<?xml version=\"1.10\" encoding=\"utf-8\"?><a/>", true},
      {" <?xml version=\"1.0\"?><a/>", false},
      {"<!-- first --><?xml version=\"1.0\"?><a/>", false},
      {"<a/><?xml version=\"1.0\"?>", false},
      {"<?xml version=\"2.0\"?><a/>", false},
      {"<?xml version=\"1.\"?><a/>", false},
      {"<a/><?XML x?>", false},
      {"<a/><?xml-stylesheet href=\"s\"?>", true},
      {std::string("<a/>\0<b>", 8), false},
      {std::string("<a>x\0</a>", 9), false},
  };
  for (const auto& [text, loads] : cases) {
    XmlDocument document;
    std::u16string utf16;
    // The conversion keeps embedded NULs, and it must succeed, so a row here can hold forbidden
    // characters but not malformed UTF-8. Malformed bytes are tested through a file instead.
    ASSERT_TRUE(text::Utf8ToUtf16(text, utf16)) << text;
    EXPECT_EQ(document.loadXML(CString(utf16)), loads) << text;
    // Refusals by the stricter second reading report the same error as a plain syntax error. Text
    // outside the root counts as kNotWellFormed too, not as kRootCount.
    EXPECT_EQ(document.error(), loads ? XmlLoadError::kNone : XmlLoadError::kNotWellFormed) << text;
  }
}

TEST(XmlDocument, AFileIsHeldToXml10AsTextIs) {
  testing_support::TempFolder folder;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before load() opens it. Binary mode keeps the bytes exactly as given.
  std::ofstream(folder.File("nul.xml"), std::ios::binary) << std::string("<a/>\0<b>", 8);
  // 0xC3 opens a two-byte UTF-8 sequence, but the quote that follows is no continuation byte.
  std::ofstream(folder.File("bytes.xml"), std::ios::binary) << "<a x=\"\xC3\"/>";  // no UTF-8
  std::ofstream(folder.File("twice.xml"), std::ios::binary) << "<a x=\"1\" x=\"1\"/>";
  for (const char* file : {"nul.xml", "bytes.xml", "twice.xml"}) {
    XmlDocument document;
    EXPECT_FALSE(document.load(folder.File(file))) << file;
    EXPECT_EQ(document.error(), XmlLoadError::kNotWellFormed) << file;
  }
}

TEST(XmlText, OnlyTheCharactersOfXml10Pass) {
  // Each pair is the input and what remains after filtering. The surrogates of the sixth row are
  // appended as single units because a literal cannot spell a lone one; the "x" between them keeps
  // them from forming a pair, so both are dropped. The last row uses the count constructor, since
  // a literal holding only a NUL would convert to an empty string.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"plain \t\r\n text", u"plain \t\r\n text"},
      {u"a\u0001b\u001Fc", u"abc"},
      {u"\uFFFEx\uFFFF", u"x"},
      {u"\uFFFD\uE000\uD7FF", u"\uFFFD\uE000\uD7FF"},
      {u"\U0001F600", u"\U0001F600"},
      {std::u16string(u"lone ") + char16_t(0xD83D) + u"x" + char16_t(0xDE00), u"lone x"},
      {std::u16string(1, u'\0'), u""},
  };
  for (const auto& [text, kept] : cases) {
    // A text passes exactly when filtering removes nothing, so one expected value tests both
    // functions and keeps them in agreement.
    EXPECT_EQ(IsXmlText(text), text == kept) << CString(text).ToUtf8();
    EXPECT_EQ(WithoutNonXmlCharacters(text), CString(kept)) << CString(text).ToUtf8();
  }
}

TEST(XmlDocument, SelectsNamesAsWrittenPrefixIncluded) {
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(u"<s:Envelope xmlns:s=\"urn:any\"><s:Body><R a=\"1\"><V>x</V><V>y</V></R></s:Body>"
                               u"</s:Envelope>"));
  EXPECT_TRUE(document.selectSingleNode(u"/s:Envelope/s:Body/R/V"));
  // Only the spelling of the prefix decides, even though the URI is what a namespace-aware
  // selection would compare.
  EXPECT_FALSE(document.selectSingleNode(u"/soap:Envelope/s:Body/R/V")) << "another prefix for the same namespace";
  EXPECT_FALSE(document.selectSingleNode(u"/Envelope"));
  const std::vector<XmlNode> values = document.selectNodes(u"/s:Envelope/s:Body/R/V");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].text(), CString(u"y"));
  const XmlNode r = document.selectSingleNode(u"/s:Envelope/s:Body/R[@a=\"1\"]");
  ASSERT_TRUE(r);
  // The expression has no leading slash, so it starts at R; from the document the same "V" would
  // find nothing, as the root is s:Envelope.
  EXPECT_EQ(r.selectSingleNode(u"V").text(), CString(u"x")) << "relative to the node";
  EXPECT_EQ(r.attributeCount(), 1);
  // An XPath step on "@a" gives a node that wraps an attribute, whose text() is the attribute's
  // value.
  EXPECT_EQ(document.selectSingleNode(u"/s:Envelope/s:Body/R/@a").text(), CString(u"1"));
}

TEST(XmlDocument, TextIsAllTheTextInsideAsWritten) {
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(u"<a x=\"&quot;q&apos;\"> 0<b>&lt;1&amp;</b><![CDATA[<2>]]></a>"));
  const XmlNode a = document.documentElement();
  EXPECT_EQ(a.nodeName(), CString(u"a"));
  // The pieces join in document order: " 0" with its leading space, "<1&" from the nested element
  // with its entities resolved, then "<2>" from the CDATA section.
  EXPECT_EQ(a.text(), CString(u" 0<1&<2>"));
  CString x;
  ASSERT_TRUE(a.getAttribute(u"x", x));
  EXPECT_EQ(x, CString(u"\"q'"));
  EXPECT_FALSE(a.getAttribute(u"y", x));
}

TEST(XmlDocument, MalformedExpressionThrowsComError) {
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(u"<a/>"));
  // "1 + 1" is valid XPath but gives a number instead of a node set, so it must fail like the
  // unclosed bracket and the empty expression.
  for (const char16_t* expression : {u"/a[", u"1 + 1", u""}) {
    try {
      document.selectNodes(expression);
      // Reached only when selectNodes returns without throwing.
      ADD_FAILURE() << CString(expression);
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
    }
  }
}

TEST(XmlDocument, BuildsSavesAndLoadsBack) {
  XmlDocument document;
  document.appendProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\"");
  XmlNode root = document.appendElement(u"policies");
  root.setAttribute(u"name", u"a\"<&");
  root.appendElement(u"policy").put_text(u"x < y & z");
  root.appendElement(u"empty");
  // One exact string fixes the escaping, the absence of indentation and the short form "<empty/>"
  // for an element without children.
  EXPECT_EQ(document.xml(), CString(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><policies name=\"a&quot;&lt;&amp;\">"
                                    u"<policy>x &lt; y &amp; z</policy><empty/></policies>"));
  // The refused call must leave the tree as it was: a second root left behind would make the load
  // below fail.
  EXPECT_THROW(document.appendElement(u"second"), _com_error);

  testing_support::TempFolder folder;
  ASSERT_TRUE(document.save(folder.File("p.xml")));
  XmlDocument loaded;
  ASSERT_TRUE(loaded.load(folder.File("p.xml")));
  EXPECT_EQ(loaded.selectSingleNode(u"/policies/policy").text(), CString(u"x < y & z"));
  std::ofstream(folder.File("dtd.xml")) << "<!DOCTYPE policies SYSTEM \"x.dtd\"><policies/>";
  // The same object is loaded again, so earlier content must not let a refused or missing file
  // pass.
  EXPECT_FALSE(loaded.load(folder.File("dtd.xml")));
  EXPECT_FALSE(loaded.load(folder.File("missing.xml")));
}

TEST(XmlDocument, LoadsOnlyRegularFilesWithinTheBoundAndSaysWhyNot) {
  testing_support::TempFolder folder;
  std::ofstream(folder.File("ok.xml")) << "<a/>";
  std::ofstream(folder.File("dtd.xml")) << "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>";
  std::ofstream(folder.File("bad.xml")) << "<a>";
  std::ofstream(folder.File("two.xml")) << "<a/><b/>";
  // 3 + 100 + 4 = 107 bytes, the size on which the two bounds in the table below rest.
  std::ofstream(folder.File("big.xml")) << "<a>" << std::string(100, 'x') << "</a>";
  std::ofstream(folder.File("enc.xml")) << "<?xml version=\"1.0\" encoding=\"no-such-charset\"?><a/>";
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t maxBytes;
    XmlLoadError error;
  };
  // A bound of 100 refuses the 107-byte file and a bound of 107 accepts it, so the limit is
  // inclusive. A path that exists but is a folder, pipe or device gives kNotAFile; a missing one
  // gives kUnreadable, and so does the URL, which is taken as a plain local path.
  const Case cases[] = {
      {folder.File("ok.xml"), kMaxXmlFileBytes, XmlLoadError::kNone},
      {folder.File("dtd.xml"), kMaxXmlFileBytes, XmlLoadError::kDoctype},
      {folder.File("bad.xml"), kMaxXmlFileBytes, XmlLoadError::kNotWellFormed},
      {folder.File("two.xml"), kMaxXmlFileBytes, XmlLoadError::kRootCount},
      {folder.File("big.xml"), 100, XmlLoadError::kTooLarge},
      {folder.File("big.xml"), 107, XmlLoadError::kNone},
      {folder.File("enc.xml"), kMaxXmlFileBytes, XmlLoadError::kEncoding},
      {folder.File("missing.xml"), kMaxXmlFileBytes, XmlLoadError::kUnreadable},
      {folder.path(), kMaxXmlFileBytes, XmlLoadError::kNotAFile},
      {folder.File("fifo"), kMaxXmlFileBytes, XmlLoadError::kNotAFile},  // never waits for a writer
      {"/dev/zero", kMaxXmlFileBytes, XmlLoadError::kNotAFile},
      {"http://localhost/a.xml", kMaxXmlFileBytes, XmlLoadError::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    XmlDocument document;
    EXPECT_EQ(document.load(c.path, c.maxBytes), c.error == XmlLoadError::kNone);
    EXPECT_EQ(document.error(), c.error);
  }
}

TEST(XmlDocument, AFileIsReadInTheEncodingItsDeclarationNames) {
  testing_support::TempFolder folder;
  // "Политика" in CP1251.
  std::ofstream(folder.File("1251.xml"), std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"windows-1251\"?><p name=\"\xCF\xEE\xEB\xE8\xF2\xE8\xEA\xE0\"/>";
  std::ofstream(folder.File("utf8.xml"), std::ios::binary) << "<?xml version='1.0' encoding='UTF-8'?><p name=\"\xC3\xA9\"/>";
  std::ofstream(folder.File("bom.xml"), std::ios::binary) << "\xEF\xBB\xBF<p name=\"\xC3\xA9\"/>";
  // "<p name="é"/>" in UTF-16, with and without a byte-order mark.
  const std::string wide("<\0p\0 \0n\0a\0m\0e\0=\0\"\0\xE9\0\"\0/\0>\0", 26);
  // FF FE marks little-endian UTF-16. The file without it must be recognised from its first "<",
  // stored as 3C 00. The length 26 is 13 characters of two bytes, given explicitly because every
  // second byte is zero.
  std::ofstream(folder.File("utf16.xml"), std::ios::binary) << "\xFF\xFE" << wide;
  std::ofstream(folder.File("utf16-bare.xml"), std::ios::binary) << wide;
  const std::pair<const char*, const char16_t*> cases[] = {{"1251.xml", u"Политика"}, {"utf8.xml", u"é"},
                                                           {"bom.xml", u"é"},        {"utf16.xml", u"é"},
                                                           {"utf16-bare.xml", u"é"}};
  for (const auto& [file, name] : cases) {
    XmlDocument document;
    ASSERT_TRUE(document.load(folder.File(file))) << file;
    CString value;
    ASSERT_TRUE(document.documentElement().getAttribute(u"name", value));
    EXPECT_EQ(value, CString(name)) << file;
  }
}

TEST(XmlEscape, WritesTheReservedCharactersAsEntities) {
  // The two functions differ only in the quotes, which could end an attribute value but are
  // ordinary characters in text.
  EXPECT_EQ(XmlEscapeAttribute(u"a&b<c>d\"e'f"), CString(u"a&amp;b&lt;c&gt;d&quot;e&apos;f"));
  EXPECT_EQ(XmlEscapeText(u"a&b<c>d\"e'f"), CString(u"a&amp;b&lt;c&gt;d\"e'f"));
}

}  // namespace
