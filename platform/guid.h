// GUID, IID and CLSID as COM lays them out, with the registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hexadecimal, 38 characters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/hresult.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};

namespace guid_detail {
constexpr int Hex(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr uint64_t Field(const char* s, int from, int digits) {
  uint64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int h = Hex(s[from + i]);
    if (h < 0) throw "bad hexadecimal digit in GUID literal";
    v = v * 16 + static_cast<uint64_t>(h);
  }
  return v;
}
}  // namespace guid_detail

// A GUID from its 36-character text without braces, checked at compile time:
// constexpr GUID kId = MakeGuid("0c733a7c-2a1c-11ce-ade5-00aa0044773d");
constexpr GUID MakeGuid(const char (&s)[37]) {
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "GUID literal needs 8-4-4-4-12 groups";
  GUID g{};
  g.Data1 = static_cast<uint32_t>(guid_detail::Field(s, 0, 8));
  g.Data2 = static_cast<uint16_t>(guid_detail::Field(s, 9, 4));
  g.Data3 = static_cast<uint16_t>(guid_detail::Field(s, 14, 4));
  g.Data4[0] = static_cast<uint8_t>(guid_detail::Field(s, 19, 2));
  g.Data4[1] = static_cast<uint8_t>(guid_detail::Field(s, 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(guid_detail::Field(s, 24 + 2 * i, 2));
  return g;
}

// The registry form with braces, upper case.
std::u16string GuidToRegistryString(const GUID& g);
// Parses the registry form (braces required, either case); false on anything else.
bool GuidFromRegistryString(std::u16string_view text, GUID* out);

// COM's shapes of the same: StringFromGUID2 writes at most `capacity` characters including
// the NUL and returns that count, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, char16_t* buffer, int capacity);
HRESULT IIDFromString(const char16_t* text, IID* out);
HRESULT CLSIDFromString(const char16_t* text, CLSID* out);
// Allocates the text with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
HRESULT StringFromIID(REFIID iid, char16_t** out);

void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* out);

inline constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
