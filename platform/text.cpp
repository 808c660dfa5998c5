/*
 * Converts between UTF-8 and UTF-16 one code point at a time: a decoder reads it and moves the
 * index on, and an appender writes it in the other form. The strict and the lossy conversions
 * share these helpers and differ only in what they do when a decoder refuses: the strict ones give
 * up, the lossy ones put in U+FFFD and go on. The decoders need an index inside the text, which
 * the callers' loop conditions ensure.
 */
#include "platform/text.h"

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; returns false on any malformed sequence.
bool DecodeUtf8(std::string_view in, size_t& i, char32_t& cp) {
  // On failure `i` stays where it was and `cp` may hold a partial value, so a caller that goes on
  // must set both.
  const auto b0 = static_cast<unsigned char>(in[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  size_t extra;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    // The smallest value that needs this length; anything below it is overlong. C0 AF decodes to
    // 0x2F, under 0x80, and is refused.
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  // The bytes left include the lead byte, so there must be more than `extra` of them before the
  // loop may read ahead.
  if (in.size() - i <= extra) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(in[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200, give
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point of UTF-16 at `i`; returns false on an unpaired surrogate.
bool DecodeUtf16(std::u16string_view in, size_t& i, char32_t& cp) {
  const char16_t u = in[i];
  if (u < 0xD800 || u > 0xDFFF) {
    cp = u;
    ++i;
    return true;
  }
  // Refuses a low surrogate that comes first, and a high one that ends the text.
  if (u >= 0xDC00 || i + 1 >= in.size()) return false;
  const char16_t low = in[i + 1];
  if (low < 0xDC00 || low > 0xDFFF) return false;
  cp = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00));
  i += 2;
  return true;
}

}  // namespace

bool Utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  std::u16string result;
  // Enough for any input: no UTF-8 sequence becomes more UTF-16 units than it has bytes.
  result.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) return false;
    AppendUtf16(result, cp);
  }
  out = std::move(result);
  return true;
}

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  std::string result;
  // Only a starting size, since one unit can take up to three bytes.
  result.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) return false;
    AppendUtf8(result, cp);
  }
  out = std::move(result);
  return true;
}

std::string ToUtf8Lossy(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf16(in, i, cp)) {
      cp = kReplacement;
      // Steps over the lone surrogate only, so the unit after it is decoded in its own right.
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string FromUtf8Lossy(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    char32_t cp;
    if (!DecodeUtf8(in, i, cp)) {
      cp = kReplacement;
      // One byte, not the whole broken sequence: a valid character right behind it survives, and a
      // truncated F0 9F 98 becomes three U+FFFD.
      ++i;
    }
    AppendUtf16(out, cp);
  }
  return out;
}

void AsciiLowerInPlace(std::u16string& s) {
  for (auto& c : s) c = AsciiLower(c);
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  // Folding maps unit to unit, so texts of different length can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

size_t Length(const char16_t* s) {
  size_t n = 0;
  // A null pointer counts as an empty text.
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

}  // namespace text
