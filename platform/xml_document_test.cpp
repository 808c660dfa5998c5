#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/com_error.h"
#include "testing/temp_folder.h"

namespace {

TEST(XmlDocument, LoadsOnlyWellFormedDocumentsWithOneRootAndNoDoctype) {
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

TEST(XmlDocument, SelectsNamesAsWrittenPrefixIncluded) {
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(u"<s:Envelope xmlns:s=\"urn:any\"><s:Body><R a=\"1\"><V>x</V><V>y</V></R></s:Body>"
                               u"</s:Envelope>"));
  EXPECT_TRUE(document.selectSingleNode(u"/s:Envelope/s:Body/R/V"));
  EXPECT_FALSE(document.selectSingleNode(u"/soap:Envelope/s:Body/R/V")) << "another prefix for the same namespace";
  EXPECT_FALSE(document.selectSingleNode(u"/Envelope"));
  const std::vector<XmlNode> values = document.selectNodes(u"/s:Envelope/s:Body/R/V");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].text(), CString(u"y"));
  const XmlNode r = document.selectSingleNode(u"/s:Envelope/s:Body/R[@a=\"1\"]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.selectSingleNode(u"V").text(), CString(u"x")) << "relative to the node";
  EXPECT_EQ(r.attributeCount(), 1);
  EXPECT_EQ(document.selectSingleNode(u"/s:Envelope/s:Body/R/@a").text(), CString(u"1"));
}

TEST(XmlDocument, TextIsAllTheTextInsideAsWritten) {
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(u"<a x=\"&quot;q&apos;\"> 0<b>&lt;1&amp;</b><![CDATA[<2>]]></a>"));
  const XmlNode a = document.documentElement();
  EXPECT_EQ(a.nodeName(), CString(u"a"));
  EXPECT_EQ(a.text(), CString(u" 0<1&<2>"));
  CString x;
  ASSERT_TRUE(a.getAttribute(u"x", x));
  EXPECT_EQ(x, CString(u"\"q'"));
  EXPECT_FALSE(a.getAttribute(u"y", x));
}

TEST(XmlDocument, MalformedExpressionThrowsComError) {
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(u"<a/>"));
  for (const char16_t* expression : {u"/a[", u"1 + 1", u""}) {
    try {
      document.selectNodes(expression);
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
  EXPECT_EQ(document.xml(), CString(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><policies name=\"a&quot;&lt;&amp;\">"
                                    u"<policy>x &lt; y &amp; z</policy><empty/></policies>"));
  EXPECT_THROW(document.appendElement(u"second"), _com_error);

  testing_support::TempFolder folder;
  ASSERT_TRUE(document.save(folder.File("p.xml")));
  XmlDocument loaded;
  ASSERT_TRUE(loaded.load(folder.File("p.xml")));
  EXPECT_EQ(loaded.selectSingleNode(u"/policies/policy").text(), CString(u"x < y & z"));
  std::ofstream(folder.File("dtd.xml")) << "<!DOCTYPE policies SYSTEM \"x.dtd\"><policies/>";
  EXPECT_FALSE(loaded.load(folder.File("dtd.xml")));
  EXPECT_FALSE(loaded.load(folder.File("missing.xml")));
}

TEST(XmlEscape, WritesTheReservedCharactersAsEntities) {
  EXPECT_EQ(XmlEscapeAttribute(u"a&b<c>d\"e'f"), CString(u"a&amp;b&lt;c&gt;d&quot;e&apos;f"));
  EXPECT_EQ(XmlEscapeText(u"a&b<c>d\"e'f"), CString(u"a&amp;b&lt;c&gt;d\"e'f"));
}

}  // namespace
