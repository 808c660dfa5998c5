// The entries of the black and white lists: how a typed address becomes the one form a list
// row stores, so that the URL check finds it, and how a stored row reads back.
//
// Every way into a list (replacing a whole list, adding one entry, removing one, the policy
// import) takes the stored form of ListEntryStoredForm:
//   - an address with a scheme ("http://user:pw@Example.COM:8080/a/b?z=1&a=2#top") keeps its
//     host, path and sorted query ("example.com/a/b?a=2&z=1"); the scheme, the credentials,
//     the port and the fragment never reach the row;
//   - "host:port/path" without a scheme is read as host, port and path;
//   - any other text stays as typed, trimmed;
//   - the host part is folded as the URL check folds it (FoldUrlHost: lower case, IDNA);
//   - an entry that is a host alone and an IPv4 address ("1.2.3.4", "10.1") becomes the
//     reverse name the check looks the host up by ("4.3.2.1.IN-ADDR.ARPA"), and a reverse
//     name typed in any case takes that suffix's case. An address with a path keeps its
//     dotted host: the check compares the whole address as it comes.
// Work grows with the text's length alone; nothing here throws.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/cstring.h"

// The parts of an address that the list splitter finds. Scheme, user name, password and
// port are read only to be dropped.
struct ListUrlParts {
  CString scheme;
  CString userName;
  CString password;
  CString host;
  CString port;
  CString path;   // from the "/" after the host to the first "?" or "#"
  CString extra;  // from that "?" or "#" to the end
};

// What the splitter made of a text. The two first split it; the others leave it unsplit.
enum class ListUrlSplit {
  kSplit,           // a scheme, then host, path and extra information
  kHostAndPort,     // "host:port" without a scheme, then path and extra information
  kNoScheme,        // no scheme: the text is no address to split
  kSchemeTooLong,   // a scheme of more than kMaxSchemeChars
  kUserTooLong,     // a user name or password of more than kMaxUserChars
  kHostTooLong,     // a host of more than kMaxSplitHostChars
  kPathTooLong,     // a path of more than kMaxPathChars
  kExtraTooLong,    // extra information of more than kMaxPathChars
};

inline constexpr size_t kMaxSchemeChars = 32;
inline constexpr size_t kMaxUserChars = 128;
inline constexpr size_t kMaxSplitHostChars = 256;
inline constexpr size_t kMaxPathChars = 2048;

// The longest stored entry; longer texts are cut to it.
inline constexpr int kMaxListEntryChars = 2047;

// Splits `text`: the scheme is the text before the first ":" when no "/" or "?" comes before
// it; after it a "//" is skipped, and a single "/" starts the path at once (no host). For
// the scheme "file" the rest is the path. A user name, a ":" and a password ending in the
// last "@" before the host are taken off. The host runs up to ":" (a port follows), "/",
// "?", "#" or the end. `parts` is filled only when the text splits.
ListUrlSplit SplitListUrl(std::u16string_view text, ListUrlParts* parts);

// Rewrites the extra information of a split address as a sorted query: everything up to and
// including the first "?" and from the last "#" on is dropped; what is left is cut at "&",
// the parts sorted by code unit and joined as "?a&b"; empty parts vanish, and nothing left
// gives no extra information at all.
void NormalizeListUrl(ListUrlParts& parts);

// The dotted IPv4 form of a reverse name ("4.3.2.1.IN-ADDR.ARPA" gives "1.2.3.4", the suffix
// in exactly that case); a front the IPv4 rules reject gives "255.255.255.255". Any other
// text comes back unchanged.
CString ReverseDnsNameToIp(const CString& text);

// The outcome of turning a typed entry into its stored form.
enum class ListEntryForm {
  kStored,       // `text` holds the stored form
  kEmpty,        // nothing but white space: no entry
  kHostTooLong,  // a host alone longer than the URL check looks up: it could never match
  kPartTooLong,  // an address whose scheme was read but whose other parts the splitter
                 // refuses: kept as typed, it could never match
};

struct ListEntry {
  ListEntryForm form = ListEntryForm::kEmpty;
  CString text;
};

// The stored form of a typed entry, as the header describes; cut to kMaxListEntryChars.
ListEntry ListEntryStoredForm(const CString& typed);

// Why an entry of the form is refused, for the writers' messages; null for the forms that
// are stored (kStored) or are no entry (kEmpty).
const char16_t* ListEntryRefusal(ListEntryForm form);

// How a stored entry reads back: a reverse name as its dotted address (ReverseDnsNameToIp of
// the host of a text that splits, else of the whole text).
CString ListEntryDisplayedForm(const CString& stored);
