// The host the URL check decides on.
#pragma once

#include "database/url_host.h"
#include "platform/cstring.h"

// A host of decimal digits and dots only, not empty.
bool IsIpv4Literal(const CString& host);

// The host the decision and the category lookup see: the host part of `url`, which comes
// folded (FoldUrlHost), an IPv4 literal turned into its reverse name ("4.3.2.1.IN-ADDR.ARPA";
// a text the IPv4 rules reject counts as 255.255.255.255).
CString DecisionHost(const CString& url);
