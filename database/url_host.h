// The host rules of the URL check, in one place: how an IPv4 literal becomes its reverse
// name, how long a stored host may be, and which parent domains are weighed with it. Which
// part of an address is its host, and the form it compares in, is the address's normal form
// (database/normal_address.h). The list writers, the decision, the category lookup and the
// cache all take hosts from these two, so that what one stores the others find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "support/field_cipher.h"

// The characters that end the host part of an address as it was written.
inline constexpr const char16_t* kUrlHostSeparators = u"\\/?&%";

// The prefix of `url` before the first separator, the whole text when there is none: the
// host as the caller wrote it, to be shown back so. The checks compare the normal form.
CString GetUrlHost(const CString& url);

// A host of decimal digits and dots only, not empty.
bool IsIpv4Literal(std::u16string_view host);

// The reverse name of an address given as its four bytes in network order:
// 192.168.1.20 gives "20.1.168.192.IN-ADDR.ARPA".
CString IpToReverseDnsName(uint32_t addressNetworkOrder);

// The reverse name of an IPv4 literal (IsIpv4Literal) read by the classic inet_addr rules:
// one to four parts, the last filling the bytes left, a leading 0 octal; a literal they
// reject counts as 255.255.255.255.
CString Ipv4LiteralReverseName(std::u16string_view literal);

// Hosts are stored with at most this many characters, and looked up cut the same way.
inline constexpr int kMaxCachedHostChars = 511;

// The host as the cache stores it and every lookup of the cache must give it.
inline CString CachedHost(const CString& host) { return host.Left(kMaxCachedHostChars); }

// The most hosts a host list holds: the host and its farthest parents. A DNS name has at
// most 127 labels, so only a host that no resolver would answer loses parents, and then its
// nearest ones: the domains lists name stay. The bound keeps every statement over a host list
// within the engine's limits, and the statement texts made per host count few.
inline constexpr size_t kMaxHostListEntries = 128;

// The host list, plain: the host, then a parent for every "." that is not the last
// character, nearest first; each cut as the cache stores hosts (CachedHost), so that a long
// host finds the row written for it. At most kMaxHostListEntries entries, made in time that
// grows with the host's length alone. The empty host gives one empty entry.
std::vector<CString> HostAndParents(const CString& host);

// The host list encrypted and quoted for an IN list: 'E(host)','E(parent 1)',...; the empty
// host gives ''.
CString MakeEncryptedDomainList(const CString& host, CFieldCipher& cipher);
