#include "database/list_entry.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "database/normal_address.h"
#include "database/url_host.h"

namespace {

constexpr std::u16string_view kReverseSuffix = u".IN-ADDR.ARPA";

// The classic rules of inet_addr, as the URL check reads an IPv4 host: one to four parts,
// the last filling the bytes left, a leading 0 octal; a text they reject, or one that is no
// ASCII, gives 255.255.255.255. The bytes come in network order.
uint32_t ClassicInetAddr(std::u16string_view dotted) {
  std::string ascii;
  for (const char16_t c : dotted) {
    if (c == 0 || c >= 0x80) return INADDR_NONE;
    ascii += static_cast<char>(c);
  }
  return inet_addr(ascii.c_str());
}

}  // namespace

CString ReverseDnsNameToIp(const CString& text) {
  const std::u16string_view s(text.str());
  if (s.size() <= kReverseSuffix.size() || !s.ends_with(kReverseSuffix)) return text;
  uint8_t b[4];
  const uint32_t address = ClassicInetAddr(s.substr(0, s.size() - kReverseSuffix.size()));
  std::memcpy(b, &address, 4);
  CString dotted;
  dotted.Format(u"%u.%u.%u.%u", b[3], b[2], b[1], b[0]);
  return dotted;
}

ListEntry ListEntryStoredForm(const CString& typed) {
  const NormalListEntry entry = NormalizeListEntry(typed.str());
  if (entry.text.IsEmpty()) return {};
  if (entry.hostAlone && entry.text.GetLength() > kMaxCachedHostChars) return {ListEntryForm::kHostTooLong, {}};
  return {ListEntryForm::kStored, entry.text.LeftOnCharBoundary(kMaxListEntryChars)};
}

CString ListEntryDisplayedForm(const CString& stored) { return ReverseDnsNameToIp(stored); }

const char16_t* ListEntryRefusal(ListEntryForm form) {
  switch (form) {
    case ListEntryForm::kStored:
    case ListEntryForm::kEmpty:
      break;
    case ListEntryForm::kHostTooLong:
      return u"USysTable17.Field2: a host alone has at most 511 characters, the longest host the URL check looks up";
  }
  return nullptr;
}
