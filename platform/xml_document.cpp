#include "platform/xml_document.h"

#include <cctype>
#include <new>
#include <sstream>

#include "platform/code_page.h"
#include "platform/com_error.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype;

bool HasByteOrderMark(const std::string& b) {
  const auto starts = [&](std::string_view mark) { return b.compare(0, mark.size(), mark) == 0; };
  return starts("\xEF\xBB\xBF") || starts("\xFF\xFE") || starts("\xFE\xFF") ||
         starts(std::string_view("\x00\x00\xFE\xFF", 4));
}

// The value of "encoding" in an XML declaration written in ASCII at the very start; empty
// when there is none.
std::string DeclaredEncoding(const std::string& b) {
  if (b.compare(0, 5, "<?xml") != 0) return std::string();
  const size_t end = b.find("?>");
  if (end == std::string::npos) return std::string();
  const std::string declaration = b.substr(0, end);
  size_t at = declaration.find("encoding");
  if (at == std::string::npos) return std::string();
  at += 8;
  while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at]))) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return std::string();
  ++at;
  while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at]))) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::string();
  const size_t close = declaration.find(declaration[at], at + 1);
  if (close == std::string::npos) return std::string();
  return declaration.substr(at + 1, close - at - 1);
}

// The names pugixml reads by itself.
bool IsUnicodeName(const std::string& name) {
  std::string upper;
  for (const char c : name) {
    if (c != '-' && c != '_') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper == "UTF8" || upper.rfind("UTF16", 0) == 0 || upper.rfind("UTF32", 0) == 0 || upper == "UCS2" ||
         upper == "UCS4";
}

// Collects the text below a node without recursion, so that deep documents cannot exhaust
// the stack.
class TextCollector : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    return true;
  }
  std::string text;
};

std::string TextOf(pugi::xml_node node) {
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  TextCollector collector;
  node.traverse(collector);
  return collector.text;
}

template <typename Select>
auto Selecting(Select select) {
  try {
    return select();
  } catch (const pugi::xpath_exception&) {
    _com_issue_error(E_FAIL);
  } catch (const std::bad_alloc&) {
    _com_issue_error(E_OUTOFMEMORY);
  }
  return decltype(select())();
}

}  // namespace

CString XmlNode::nodeName() const {
  if (attribute_) return CString::FromUtf8(attribute_.name());
  if (node_.type() == pugi::node_pcdata || node_.type() == pugi::node_cdata) return CString(u"#text");
  return CString::FromUtf8(node_.name());
}

CString XmlNode::text() const {
  if (attribute_) return CString::FromUtf8(attribute_.value());
  return node_ ? CString::FromUtf8(TextOf(node_)) : CString();
}

void XmlNode::put_text(const CString& value) {
  if (attribute_) {
    attribute_.set_value(value.ToUtf8().c_str());
    return;
  }
  if (node_.type() != pugi::node_element) return;
  while (node_.first_child()) node_.remove_child(node_.first_child());
  node_.append_child(pugi::node_pcdata).set_value(value.ToUtf8().c_str());
}

int XmlNode::attributeCount() const {
  int n = 0;
  if (!attribute_) {
    for (auto a = node_.first_attribute(); a; a = a.next_attribute()) ++n;
  }
  return n;
}

bool XmlNode::getAttribute(const CString& name, CString& value) const {
  if (attribute_) return false;
  const pugi::xml_attribute a = node_.attribute(name.ToUtf8().c_str());
  if (!a) return false;
  value = CString::FromUtf8(a.value());
  return true;
}

void XmlNode::setAttribute(const CString& name, const CString& value) {
  if (attribute_ || node_.type() != pugi::node_element) return;
  const std::string n = name.ToUtf8();
  pugi::xml_attribute a = node_.attribute(n.c_str());
  if (!a) a = node_.append_attribute(n.c_str());
  a.set_value(value.ToUtf8().c_str());
}

XmlNode XmlNode::appendElement(const CString& name) {
  if (attribute_ || node_.type() != pugi::node_element) return XmlNode();
  return XmlNode(node_.append_child(name.ToUtf8().c_str()));
}

XmlNode XmlNode::SelectFirst(pugi::xml_node context, const CString& expression) {
  return Selecting([&] {
    const pugi::xpath_node n = context.select_node(expression.ToUtf8().c_str());
    return n ? XmlNode(n) : XmlNode();
  });
}

std::vector<XmlNode> XmlNode::SelectAll(pugi::xml_node context, const CString& expression) {
  return Selecting([&] {
    std::vector<XmlNode> nodes;
    for (const pugi::xpath_node& n : context.select_nodes(expression.ToUtf8().c_str())) nodes.push_back(XmlNode(n));
    return nodes;
  });
}

XmlNode XmlNode::selectSingleNode(const CString& expression) const {
  if (attribute_ || !node_) return XmlNode();
  return SelectFirst(node_, expression);
}

std::vector<XmlNode> XmlNode::selectNodes(const CString& expression) const {
  if (attribute_ || !node_) return {};
  return SelectAll(node_, expression);
}

bool XmlDocument::Refuse(XmlLoadError error) {
  doc_.reset();
  error_ = error;
  return false;
}

bool XmlDocument::Accept(const pugi::xml_parse_result& result) {
  if (result.status != pugi::status_ok) return Refuse(XmlLoadError::kNotWellFormed);
  int roots = 0;
  for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return Refuse(XmlLoadError::kDoctype);  // no DTD, so no entity expansion
    if (n.type() == pugi::node_element) ++roots;
  }
  if (roots != 1) return Refuse(XmlLoadError::kRootCount);
  error_ = XmlLoadError::kNone;
  return true;
}

bool XmlDocument::loadXML(const CString& text) {
  std::string utf8;
  if (!text::Utf16ToUtf8(text.str(), utf8)) return Refuse(XmlLoadError::kNotWellFormed);
  return Accept(doc_.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8));
}

bool XmlDocument::load(const std::string& path, size_t maxBytes) {
  std::string bytes;
  switch (ReadRegularFile(path, maxBytes, &bytes).outcome) {
    case FileOutcome::kDone:
      break;
    case FileOutcome::kNotRegular:
      return Refuse(XmlLoadError::kNotAFile);
    case FileOutcome::kTooLarge:
      return Refuse(XmlLoadError::kTooLarge);
    case FileOutcome::kFailed:
      return Refuse(XmlLoadError::kUnreadable);
  }
  // pugixml reads byte-order marks and UTF-16 and UTF-32 by their first bytes itself, but
  // takes any other declared encoding for UTF-8.
  const std::string declared = DeclaredEncoding(bytes);
  if (HasByteOrderMark(bytes) || declared.empty() || IsUnicodeName(declared)) {
    return Accept(doc_.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto));
  }
  std::string utf8;
  if (!code_page::Convert(bytes, declared, "UTF-8", &utf8)) return Refuse(XmlLoadError::kEncoding);
  return Accept(doc_.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8));
}

XmlNode XmlDocument::documentElement() const { return XmlNode(doc_.document_element()); }

XmlNode XmlDocument::selectSingleNode(const CString& expression) const {
  return XmlNode::SelectFirst(doc_, expression);
}

std::vector<XmlNode> XmlDocument::selectNodes(const CString& expression) const {
  return XmlNode::SelectAll(doc_, expression);
}

XmlNode XmlDocument::appendElement(const CString& name) {
  if (doc_.document_element()) _com_issue_error(E_FAIL);
  return XmlNode(doc_.append_child(name.ToUtf8().c_str()));
}

void XmlDocument::appendProcessingInstruction(const CString& target, const CString& data) {
  const bool declaration = target == u"xml";
  pugi::xml_node pi = doc_.append_child(declaration ? pugi::node_declaration : pugi::node_pi);
  pi.set_name(target.ToUtf8().c_str());
  if (declaration) {
    // pugixml keeps a declaration's pseudo-attributes as attributes.
    pugi::xml_document parsed;
    const std::string text = "<x " + data.ToUtf8() + "/>";
    if (parsed.load_string(text.c_str())) {
      for (auto a : parsed.document_element().attributes()) pi.append_attribute(a.name()).set_value(a.value());
    }
  } else {
    pi.set_value(data.ToUtf8().c_str());
  }
}

CString XmlDocument::xml() const {
  std::ostringstream out;
  doc_.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return CString::FromUtf8(out.str());
}

bool XmlDocument::save(const std::string& path) const {
  return doc_.save_file(path.c_str(), "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
}

namespace {

CString Escape(std::u16string_view value, bool quotes) {
  CString out;
  for (const char16_t c : value) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += quotes ? u"&quot;" : u"\""; break;
      case u'\'': out += quotes ? u"&apos;" : u"'"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

CString XmlEscapeAttribute(std::u16string_view value) { return Escape(value, true); }
CString XmlEscapeText(std::u16string_view value) { return Escape(value, false); }
