#include "database/host_fold.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/text.h"

namespace {

// Longer labels are no DNS labels in any script: their text is kept as it is.
constexpr size_t kMaxIdnLabelChars = 255;

bool IsAscii(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
}

void AppendAsciiFolded(std::u16string& out, std::u16string_view s) {
  const size_t at = out.size();
  out.append(s);
  std::transform(out.begin() + static_cast<ptrdiff_t>(at), out.end(), out.begin() + static_cast<ptrdiff_t>(at),
                 text::AsciiLower);
}

// Letters, digits, "-", "_" and label dots: IDNA may map other text to ":", "/", "@", "*" or
// white space (fullwidth forms), which would split the address or the pattern differently
// when it is read again.
bool IsHostAscii(const char* ascii) {
  for (const char* p = ascii; *p != 0; ++p) {
    const char c = *p;
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// The label's IDNA ASCII form, or its text (ASCII folded) when IDNA refuses it or maps it to
// more than a host's characters.
void AppendIdnaLabel(std::u16string& out, std::u16string_view label) {
  std::string utf8;
  // A NUL would end the text that IDNA reads, and the rest of the label with it.
  if (label.size() <= kMaxIdnLabelChars && label.find(u'\0') == std::u16string_view::npos &&
      text::Utf16ToUtf8(label, utf8)) {
    char* ascii = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), reinterpret_cast<uint8_t**>(&ascii),
                                  IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, decltype(&std::free)> owned(ascii, &std::free);
    if (rc == IDN2_OK && ascii != nullptr && IsHostAscii(ascii)) {
      for (const char* p = ascii; *p != 0; ++p) out += text::AsciiLower(static_cast<char16_t>(*p));
      return;
    }
  }
  AppendAsciiFolded(out, label);
}

void AppendFoldedLabel(std::u16string& out, std::u16string_view label) {
  if (IsAscii(label)) {
    AppendAsciiFolded(out, label);
    return;
  }
  // The name between a pattern's stars, and before a port.
  size_t first = label.find_first_not_of(u'*');
  if (first == std::u16string_view::npos) first = label.size();
  size_t end = label.find(u':', first);
  if (end == std::u16string_view::npos) end = label.size();
  while (end > first && label[end - 1] == u'*') --end;
  out += label.substr(0, first);
  AppendIdnaLabel(out, label.substr(first, end - first));
  AppendAsciiFolded(out, label.substr(end));
}

}  // namespace

void AppendFoldedHost(std::u16string& out, std::u16string_view host) {
  if (IsAscii(host)) {
    AppendAsciiFolded(out, host);
    return;
  }
  for (size_t start = 0;;) {
    const size_t dot = host.find(u'.', start);
    AppendFoldedLabel(out, host.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos : dot - start));
    if (dot == std::u16string_view::npos) break;
    out += u'.';
    start = dot + 1;
  }
}

std::u16string FoldHost(std::u16string_view host) {
  std::u16string out;
  out.reserve(host.size());
  AppendFoldedHost(out, host);
  return out;
}
