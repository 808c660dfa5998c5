// Number texts and small text helpers. The number texts are part of the system's
// behaviour: ids and dates go into SQL texts, a hexadecimal version into a file name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

// Radix 10: signed decimal. Any other radix (2 to 36): the value as an unsigned 32-bit
// number, lower-case digits, no prefix and no leading zeros.
void IntToStr(CString& out, int32_t value, int radix);
void IntToDecimalStr(CString& out, int32_t value);
CString IntToDecimalStr(int32_t value);

// The value with `digits` significant digits, as the C runtime's _gcvt writes it: fixed
// notation while the decimal exponent e lies in [-1, digits - 1], with trailing zeros after
// the point dropped but the point kept ("45000." for 45000 with 12 digits); otherwise
// exponential notation ("1.5e+020").
void DoubleToStr(CString& out, double value, int digits);
CString DoubleToStr(double value, int digits);

// A number as the C runtime's atoi reads it: leading white space, an optional sign, then
// decimal digits up to the first other character; no digits read as 0, and a value beyond
// 32 bits saturates. Peers' numbers are read this way.
int32_t LeadingDecimalToInt(std::string_view text);
int32_t LeadingDecimalToInt(std::u16string_view text);

// Strict UTF-8 (length -1: up to a NUL); invalid input gives the empty text. The result
// ends at its first NUL.
void Utf8ToWide(const char* bytes, int length, CString& out);

// Cuts `text` at each character of `delimiters`. Empty tokens count, a trailing delimiter
// adds none, and a last token enclosed in double quotes as a whole loses them.
std::vector<CString> SplitString(const CString& text, const CString& delimiters);
