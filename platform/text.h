// The system's wide text is UTF-16 in char16_t (wchar_t is 32 bits on Linux). UTF-8 appears
// only at the edges: files, the wire and the terminal.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Strict decoding: overlong forms, surrogate code points, values above U+10FFFF and
// truncated sequences fail, and `out` is left empty.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
// Strict encoding: an unpaired surrogate fails, and `out` is left empty.
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// For the terminal and log output: never fails; undecodable units become U+FFFD.
std::string ToUtf8Lossy(std::u16string_view in);
std::u16string FromUtf8Lossy(std::string_view in);

// ASCII-only case mapping, as the C locale maps wide text.
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
void AsciiLowerInPlace(std::u16string& s);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

// Length of a NUL-terminated UTF-16 text.
size_t Length(const char16_t* s);

// Widens ASCII text (numbers, SIDs) unit by unit.
inline std::u16string FromAscii(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace text
