#include "platform/xml_document.h"

#include <new>
#include <sstream>

#include "platform/com_error.h"
#include "platform/text.h"

namespace {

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

bool XmlDocument::Accept(const pugi::xml_parse_result& result) {
  bool ok = result.status == pugi::status_ok;
  int roots = 0;
  for (pugi::xml_node n = doc_.first_child(); ok && n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) ok = false;  // no DTD, so no entity expansion either
    if (n.type() == pugi::node_element) ++roots;
  }
  if (ok && roots == 1) return true;
  doc_.reset();
  return false;
}

bool XmlDocument::loadXML(const CString& text) {
  std::string utf8;
  if (!text::Utf16ToUtf8(text.str(), utf8)) {
    doc_.reset();
    return false;
  }
  return Accept(doc_.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_doctype,
                                 pugi::encoding_utf8));
}

bool XmlDocument::load(const std::string& path) {
  return Accept(doc_.load_file(path.c_str(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto));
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
