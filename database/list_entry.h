// The entries of the black and white lists: how a typed address becomes the form a list row
// stores, so that the URL check finds it, and how a stored row reads back.
//
// Every way into a list (replacing a whole list, adding one entry, removing one, the list
// text file, the policy import) takes the stored form of ListEntryStoredForm: the entry in
// normal form (NormalizeListEntry, database/normal_address.h), the form the checks read the
// address and every stored row in. So "http://user:pw@Example.COM:8080/a/b?z=1&a=2#top" and
// "example.com/a/b?a=2&z=1" are one entry, and "1.2.3.4" is stored as the reverse name the
// check looks the host up by ("4.3.2.1.IN-ADDR.ARPA"). Work grows with the text's length
// alone; nothing here throws but std::bad_alloc.
#pragma once

#include "platform/cstring.h"

// The longest stored entry; longer texts are cut to it.
inline constexpr int kMaxListEntryChars = 2047;

// The dotted IPv4 form of a reverse name ("4.3.2.1.IN-ADDR.ARPA" gives "1.2.3.4", the suffix
// in exactly that case); a front the IPv4 rules reject gives "255.255.255.255". Any other
// text comes back unchanged.
CString ReverseDnsNameToIp(const CString& text);

// The outcome of turning a typed entry into its stored form.
enum class ListEntryForm {
  kStored,       // `text` holds the stored form
  kEmpty,        // nothing but white space, or nothing left in normal form: no entry
  kHostTooLong,  // a host alone longer than the URL check looks up: it could never match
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
// the whole text; an entry with a path shows its host as stored).
CString ListEntryDisplayedForm(const CString& stored);
