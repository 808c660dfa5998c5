/*
 * Converts GUIDs to and from the braced registry text, makes random ones, and supplies the task
 * memory calls as malloc and free. The COM-shaped functions are thin layers over
 * GuidToRegistryString and GuidFromRegistryString, and differ in how they report failure.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>

std::u16string GuidToRegistryString(const GUID& g) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string s;
  s.reserve(38);
  // Writes the highest digit first and keeps leading zeros, so 0x1C with four digits gives 001C.
  auto put = [&](uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(kHex[(v >> (4 * i)) & 0xF]);
  };
  s.push_back(u'{');
  put(g.Data1, 8);
  s.push_back(u'-');
  put(g.Data2, 4);
  s.push_back(u'-');
  put(g.Data3, 4);
  s.push_back(u'-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back(u'-');
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  s.push_back(u'}');
  return s;
}

bool GuidFromRegistryString(std::u16string_view t, GUID* out) {
  if (out == nullptr || t.size() != 38 || t.front() != u'{' || t.back() != u'}') return false;
  char narrow[37];
  for (size_t i = 0; i < 36; ++i) {
    const char16_t c = t[i + 1];
    if (c > 0x7F) return false;
    narrow[i] = static_cast<char>(c);
  }
  narrow[36] = 0;
  // Every position is checked before MakeGuid sees the text, because MakeGuid throws on a
  // misplaced dash or a bad digit, and this function must return false instead. `out` is untouched
  // on failure.
  for (int i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (narrow[i] == '-')) return false;
    if (!dash && guid_detail::Hex(narrow[i]) < 0) return false;
  }
  *out = MakeGuid(narrow);
  return true;
}

int StringFromGUID2(REFGUID guid, char16_t* buffer, int capacity) {
  // 39 is the 38 characters of the text plus the NUL.
  if (buffer == nullptr || capacity < 39) return 0;
  const std::u16string s = GuidToRegistryString(guid);
  std::memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return 39;
}

HRESULT IIDFromString(const char16_t* text, IID* out) {
  if (out == nullptr) return E_INVALIDARG;
  // A null text is not an error: it gives GUID_NULL.
  if (text == nullptr) {
    *out = GUID_NULL;
    return S_OK;
  }
  return GuidFromRegistryString(text, out) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *out = GUID_NULL;
    return S_OK;
  }
  return GuidFromRegistryString(text, out) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT StringFromIID(REFIID iid, char16_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc(39 * sizeof(char16_t)));
  if (p == nullptr) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  StringFromGUID2(iid, p, 39);
  *out = p;
  return S_OK;
}

// Asks for at least one byte, since malloc(0) may return null and look like a failure.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(void* p) { std::free(p); }

HRESULT CoCreateGuid(GUID* out) {
  if (out == nullptr) return E_POINTER;
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on until all 16 are there.
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  // Only the upper four bits are replaced: 0xAB becomes 0x4B. Byte 6 is the high byte of Data3
  // below, so the version shows as the first digit of the third group.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  out->Data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  out->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(out->Data4, b + 8, 8);
  return S_OK;
}
