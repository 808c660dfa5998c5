/*
 * Carries out the CString operations over one UTF-16 string and leaves ASCII case folding and
 * UTF-8 conversion to the text helpers. Searches give int positions, -1 for no match, and the
 * substring functions clamp their arguments instead of failing. A null text argument counts as
 * empty, except as the substring to find, where the answer is -1. FindOneOf also decides where
 * SpanExcluding cuts.
 */
#include "platform/cstring.h"

#include <algorithm>
#include <ostream>

#include "platform/text.h"

namespace {

// Zero ends the set, so a zero unit inside the text is never a member; a null set has no members.
bool Contains(const char16_t* set, char16_t c) {
  for (const char16_t* p = set; p != nullptr && *p != 0; ++p) {
    if (*p == c) return true;
  }
  return false;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

CString CString::FromUtf8(std::string_view utf8) { return CString(text::FromUtf8Lossy(utf8)); }

std::string CString::ToUtf8() const { return text::ToUtf8Lossy(s_); }

int CString::Compare(const char16_t* other) const { return Sign(s_.compare(other != nullptr ? other : u"")); }

int CString::CompareNoCase(const char16_t* other) const {
  std::u16string a = s_, b = other != nullptr ? other : u"";
  text::AsciiLowerInPlace(a);
  text::AsciiLowerInPlace(b);
  return Sign(a.compare(b));
}

int CString::Find(char16_t c, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const size_t p = s_.find(c, static_cast<size_t>(start));
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

// An empty `sub` is found at `start` itself, even when that is the end of the text.
int CString::Find(const char16_t* sub, int start) const {
  if (sub == nullptr || start < 0 || start > GetLength()) return -1;
  const size_t p = s_.find(sub, static_cast<size_t>(start));
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char16_t c) const {
  const size_t p = s_.rfind(c);
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char16_t* chars) const {
  // A set of ASCII characters (the usual one) is looked up in a table of bits.
  uint64_t bits[2] = {0, 0};
  bool ascii = true;
  for (const char16_t* p = chars; p != nullptr && *p != 0; ++p) {
    if (*p >= 128) ascii = false;
    else bits[*p / 64] |= uint64_t{1} << (*p % 64);
  }
  for (size_t i = 0; i < s_.size(); ++i) {
    const char16_t c = s_[i];
    // The c < 128 test has to come before the lookup: U+012F would index bits[4], past the two
    // words of the table.
    if (ascii ? c < 128 && (bits[c / 64] >> (c % 64) & 1) != 0 : Contains(chars, c)) return static_cast<int>(i);
  }
  return -1;
}

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(s_.substr(0, static_cast<size_t>(count)));
}

CString CString::LeftOnCharBoundary(int count) const {
  count = std::clamp(count, 0, GetLength());
  if (count > 0 && count < GetLength()) {
    // With "ab" and a surrogate pair, count 3 ends on the high half and drops to 2. A cut at the
    // full length is left alone, since it divides nothing.
    const char16_t last = s_[static_cast<size_t>(count) - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --count;
  }
  return CString(s_.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(s_.substr(s_.size() - static_cast<size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  // For 15 units, Mid(20) clamps first to 15 and count to 0, so substr gets a valid position and
  // does not throw.
  count = std::clamp(count, 0, GetLength() - first);
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::SpanExcluding(const char16_t* chars) const {
  const int p = FindOneOf(chars);
  return p < 0 ? *this : Left(p);
}

int CString::Replace(const char16_t* oldText, const char16_t* newText) {
  const std::u16string_view from = oldText != nullptr ? oldText : u"";
  const std::u16string_view to = newText != nullptr ? newText : u"";
  if (from.empty()) return 0;
  std::u16string out;
  int count = 0;
  size_t pos = 0;
  // s_ stays unchanged until the end, so arguments that point into this string's own buffer remain
  // valid. The check for an empty `from` above ensures that pos advances.
  for (size_t hit; (hit = s_.find(from, pos)) != std::u16string::npos; pos = hit + from.size()) {
    out.append(s_, pos, hit - pos);
    out.append(to);
    ++count;
  }
  if (count == 0) return 0;
  out.append(s_, pos, std::u16string::npos);
  s_ = std::move(out);
  return count;
}

CString& CString::MakeLower() {
  text::AsciiLowerInPlace(s_);
  return *this;
}

CString CString::Tokenize(const char16_t* delims, int& start) const {
  if (start < 0) return CString();
  size_t i = static_cast<size_t>(start);
  while (i < s_.size() && Contains(delims, s_[i])) ++i;
  if (i >= s_.size()) {
    start = -1;
    return CString();
  }
  size_t j = i;
  while (j < s_.size() && !Contains(delims, s_[j])) ++j;
  // From 0, ";a;;b;" gives "a" and start 3, one past the delimiter. A token that reaches the end
  // leaves start at the length, and the next call turns it into -1.
  start = static_cast<int>(j < s_.size() ? j + 1 : j);
  return CString(s_.substr(i, j - i));
}

std::ostream& operator<<(std::ostream& os, const CString& s) { return os << s.ToUtf8(); }
