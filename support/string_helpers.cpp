/*
 * Converts between numbers and text, decodes UTF-8 and splits strings, with fixed rules for edge
 * cases. The variants that return a string wrap those that fill an output argument, and both
 * widths of the integer reader share one template. Bad input gives an empty text, zero or a
 * clamped number instead of an error.
 */
#include "support/string_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"

void IntToStr(CString& out, int32_t value, int radix) {
  if (radix == 10) {
    out = text::FromAscii(std::to_string(value));
    return;
  }
  if (radix < 2 || radix > 36) {
    out.Empty();
    return;
  }
  // Going through unsigned gives negative values their two's complement digits: -1 in radix 16
  // becomes "ffffffff".
  auto v = static_cast<uint32_t>(value);
  std::u16string digits;
  // The body runs at least once, so 0 is written as "0". Digits come out lowest first and are
  // therefore inserted at the front.
  do {
    const uint32_t d = v % static_cast<uint32_t>(radix);
    digits.insert(digits.begin(), static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10));
    v /= static_cast<uint32_t>(radix);
  } while (v != 0);
  out = CString(std::move(digits));
}

void IntToDecimalStr(CString& out, int32_t value) { IntToStr(out, value, 10); }

CString IntToDecimalStr(int32_t value) {
  CString s;
  IntToStr(s, value, 10);
  return s;
}

void DoubleToStr(CString& out, double value, int digits) {
  // Keeps the precision `digits - 1` from going negative, which printf would take as no precision
  // given.
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  if (!std::isfinite(value)) {
    out = text::FromAscii(std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf");
    return;
  }
  // The exponent after rounding to `digits` significant digits (9.9999 may become 10.0).
  char sci[64];
  // Formatting first lets rounding settle the exponent: 99999.99999999 with 5 digits gives
  // "1.0000e+05", so the exponent is 5, not 4, and the exponential branch is taken.
  std::snprintf(sci, sizeof sci, "%.*e", digits - 1, value);
  const char* e = std::strchr(sci, 'e');
  const int exponent = value == 0.0 ? 0 : std::atoi(e + 1);
  std::string s;
  if (exponent >= -1 && exponent <= digits - 1) {
    // For 45000.25 with 12 digits the exponent is 4, which leaves 7 decimals: "45000.2500000",
    // then "45000.25".
    const int decimals = digits - (exponent + 1);
    char fixed[400];
    std::snprintf(fixed, sizeof fixed, "%.*f", decimals, value);
    s = fixed;
    // Without decimals there is no point to stop the stripping, and 12340 with 5 digits would
    // shrink to "1234".
    if (decimals > 0) {
      while (s.back() == '0') s.pop_back();  // the point itself stays
    }
  } else {
    std::string mantissa(sci, static_cast<size_t>(e - sci));
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
    }
    char exp[16];
    // The exponent is written with at least three digits, so it is rebuilt here instead of taken
    // from `sci`.
    std::snprintf(exp, sizeof exp, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    s = mantissa + exp;
  }
  out = text::FromAscii(s);
}

CString DoubleToStr(double value, int digits) {
  CString s;
  DoubleToStr(s, value, digits);
  return s;
}

namespace {

template <typename Char>
int32_t ReadLeadingDecimal(std::basic_string_view<Char> text) {
  size_t i = 0;
  auto blank = [](Char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // One above INT32_MAX, so that INT32_MIN can still be reached after negation.
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamping at each digit keeps the next multiplication by ten inside 64 bits, however long the
    // digit run is.
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

}  // namespace

int32_t LeadingDecimalToInt(std::string_view text) { return ReadLeadingDecimal(text); }
int32_t LeadingDecimalToInt(std::u16string_view text) { return ReadLeadingDecimal(text); }

void Utf8ToWide(const char* bytes, int length, CString& out) {
  // Cleared first, so every early return leaves an empty text and not the caller's old one.
  out.Empty();
  if (bytes == nullptr) return;
  const size_t n = length < 0 ? std::strlen(bytes) : static_cast<size_t>(length);
  std::u16string wide;
  if (n == 0 || !text::Utf8ToUtf16(std::string_view(bytes, n), wide)) return;
  const size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  out = CString(std::move(wide));
}

std::vector<CString> SplitString(const CString& text, const CString& delimiters) {
  std::vector<CString> tokens;
  const std::u16string_view s = text.str();
  size_t p = 0;
  // A delimiter at the very end moves `p` to the size and ends the loop: "a&&b&" yields "a", ""
  // and "b", with no fourth token.
  while (p < s.size()) {
    const size_t q = s.find_first_of(delimiters.str(), p);
    if (q == std::u16string_view::npos) {
      std::u16string_view last = s.substr(p);
      if (last.front() == u'"' && last.back() == u'"') {
        last.remove_suffix(1);
        if (!last.empty()) last.remove_prefix(1);  // a lone quote becomes the empty token
      }
      tokens.emplace_back(last);
      break;
    }
    tokens.emplace_back(s.substr(p, q - p));
    p = q + 1;
  }
  return tokens;
}
