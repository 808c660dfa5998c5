#include "database/list_entry.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/url_host.h"
#include "platform/text.h"
#include "support/string_helpers.h"

namespace {

constexpr std::u16string_view kWhiteSpace = u" \t\r\n\v\f";
constexpr std::u16string_view kReverseSuffix = u".IN-ADDR.ARPA";

std::u16string_view Trim(std::u16string_view s) {
  const size_t first = s.find_first_not_of(kWhiteSpace);
  if (first == std::u16string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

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

// The path and extra information from `rest`, which begins with "/", "?", "#" or is empty.
ListUrlSplit SplitPathAndExtra(std::u16string_view rest, ListUrlParts& parts) {
  const size_t end = rest.find_first_of(u"?#");
  const std::u16string_view path = rest.substr(0, end);
  const std::u16string_view extra = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end);
  if (path.size() > kMaxPathChars) return ListUrlSplit::kPathTooLong;
  if (extra.size() > kMaxPathChars) return ListUrlSplit::kExtraTooLong;
  parts.path = CString(path);
  parts.extra = CString(extra);
  return ListUrlSplit::kSplit;
}

// After the scheme's ":" and its "//": the credentials, the host and the port, then the
// path and the extra information.
ListUrlSplit SplitAuthority(std::u16string_view after, ListUrlParts& parts) {
  const size_t authorityEnd = after.find_first_of(u"/?#");
  std::u16string_view authority = after.substr(0, authorityEnd);
  // The last "@": a password with an "@" in it goes whole.
  const size_t at = authority.rfind(u'@');
  if (at != std::u16string_view::npos) {
    const std::u16string_view credentials = authority.substr(0, at);
    const size_t colon = credentials.find(u':');
    const std::u16string_view user = credentials.substr(0, colon);
    const std::u16string_view password =
        colon == std::u16string_view::npos ? std::u16string_view() : credentials.substr(colon + 1);
    if (user.size() > kMaxUserChars || password.size() > kMaxUserChars) return ListUrlSplit::kUserTooLong;
    parts.userName = CString(user);
    parts.password = CString(password);
    authority.remove_prefix(at + 1);
  }
  const size_t portStart = authority.find(u':');
  const std::u16string_view host = authority.substr(0, portStart);
  if (host.size() > kMaxSplitHostChars) return ListUrlSplit::kHostTooLong;
  parts.host = CString(host);
  if (portStart != std::u16string_view::npos) parts.port = CString(authority.substr(portStart + 1));
  return SplitPathAndExtra(authorityEnd == std::u16string_view::npos ? std::u16string_view() : after.substr(authorityEnd),
                           parts);
}

}  // namespace

ListUrlSplit SplitListUrl(std::u16string_view text, ListUrlParts* parts) {
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon == 0) return ListUrlSplit::kNoScheme;
  const std::u16string_view before = text.substr(0, colon);
  if (before.find_first_of(u"/?") != std::u16string_view::npos) return ListUrlSplit::kNoScheme;
  const std::u16string_view rest = text.substr(colon + 1);
  ListUrlParts split;

  // "host:port", then a path or nothing: a host, not a scheme.
  size_t digits = 0;
  while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
  if (digits > 0 && (digits == rest.size() || std::u16string_view(u"/?#").find(rest[digits]) != std::u16string_view::npos)) {
    if (before.size() > kMaxSplitHostChars) return ListUrlSplit::kHostTooLong;
    split.host = CString(before);
    split.port = CString(rest.substr(0, digits));
    const ListUrlSplit outcome = SplitPathAndExtra(rest.substr(digits), split);
    if (outcome != ListUrlSplit::kSplit) return outcome;
    *parts = std::move(split);
    return ListUrlSplit::kHostAndPort;
  }

  if (before.size() > kMaxSchemeChars) return ListUrlSplit::kSchemeTooLong;
  split.scheme = CString(before);
  ListUrlSplit outcome;
  if (text::EqualsIgnoreAsciiCase(before, u"file")) {
    if (rest.size() > kMaxPathChars) return ListUrlSplit::kPathTooLong;
    split.path = CString(rest);
    outcome = ListUrlSplit::kSplit;
  } else if (rest.starts_with(u"//")) {
    outcome = SplitAuthority(rest.substr(2), split);
  } else if (rest.starts_with(u"/")) {
    outcome = SplitPathAndExtra(rest, split);
  } else {
    outcome = SplitAuthority(rest, split);
  }
  if (outcome != ListUrlSplit::kSplit) return outcome;
  *parts = std::move(split);
  return ListUrlSplit::kSplit;
}

void NormalizeListUrl(ListUrlParts& parts) {
  std::u16string_view query(parts.extra.str());
  const size_t mark = query.find(u'?');
  if (mark != std::u16string_view::npos) query.remove_prefix(mark + 1);
  const size_t fragment = query.rfind(u'#');
  if (fragment != std::u16string_view::npos) query = query.substr(0, fragment);
  if (query.empty()) {
    parts.extra.Empty();
    return;
  }
  std::vector<CString> items = SplitString(CString(query), u"&");
  std::sort(items.begin(), items.end());
  CString sorted(u"?");
  for (const CString& item : items) {
    // Empty parts sort first and so add nothing.
    if (sorted.GetLength() > 1) sorted += u'&';
    sorted += item;
  }
  parts.extra = sorted;
}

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
  const std::u16string_view trimmed = Trim(typed.str());
  if (trimmed.empty()) return {};
  CString text;
  ListUrlParts parts;
  switch (SplitListUrl(trimmed, &parts)) {
    case ListUrlSplit::kSplit:
    case ListUrlSplit::kHostAndPort:
      NormalizeListUrl(parts);
      text = parts.host + parts.path + parts.extra;
      break;
    case ListUrlSplit::kNoScheme:
    case ListUrlSplit::kSchemeTooLong:  // no scheme was read: a text, not an address
      text = CString(trimmed);
      break;
    case ListUrlSplit::kUserTooLong:
    case ListUrlSplit::kHostTooLong:
    case ListUrlSplit::kPathTooLong:
    case ListUrlSplit::kExtraTooLong:
      return {ListEntryForm::kPartTooLong, {}};
  }
  if (text.IsEmpty()) return {};
  // IDNA maps a label of ignorable characters alone to nothing.
  text = FoldUrlHost(text);
  if (text.IsEmpty()) return {};
  if (text.FindOneOf(kUrlHostSeparators) < 0) {
    // A host alone, as the decision looks it up: an IPv4 address as its reverse name, and a
    // reverse name typed in any case with the suffix's own.
    text = DecisionHost(text);
    std::u16string& host = text.str();
    if (host.size() > kReverseSuffix.size() &&
        text::EqualsIgnoreAsciiCase(std::u16string_view(host).substr(host.size() - kReverseSuffix.size()),
                                    kReverseSuffix)) {
      host.replace(host.size() - kReverseSuffix.size(), kReverseSuffix.size(), kReverseSuffix);
    }
    const bool pattern = host.front() == u'*' || host.back() == u'*';
    if (!pattern && text.GetLength() > kMaxCachedHostChars) return {ListEntryForm::kHostTooLong, {}};
  }
  return {ListEntryForm::kStored, text.LeftOnCharBoundary(kMaxListEntryChars)};
}

CString ListEntryDisplayedForm(const CString& stored) {
  ListUrlParts parts;
  switch (SplitListUrl(stored.str(), &parts)) {
    case ListUrlSplit::kSplit:
    case ListUrlSplit::kHostAndPort:
      return ReverseDnsNameToIp(parts.host) + parts.path + parts.extra;
    default:
      return ReverseDnsNameToIp(stored);
  }
}

const char16_t* ListEntryRefusal(ListEntryForm form) {
  switch (form) {
    case ListEntryForm::kStored:
    case ListEntryForm::kEmpty:
      break;
    case ListEntryForm::kHostTooLong:
      return u"USysTable17.Field2: a host alone has at most 511 characters, the longest host the URL check looks up";
    case ListEntryForm::kPartTooLong:
      return u"USysTable17.Field2: a part of the address is longer than a list entry takes (scheme 32, user name and "
             u"password 128, host 256, path and query 2048 characters)";
  }
  return nullptr;
}
