/*
 * Allocates each string as one malloc block and hands out a pointer 4 bytes in, just past the
 * length header. Allocation goes through AllocBytes, while freeing and measuring step back over
 * the header with Block, so they accept only null or a pointer made here.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr size_t kHeader = sizeof(uint32_t);

BSTR AllocBytes(const void* data, size_t bytes) {
  // Keeps the length within the 32-bit header, with room for the header and terminator.
  if (bytes > std::numeric_limits<uint32_t>::max() - kHeader - sizeof(char16_t)) return nullptr;
  // The header keeps the text aligned for char16_t; two NUL bytes follow even an odd length.
  auto* block = static_cast<uint8_t*>(std::malloc(kHeader + bytes + sizeof(char16_t) + 1));
  if (block == nullptr) return nullptr;
  const auto length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, kHeader);
  if (data != nullptr) std::memcpy(block + kHeader, data, bytes);
  // Three zeros serve odd lengths: after 3 bytes of text, the next whole char16_t is bytes 4 and
  // 5, so bytes 3 to 5 are cleared.
  std::memset(block + kHeader + bytes, 0, sizeof(char16_t) + 1);
  return reinterpret_cast<BSTR>(block + kHeader);
}

uint8_t* Block(BSTR s) { return reinterpret_cast<uint8_t*>(s) - kHeader; }

}  // namespace

BSTR SysAllocString(const char16_t* s) {
  if (s == nullptr) return nullptr;
  size_t n = 0;
  while (s[n] != 0) ++n;
  return AllocBytes(s, n * sizeof(char16_t));
}

BSTR SysAllocStringLen(const char16_t* s, UINT length) { return AllocBytes(s, size_t{length} * sizeof(char16_t)); }

BSTR SysAllocStringByteLen(const char* s, UINT bytes) { return AllocBytes(s, bytes); }

BOOL SysReAllocString(BSTR* bstr, const char16_t* s) {
  if (bstr == nullptr) return FALSE;
  // Copying before freeing lets s point into the old *bstr. A null s succeeds and leaves *bstr
  // null.
  BSTR copy = SysAllocString(s);
  if (copy == nullptr && s != nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = copy;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(Block(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t length;
  std::memcpy(&length, Block(bstr), kHeader);
  return length;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(char16_t); }

CComBSTR& CComBSTR::operator=(const CComBSTR& o) {
  // Needs std::addressof because the class's own operator& yields the address of m_str.
  if (this != std::addressof(o)) Attach(o.Copy());
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& o) noexcept {
  if (this != std::addressof(o)) Attach(o.Detach());
  return *this;
}
