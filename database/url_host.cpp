/*
 * Turns a URL or host into the forms the database looks up: the bare host, the reverse DNS name of
 * an IPv4 address, and the host with its parent domains as a quoted, encrypted list.
 */
#include "database/url_host.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "database/sql_values.h"

CString GetUrlHost(const CString& url) { return url.SpanExcluding(kUrlHostSeparators); }

bool IsIpv4Literal(std::u16string_view host) {
  if (host.empty()) return false;
  for (const char16_t c : host) {
    if (c != u'.' && (c < u'0' || c > u'9')) return false;
  }
  return true;
}

CString IpToReverseDnsName(uint32_t addressNetworkOrder) {
  uint8_t b[4];
  std::memcpy(b, &addressNetworkOrder, 4);
  CString name;
  name.Format(u"%u.%u.%u.%u.IN-ADDR.ARPA", b[3], b[2], b[1], b[0]);
  return name;
}

CString Ipv4LiteralReverseName(std::u16string_view literal) {
  const std::string ascii(literal.begin(), literal.end());  // digits and dots only
  return IpToReverseDnsName(inet_addr(ascii.c_str()));
}

std::vector<CString> HostAndParents(const CString& host) {
  const std::u16string_view h(host.str());
  // Where each kept parent starts, farthest first: found from the end, so that a host of
  // many labels costs no more than its length.
  std::vector<size_t> starts;
  // Starting before the last character keeps a trailing dot from giving an empty parent. For a.b.c
  // the starts are 4 and 2, and the reversed walk below lists a.b.c, b.c, c.
  for (size_t p = h.size() >= 2 ? h.rfind(u'.', h.size() - 2) : h.npos;
       p != h.npos && starts.size() < kMaxHostListEntries - 1; p = p == 0 ? h.npos : h.rfind(u'.', p - 1)) {
    starts.push_back(p + 1);
  }
  std::vector<CString> hosts{CachedHost(host)};
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    hosts.push_back(CString(h.substr(*it, kMaxCachedHostChars)));
  }
  return hosts;
}

CString MakeEncryptedDomainList(const CString& host, CFieldCipher& cipher) {
  CString list;
  for (const CString& h : HostAndParents(host)) {
    if (!list.IsEmpty()) list += u",";
    list += u"'" + EncryptedStrText(cipher, h) + u"'";
  }
  return list;
}
