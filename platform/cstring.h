// CString stands for ATL's wide CString: a value type over UTF-16 text with the operations
// the system uses. Positions and lengths count UTF-16 code units. Case mapping is ASCII-only,
// as ATL's is in the C locale.
#pragma once

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/format.h"

class CString {
 public:
  CString() = default;
  CString(const char16_t* s) : s_(s != nullptr ? s : u"") {}  // NOLINT: implicit like ATL
  CString(const char16_t* s, int length) : s_(s != nullptr ? std::u16string(s, length > 0 ? length : 0) : u"") {}
  CString(std::u16string s) : s_(std::move(s)) {}  // NOLINT
  CString(std::u16string_view s) : s_(s) {}        // NOLINT
  CString(char16_t c, int repeat) : s_(repeat > 0 ? repeat : 0, c) {}

  // UTF-8 at the edges; invalid sequences become U+FFFD.
  static CString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const char16_t* GetString() const { return s_.c_str(); }
  operator const char16_t*() const { return s_.c_str(); }  // NOLINT: implicit like ATL
  const std::u16string& str() const { return s_; }
  std::u16string& str() { return s_; }
  operator std::u16string_view() const { return s_; }  // NOLINT

  char16_t GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  void SetAt(int i, char16_t c) { s_.at(static_cast<size_t>(i)) = c; }
  char16_t operator[](int i) const { return GetAt(i); }

  CString& operator=(const char16_t* s) { s_ = s != nullptr ? s : u""; return *this; }
  CString& operator+=(const CString& o) { s_ += o.s_; return *this; }
  CString& operator+=(const char16_t* o) { if (o != nullptr) s_ += o; return *this; }
  CString& operator+=(char16_t c) { s_ += c; return *this; }
  CString& operator+=(std::u16string_view o) { s_ += o; return *this; }
  CString& operator+=(const std::u16string& o) { s_ += o; return *this; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char16_t* b) { CString r(a); r += b; return r; }
  friend CString operator+(const char16_t* a, const CString& b) { CString r(a); r += b; return r; }
  friend CString operator+(const CString& a, char16_t b) { CString r(a); r += b; return r; }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.s_ == (b != nullptr ? b : u""); }
  friend std::strong_ordering operator<=>(const CString& a, const CString& b) { return a.s_ <=> b.s_; }

  int Compare(const char16_t* other) const;
  int CompareNoCase(const char16_t* other) const;

  // -1 when not found.
  int Find(char16_t c, int start = 0) const;
  int Find(const char16_t* sub, int start = 0) const;
  int ReverseFind(char16_t c) const;
  int FindOneOf(const char16_t* chars) const;

  CString Left(int count) const;
  // Left that never ends inside a surrogate pair: one unit fewer when the last kept unit would
  // be the first half of a pair.
  CString LeftOnCharBoundary(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString SpanExcluding(const char16_t* chars) const;

  // Every occurrence, left to right; replaced text is not searched again. Returns the count.
  int Replace(const char16_t* oldText, const char16_t* newText);

  CString& MakeLower();

  // Next token after `start` delimited by any of `delims`; empty tokens are skipped.
  // `start` becomes -1 when no token is left.
  CString Tokenize(const char16_t* delims, int& start) const;

  template <typename... Args>
  void Format(std::u16string_view format, const Args&... args) {
    s_ = text::Format(format, args...);
  }
  template <typename... Args>
  void AppendFormat(std::u16string_view format, const Args&... args) {
    s_ += text::Format(format, args...);
  }

 private:
  std::u16string s_;
};

// UTF-8, for diagnostics and test output.
std::ostream& operator<<(std::ostream& os, const CString& s);
