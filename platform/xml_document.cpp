#include "platform/xml_document.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <sstream>
#include <string_view>

#include "platform/code_page.h"
#include "platform/com_error.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype;
// The second reading that finds what pugixml lets through: references left as written, text
// outside the root element kept (as a child of the document), comments and processing
// instructions kept, so that their characters are seen too.
constexpr unsigned kRawOptions =
    pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration | pugi::parse_fragment;

// The Unicode form wider than UTF-8 that a document's first bytes show (a byte-order mark,
// or the "<" it begins with, as XML 1.0 guesses encodings); null for any other.
const char* WideUnicodeForm(const std::string& b) {
  const auto starts = [&](std::string_view mark) { return b.compare(0, mark.size(), mark) == 0; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\x00\x00\x00<"sv)) return "UTF-32BE";
  if (starts("\xFF\xFE\x00\x00"sv) || starts("<\x00\x00\x00"sv)) return "UTF-32LE";
  if (starts("\xFE\xFF"sv) || starts("\x00<"sv)) return "UTF-16BE";
  if (starts("\xFF\xFE"sv) || starts("<\x00"sv)) return "UTF-16LE";
  return nullptr;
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

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether UTF-8 text is UTF-8 of characters XML 1.0 allows.
bool IsXmlCharacters(std::string_view s) {
  const auto plain = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x80) || c == '\t' || c == '\n' || c == '\r';
  };
  if (std::all_of(s.begin(), s.end(), plain)) return true;
  std::u16string wide;
  return text::Utf8ToUtf16(s, wide) && IsXmlText(wide);
}

// The value of a digit of a character reference; -1 for none.
int DigitValue(char d, bool hex) {
  if (d >= '0' && d <= '9') return d - '0';
  if (hex && d >= 'a' && d <= 'f') return d - 'a' + 10;
  if (hex && d >= 'A' && d <= 'F') return d - 'A' + 10;
  return -1;
}

// Text as written between tags or quotes: every "&" begins one of the five entities or a
// reference to a character XML allows, and a "<" is never there.
bool AreReferencesWellFormed(std::string_view s) {
  if (s.find('<') != std::string_view::npos) return false;
  for (size_t at = s.find('&'); at != std::string_view::npos; at = s.find('&', at)) {
    const size_t end = s.find(';', at);
    if (end == std::string_view::npos) return false;
    const std::string_view name = s.substr(at + 1, end - at - 1);
    at = end + 1;
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") continue;
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    char32_t c = 0;
    for (const char d : digits) {
      const int value = DigitValue(d, hex);
      if (value < 0) return false;
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(value);
      if (c > 0x10FFFF) return false;
    }
    if (!IsXmlChar(c)) return false;
  }
  return true;
}

// "1." and digits: the versions of XML 1.0.
bool IsVersion1(std::string_view version) {
  return version.size() > 2 && version.starts_with("1.") &&
         std::all_of(version.begin() + 2, version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "xml" in any case: the target of the declaration, which no other instruction may take.
bool IsReservedTarget(std::string_view target) {
  return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
}

// What XML 1.0 asks of a document that pugixml does not check, on its raw reading.
class WellFormedness : public pugi::xml_tree_walker {
 public:
  // `textDeclares`: whether the text begins with "<?xml", the one place a declaration stands.
  explicit WellFormedness(bool textDeclares) : textDeclares_(textDeclares) {}

  bool for_each(pugi::xml_node& node) override {
    ok_ = Check(node);
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  bool Check(const pugi::xml_node& node) {
    const std::string_view value = node.value();
    switch (node.type()) {
      case pugi::node_pcdata:
        // Text beside the root element, and "]]>", which only ends a CDATA section.
        return depth() > 0 && IsXmlCharacters(value) && AreReferencesWellFormed(value) &&
               value.find("]]>") == std::string_view::npos;
      case pugi::node_element:
        return IsXmlCharacters(node.name()) && AreAttributesWellFormed(node);
      case pugi::node_comment:
        return IsXmlCharacters(value) && value.find("--") == std::string_view::npos &&
               (value.empty() || value.back() != '-');
      case pugi::node_declaration:
        return textDeclares_ && node == node.root().first_child() && IsVersion1(node.attribute("version").value());
      case pugi::node_pi:
        return !IsReservedTarget(node.name()) && IsXmlCharacters(node.name()) && IsXmlCharacters(value);
      case pugi::node_cdata:
        return IsXmlCharacters(value);
      default:
        return true;
    }
  }

  // Each name once, and values as AreReferencesWellFormed asks.
  bool AreAttributesWellFormed(const pugi::xml_node& element) {
    names_.clear();
    for (const pugi::xml_attribute& a : element.attributes()) {
      const std::string_view value = a.value();
      if (!IsXmlCharacters(a.name()) || !IsXmlCharacters(value) || !AreReferencesWellFormed(value)) return false;
      names_.emplace_back(a.name());
    }
    std::sort(names_.begin(), names_.end());
    return std::adjacent_find(names_.begin(), names_.end()) == names_.end();
  }

  const bool textDeclares_;
  std::vector<std::string_view> names_;
  bool ok_ = true;
};

// Whether the text is well-formed XML 1.0 in what pugixml does not check itself.
bool IsWellFormed(std::string_view utf8) {
  pugi::xml_document raw;
  if (raw.load_buffer(utf8.data(), utf8.size(), kRawOptions, pugi::encoding_utf8).status != pugi::status_ok) {
    return false;
  }
  WellFormedness check(utf8.starts_with("<?xml"));
  raw.traverse(check);
  return check.ok();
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

bool XmlDocument::Parse(const char* utf8, size_t size) {
  const std::string_view text(utf8, size);
  if (text.find('\0') != std::string_view::npos ||
      doc_.load_buffer(utf8, size, kParseOptions, pugi::encoding_utf8).status != pugi::status_ok) {
    return Refuse(XmlLoadError::kNotWellFormed);
  }
  int roots = 0;
  for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return Refuse(XmlLoadError::kDoctype);  // no DTD, so no entity expansion
    if (n.type() == pugi::node_element) ++roots;
  }
  if (roots != 1) return Refuse(XmlLoadError::kRootCount);
  if (!IsWellFormed(text)) return Refuse(XmlLoadError::kNotWellFormed);
  error_ = XmlLoadError::kNone;
  return true;
}

bool XmlDocument::loadXML(const CString& text) {
  std::string utf8;
  if (!text::Utf16ToUtf8(text.str(), utf8)) return Refuse(XmlLoadError::kNotWellFormed);
  return Parse(utf8.data(), utf8.size());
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
  // Every document is read as UTF-8, so that a NUL in it is seen: pugixml would end the
  // text there.
  std::string utf8;
  const std::string declared = DeclaredEncoding(bytes);
  if (const char* wide = WideUnicodeForm(bytes)) {
    if (!code_page::Convert(bytes, wide, "UTF-8", &utf8)) return Refuse(XmlLoadError::kEncoding);
  } else if (declared.empty() || IsUnicodeName(declared)) {
    utf8 = std::move(bytes);
  } else if (!code_page::Convert(bytes, declared, "UTF-8", &utf8)) {
    return Refuse(XmlLoadError::kEncoding);
  }
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);
  return Parse(utf8.data(), utf8.size());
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

// The UTF-16 units of the character at `at` when XML 1.0 allows it (two for a pair of
// surrogates), else 0.
size_t XmlCharUnits(std::u16string_view text, size_t at) {
  const char16_t c = text[at];
  if (c >= 0xD800 && c <= 0xDBFF) {
    return at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF ? 2 : 0;
  }
  return IsXmlChar(c) ? 1 : 0;  // a lone low surrogate is none
}

}  // namespace

bool IsXmlText(std::u16string_view text) {
  for (size_t at = 0, units = 0; at < text.size(); at += units) {
    units = XmlCharUnits(text, at);
    if (units == 0) return false;
  }
  return true;
}

CString WithoutNonXmlCharacters(std::u16string_view text) {
  std::u16string kept;
  kept.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t units = XmlCharUnits(text, at);
    if (units != 0) kept += text.substr(at, units);
    at += std::max<size_t>(units, 1);
  }
  return CString(std::move(kept));
}

CString XmlEscapeAttribute(std::u16string_view value) { return Escape(value, true); }
CString XmlEscapeText(std::u16string_view value) { return Escape(value, false); }
