#include "database/url_host.h"

#include <algorithm>

#include "platform/text.h"

CString GetUrlHost(const CString& url) { return url.SpanExcluding(kUrlHostSeparators); }

CString FoldUrlHost(const CString& url) {
  CString folded = url;
  std::u16string& s = folded.str();
  const int end = url.FindOneOf(kUrlHostSeparators);
  std::transform(s.begin(), end < 0 ? s.end() : s.begin() + end, s.begin(), text::AsciiLower);
  return folded;
}
