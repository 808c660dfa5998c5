// The host part of an address as the URL check uses it.
#pragma once

#include "platform/cstring.h"

// The characters that end the host part of an address.
inline constexpr const char16_t* kUrlHostSeparators = u"\\/?&%";

// The prefix of `url` before the first separator; the whole text when there is none.
CString GetUrlHost(const CString& url);

// `url` with its host part in lower-case ASCII and the rest as given: hosts compare
// without case, paths do not.
CString FoldUrlHost(const CString& url);

// A host of decimal digits and dots only, not empty.
bool IsIpv4Literal(const CString& host);

// The host the decision and the category lookup see: the folded host of `url`, an IPv4
// literal turned into its reverse name ("4.3.2.1.IN-ADDR.ARPA"; a text the IPv4 rules reject
// counts as 255.255.255.255).
CString DecisionHost(const CString& url);
