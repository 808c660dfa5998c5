// XML documents: a stand-in for the MSXML 3 DOM (DOMDocument30 through IXMLDOMDocument2) as
// the system uses it, on pugixml.
//
// - Loading is synchronous, from text or from a local file. A document that is not
//   well-formed XML 1.0, has a DOCTYPE, or has other than one root element does not load,
//   and error() says why. A file is read only when it is a regular file of at most the size
//   given (never a device, a pipe or a URL); its encoding comes from its byte-order mark or
//   the UTF-16 or UTF-32 form of its first "<", else from its XML declaration (any
//   character set iconv knows), else UTF-8.
// - Selection expressions are XPath 1.0 with names compared as written, prefix included;
//   namespace URIs are never looked at. That is how MSXML 3 selects by default, so a reply
//   must spell "s:Envelope" to match "/s:Envelope".
// - A node's text is all the text inside it, as written: no white space is trimmed.
// - A malformed expression throws _com_error(E_FAIL), and a failed allocation
//   _com_error(E_OUTOFMEMORY), as MSXML's wrappers raise them.
//
// pugixml alone reads more than XML 1.0 allows; a second reading refuses, as MSXML does, a
// repeated attribute, a "<" in an attribute value, a reference other than the five
// entities and character references of characters XML allows, a character XML 1.0
// forbids (control characters, U+FFFE, U+FFFF, bytes that are no UTF-8), text outside the
// root element, "]]>" in text, "--" in a comment, and an XML declaration anywhere but at the
// very start or of a version other than 1.x.
//
// A document and its nodes are used by one thread at a time; a node is valid while its
// document lives and is not loaded again.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

class XmlNode {
 public:
  XmlNode() = default;

  // False for the null node a selection gives when nothing matches.
  explicit operator bool() const { return node_ || attribute_; }

  // The element's or attribute's name as written; "#text" for text.
  CString nodeName() const;
  // All the text inside the node; an attribute's value.
  CString text() const;
  // Replaces the children of an element by one text node.
  void put_text(const CString& value);

  int attributeCount() const;
  // False when the element has no attribute of that name.
  bool getAttribute(const CString& name, CString& value) const;
  void setAttribute(const CString& name, const CString& value);

  // A new last child element.
  XmlNode appendElement(const CString& name);

  // Relative to this node; the null node, or an empty list, when nothing matches.
  XmlNode selectSingleNode(const CString& expression) const;
  std::vector<XmlNode> selectNodes(const CString& expression) const;

 private:
  friend class XmlDocument;
  explicit XmlNode(pugi::xml_node node) : node_(node) {}
  explicit XmlNode(const pugi::xpath_node& node) : node_(node.node()), attribute_(node.attribute()) {}
  static XmlNode SelectFirst(pugi::xml_node context, const CString& expression);
  static std::vector<XmlNode> SelectAll(pugi::xml_node context, const CString& expression);

  pugi::xml_node node_;
  pugi::xml_attribute attribute_;
};

// Why a document did not load.
enum class XmlLoadError {
  kNone,
  kNotWellFormed,
  kDoctype,       // a DTD: no entity of one is ever expanded
  kRootCount,     // no root element, or more than one
  kNotAFile,      // the path names no regular file
  kUnreadable,    // the file cannot be opened or read
  kTooLarge,      // the file is larger than the load allows
  kEncoding,      // the declared encoding is one iconv does not know
};

// The largest file load() reads by default.
inline constexpr size_t kMaxXmlFileBytes = 64u << 20;

class XmlDocument {
 public:
  // False, with an empty document, when the text does not load.
  bool loadXML(const CString& text);
  bool load(const std::string& path, size_t maxBytes = kMaxXmlFileBytes);
  // Why the last load failed; kNone after one that succeeded.
  XmlLoadError error() const { return error_; }

  XmlNode documentElement() const;
  XmlNode selectSingleNode(const CString& expression) const;
  std::vector<XmlNode> selectNodes(const CString& expression) const;

  // The root element; throws _com_error(E_FAIL) when the document has one already.
  XmlNode appendElement(const CString& name);
  // A processing instruction before the root, such as the XML declaration
  // ("xml", "version=\"1.0\" encoding=\"UTF-8\"").
  void appendProcessingInstruction(const CString& target, const CString& data);

  // The document as text, without indentation or line breaks.
  CString xml() const;
  // Writes the document in UTF-8; false when the file cannot be written.
  bool save(const std::string& path) const;

 private:
  bool Parse(const char* utf8, size_t size);
  bool Refuse(XmlLoadError error);

  pugi::xml_document doc_;
  XmlLoadError error_ = XmlLoadError::kNone;
};

// Whether XML 1.0 allows every character of the text: tab, line feed, carriage return,
// U+0020 to U+D7FF, U+E000 to U+FFFD and pairs of surrogates. The writers above write any
// text; one that IsXmlText refuses makes a document that does not load again, so callers
// keep such texts out.
bool IsXmlText(std::u16string_view text);
// The text without the characters IsXmlText refuses.
CString WithoutNonXmlCharacters(std::u16string_view text);

// Text for an attribute value between double quotes: & < > " and ' as entity references.
CString XmlEscapeAttribute(std::u16string_view value);
// Character data: & < and > as entity references.
CString XmlEscapeText(std::u16string_view value);
