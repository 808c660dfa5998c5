#include "filter/url_host.h"

#include <arpa/inet.h>

#include "categoryclient/dns_client.h"

bool IsIpv4Literal(const CString& host) {
  if (host.IsEmpty()) return false;
  for (const char16_t c : host.str()) {
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  }
  return true;
}

CString DecisionHost(const CString& url) {
  CString host = GetUrlHost(url);
  if (!IsIpv4Literal(host)) return host;
  // The classic rules of inet_addr: one to four parts, decimal or octal.
  const in_addr_t address = inet_addr(host.ToUtf8().c_str());
  return IpToReverseDnsName(address);
}
