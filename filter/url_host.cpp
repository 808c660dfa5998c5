#include "filter/url_host.h"

#include <arpa/inet.h>

#include "categoryclient/dns_client.h"

CString GetUrlHost(const CString& url) {
  const int end = url.FindOneOf(kUrlHostSeparators);
  return end < 0 ? url : url.Left(end);
}

CString FoldUrlHost(const CString& url) {
  CString folded = url;
  const int end = url.FindOneOf(kUrlHostSeparators);
  const int n = end < 0 ? url.GetLength() : end;
  for (int i = 0; i < n; ++i) {
    const char16_t c = folded.GetAt(i);
    if (c >= u'A' && c <= u'Z') folded.SetAt(i, static_cast<char16_t>(c + 32));
  }
  return folded;
}

bool IsIpv4Literal(const CString& host) {
  if (host.IsEmpty()) return false;
  for (const char16_t c : host.str()) {
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  }
  return true;
}

CString DecisionHost(const CString& url) {
  CString host = GetUrlHost(FoldUrlHost(url));
  if (!IsIpv4Literal(host)) return host;
  // The classic rules of inet_addr: one to four parts, decimal or octal.
  const in_addr_t address = inet_addr(host.ToUtf8().c_str());
  return IpToReverseDnsName(address);
}
