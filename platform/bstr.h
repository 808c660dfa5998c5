// BSTR with the OLE Automation layout: a 32-bit byte length stored just before the UTF-16
// text, and a NUL after it. A null BSTR is the empty string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/win_types.h"

using BSTR = char16_t*;

BSTR SysAllocString(const char16_t* s);
// `length` characters from `s` (or uninitialised text when `s` is null), plus a NUL.
BSTR SysAllocStringLen(const char16_t* s, UINT length);
// `bytes` bytes from `s` (or uninitialised), plus a NUL; the text may have an odd length.
BSTR SysAllocStringByteLen(const char* s, UINT bytes);
// Replaces *bstr with a copy of `s`; returns FALSE when out of memory (and keeps *bstr).
BOOL SysReAllocString(BSTR* bstr, const char16_t* s);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// A copy of the text of a BSTR that stays the caller's; null is the empty text.
inline CString BstrText(BSTR s) {
  return CString(s != nullptr ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view());
}
// The same up to its first NUL, as a caller that takes the BSTR for a C string reads it.
inline CString BstrTextToNul(BSTR s) {
  const std::u16string_view text = s != nullptr ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view();
  return CString(text.substr(0, text.find(u'\0')));
}

// Owner of one BSTR, after ATL's CComBSTR: frees it on destruction.
class CComBSTR {
 public:
  CComBSTR() = default;
  explicit CComBSTR(const char16_t* s) : m_str(SysAllocString(s)) {}
  explicit CComBSTR(std::u16string_view s) : m_str(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(o.Detach()) {}
  CComBSTR& operator=(const CComBSTR& o);
  CComBSTR& operator=(CComBSTR&& o) noexcept;
  ~CComBSTR() { SysFreeString(m_str); }

  UINT Length() const { return SysStringLen(m_str); }
  std::u16string_view view() const { return m_str != nullptr ? std::u16string_view(m_str, Length()) : std::u16string_view(); }
  BSTR Copy() const { return m_str != nullptr ? SysAllocStringLen(m_str, Length()) : nullptr; }
  BSTR Detach() {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Attach(BSTR s) {
    SysFreeString(m_str);
    m_str = s;
  }
  void Empty() { Attach(nullptr); }
  BSTR* operator&() { return &m_str; }  // NOLINT: like ATL, for out parameters
  operator BSTR() const { return m_str; }  // NOLINT

  BSTR m_str = nullptr;
};
