// The one form in which addresses compare. The URL check and the local-list check read the
// address they are given in it, every list writer stores an entry in it, and the checks read
// every stored list row in it, whoever wrote the row and when; so every spelling of a listed
// address gets the answer of its plain form, and the two sides cannot drift apart.
//
// An address in normal form is its host, then its path, then its sorted query:
//   - white space at both ends, a scheme ("http://", "https://", any "name://", in any case)
//     and credentials up to the last "@" before the host's end are taken off;
//   - the host ends at ":", "/", "?", "#" or the end (an IPv6 literal keeps its brackets); a
//     port, white space at either end and trailing root dots are dropped; the host is folded
//     (FoldHost: lower case, IDNA); an IPv4 literal becomes its reverse name, and a reverse
//     name written in any case takes the suffix ".IN-ADDR.ARPA" as the decision writes it;
//   - the path, from "/" to the first "?" or "#", stays as given but for white space at its
//     end;
//   - the fragment, from the first "#", is dropped; the query is cut at "&", its parts lose
//     white space at their end, those that are not empty are sorted by code unit and joined
//     as "?a&b", and a query without such a part is dropped with its "?".
// The normal form of a normal form is itself. Work grows with the text's length alone (its
// query's parts are sorted); nothing here throws but std::bad_alloc. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/cstring.h"

struct NormalAddress {
  CString text;
  size_t hostLength = 0;  // of the host at the start of `text`

  std::u16string_view Host() const { return std::u16string_view(text.str()).substr(0, hostLength); }
  // More than its host (a path or a query): the whole address then meets the list check.
  bool HasMore() const { return hostLength < text.str().size(); }
};

NormalAddress NormalizeAddress(std::u16string_view address);

// The address with its host spelled as the dotted IPv4 literal its reverse name stands for
// ("4.3.2.1.IN-ADDR.ARPA/x" gives "1.2.3.4/x"), for a host that is the reverse name of one
// (four decimal bytes); none for any other host. Wildcard entries over address ranges
// ("1.2.3.*") are typed in this spelling.
std::optional<CString> DottedIpv4Spelling(const NormalAddress& address);

// A black or white list entry in the form the checks compare it in, as typed or as stored.
struct NormalListEntry {
  CString text;
  bool wildcard = false;   // a star at its start or its end (the list check's patterns)
  bool hostAlone = false;  // an address that is its host alone (never for a wildcard entry)
};

// An entry without a star at either end is an address (NormalizeAddress). A wildcard entry
// keeps its stars, and between them each part of an address that lies whole is put in
// normal form, while a part that a star cuts stays as given: after no leading star the
// scheme and credentials go; the host is folded; its root dots, its port (one that ends
// before the star) and an IPv4 literal's dotted form go only where the host's end is in the
// text; with no trailing star the fragment goes and the query is sorted. A wildcard entry
// whose text between the stars holds more than a scheme and would come to nothing keeps
// that text as given, so that no entry comes to match every address unless typed to.
NormalListEntry NormalizeListEntry(std::u16string_view entry);
