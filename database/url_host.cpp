#include "database/url_host.h"

#include "database/host_fold.h"

CString GetUrlHost(const CString& url) { return url.SpanExcluding(kUrlHostSeparators); }

CString FoldUrlHost(const CString& url) {
  const int found = url.FindOneOf(kUrlHostSeparators);
  const size_t end = found < 0 ? url.str().size() : static_cast<size_t>(found);
  CString folded = url;
  folded.str().replace(0, end, FoldHost(std::u16string_view(url.str()).substr(0, end)));
  return folded;
}
