// The host part of an address: what hosts are compared by, so that the list writers and the
// URL check fold the same part the same way.
#pragma once

#include "platform/cstring.h"

// The characters that end the host part of an address.
inline constexpr const char16_t* kUrlHostSeparators = u"\\/?&%";

// The prefix of `url` before the first separator; the whole text when there is none.
CString GetUrlHost(const CString& url);

// `url` with its host part folded (FoldHost: lower-case ASCII, internationalised labels in
// their IDNA ASCII form) and the rest as given: hosts compare without case, paths do not.
CString FoldUrlHost(const CString& url);
