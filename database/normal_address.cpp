#include "database/normal_address.h"

#include <algorithm>
#include <string>
#include <vector>

#include "database/host_fold.h"
#include "database/url_host.h"
#include "platform/text.h"

namespace {

constexpr size_t npos = std::u16string_view::npos;
constexpr std::u16string_view kReverseSuffix = u".IN-ADDR.ARPA";

// " ", "\t", "\n", "\v", "\f" and "\r".
bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view TrimEnd(std::u16string_view s) {
  while (!s.empty() && IsWhiteSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view TrimStart(std::u16string_view s) {
  while (!s.empty() && IsWhiteSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view Trim(std::u16string_view s) { return TrimEnd(TrimStart(s)); }

// Where the first of the characters `a`, `b` or `c` stands in `s`, or its end.
size_t FindAny(std::u16string_view s, char16_t a, char16_t b, char16_t c) {
  size_t i = 0;
  while (i < s.size() && s[i] != a && s[i] != b && s[i] != c) ++i;
  return i;
}

// What one pass over the start of an address finds: where its authority ends (at the first
// "/", "?" or "#"), its first ":", its last "@" and the first ":" after that, and whether it
// is ASCII.
struct AuthorityScan {
  size_t end = 0;
  size_t colon = npos;
  size_t at = npos;
  size_t colonAfterAt = npos;
  bool ascii = true;
};

AuthorityScan ScanAuthority(std::u16string_view s) {
  AuthorityScan scan;
  for (; scan.end < s.size(); ++scan.end) {
    const char16_t c = s[scan.end];
    if (c == u'/' || c == u'?' || c == u'#') break;
    if (c >= 0x80) {
      scan.ascii = false;
    } else if (c == u'@') {
      scan.at = scan.end;
      scan.colonAfterAt = npos;
    } else if (c == u':') {
      if (scan.colon == npos) scan.colon = scan.end;
      if (scan.colonAfterAt == npos) scan.colonAfterAt = scan.end;
    }
  }
  return scan;
}

bool IsSchemeName(std::u16string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return false;
  }
  return true;
}

// The length of a scheme name and its "://" at the start of the text `scan` was made of;
// 0 for none. A scheme name holds no ":", so its ":" is the one before the first "/".
size_t SchemeLength(std::u16string_view s, const AuthorityScan& scan) {
  const size_t slash = scan.end;
  if (slash < 2 || slash + 1 >= s.size() || s[slash] != u'/' || s[slash + 1] != u'/' || s[slash - 1] != u':') return 0;
  return IsSchemeName(s.substr(0, slash - 1)) ? slash + 2 : 0;
}

// The parts of `query`, white space off their end, that are not empty, sorted and joined as
// "?a&b"; nothing without one.
void AppendSortedQuery(std::u16string& out, std::u16string_view query) {
  // Most queries come sorted: only the others are taken apart.
  bool sorted = true;
  std::u16string_view previous;
  for (size_t at = 0; at <= query.size() && sorted;) {
    const size_t end = std::min(query.find(u'&', at), query.size());
    const std::u16string_view part = query.substr(at, end - at);
    sorted = !part.empty() && !IsWhiteSpace(part.back()) && (at == 0 || previous <= part);
    previous = part;
    at = end + 1;
  }
  if (sorted) {
    out += u'?';
    out += query;
    return;
  }
  std::vector<std::u16string_view> parts;
  for (size_t at = 0; at <= query.size();) {
    const size_t end = std::min(query.find(u'&', at), query.size());
    const std::u16string_view part = TrimEnd(query.substr(at, end - at));
    if (!part.empty()) parts.push_back(part);
    at = end + 1;
  }
  std::sort(parts.begin(), parts.end());
  for (size_t i = 0; i < parts.size(); ++i) {
    out += i == 0 ? u'?' : u'&';
    out += parts[i];
  }
}

// `host` folded onto `out`: root dots and white space off its end and an IPv4 literal as its
// reverse name where its end is known (`ends`), the latter only for a host known whole
// (`whole`). What goes is taken off before the fold, so that the labels folded are the
// labels the normal form holds.
void AppendHost(std::u16string& out, std::u16string_view host, bool ends, bool whole, bool ascii) {
  const size_t start = out.size();
  if (ends) {
    while (!host.empty() && (host.back() == u'.' || IsWhiteSpace(host.back()))) host.remove_suffix(1);
  }
  if (ascii) {
    out.resize(start + host.size());
    std::transform(host.begin(), host.end(), out.begin() + static_cast<ptrdiff_t>(start), text::AsciiLower);
  } else {
    AppendFoldedHost(out, host);
  }
  if (!ends) return;
  // A label that IDNA maps to dots or to nothing can leave an end to take off again
  // ("x .\u00AD" folds to "x ."); what is left is folded anew, as it will be when read again.
  // Each round takes characters off; a few always settle it.
  for (int round = 0; round < 8; ++round) {
    size_t end = out.size();
    while (end > start && (out[end - 1] == u'.' || IsWhiteSpace(out[end - 1]))) --end;
    if (end == out.size()) break;
    const std::u16string again = FoldHost(std::u16string_view(out).substr(start, end - start));
    out.resize(start);
    out += again;
  }
  const std::u16string_view folded = std::u16string_view(out).substr(start);
  if (whole && IsIpv4Literal(folded)) {
    const CString reverse = Ipv4LiteralReverseName(folded);
    out.resize(start);
    out += reverse.str();
    return;
  }
  if (folded.size() >= kReverseSuffix.size() &&
      text::EqualsIgnoreAsciiCase(folded.substr(folded.size() - kReverseSuffix.size()), kReverseSuffix)) {
    out.replace(out.size() - kReverseSuffix.size(), kReverseSuffix.size(), kReverseSuffix);
  }
}

// `s` in normal form as far as its parts lie whole in it: `fromStart` when it begins where
// an address begins, `toEnd` when it ends where the address ends (both for an address).
NormalAddress Shape(std::u16string_view s, bool fromStart, bool toEnd) {
  AuthorityScan scan = ScanAuthority(s);
  if (const size_t scheme = fromStart ? SchemeLength(s, scan) : 0; scheme > 0) {
    s.remove_prefix(scheme);
    scan = ScanAuthority(s);
  }
  const bool authorityWhole = scan.end < s.size() || toEnd;
  const std::u16string_view rest = s.substr(scan.end);
  // The last "@": a password with an "@" in it goes whole.
  const bool credentials = fromStart && authorityWhole && scan.at != npos;
  size_t hostStart = credentials ? scan.at + 1 : 0;
  size_t colon = credentials ? scan.colonAfterAt : scan.colon;
  if (fromStart) {
    while (hostStart < scan.end && IsWhiteSpace(s[hostStart])) ++hostStart;
  }
  if (hostStart < scan.end && s[hostStart] == u'[') {
    const size_t close = s.substr(0, scan.end).find(u']', hostStart);
    colon = close == npos ? colon : s.substr(0, scan.end).find(u':', close);
  }
  const size_t hostEnd = std::min(colon, scan.end);
  const std::u16string_view port = s.substr(hostEnd, scan.end - hostEnd);  // with its ":"

  NormalAddress normal;
  std::u16string& out = normal.text.str();
  out.reserve(s.size() + 8);
  AppendHost(out, s.substr(hostStart, hostEnd - hostStart), !port.empty() || authorityWhole, fromStart, scan.ascii);
  normal.hostLength = out.size();
  // A port goes only whole, and in a wildcard entry only after a host: "*:8080/*" read as
  // "*/*" would match any path.
  if (!authorityWhole) {
    out += port;
  } else if (hostEnd == hostStart && !fromStart) {
    out += TrimEnd(port);
  }
  const size_t extraAt = FindAny(rest, u'?', u'#', u'#');
  const std::u16string_view path = rest.substr(0, extraAt);
  std::u16string_view extra = rest.substr(extraAt);
  if (!toEnd) {
    out += path;
    out += extra;  // a star cuts the query or the fragment
    return normal;
  }
  out += TrimEnd(path);
  extra = extra.substr(0, extra.find(u'#'));
  if (!extra.empty()) AppendSortedQuery(out, extra.substr(1));
  return normal;
}

}  // namespace

NormalAddress NormalizeAddress(std::u16string_view address) { return Shape(Trim(address), true, true); }

std::optional<CString> DottedIpv4Spelling(const NormalAddress& address) {
  std::u16string_view host = address.Host();
  if (!host.ends_with(kReverseSuffix)) return std::nullopt;
  host.remove_suffix(kReverseSuffix.size());
  // Four labels of a byte each, written as the reverse name of a literal writes them.
  std::u16string_view labels[4];
  for (int i = 0; i < 4; ++i) {
    const size_t dot = i < 3 ? host.find(u'.') : host.size();
    if (dot == npos) return std::nullopt;
    const std::u16string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 3 || (label.size() > 1 && label[0] == u'0')) return std::nullopt;
    int value = 0;
    for (const char16_t c : label) {
      if (c < u'0' || c > u'9') return std::nullopt;
      value = value * 10 + (c - u'0');
    }
    if (value > 255) return std::nullopt;
    labels[i] = label;
    host.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  std::u16string dotted;
  for (int i = 3; i >= 0; --i) {
    dotted += labels[i];
    if (i > 0) dotted += u'.';
  }
  dotted += std::u16string_view(address.text.str()).substr(address.hostLength);
  return CString(std::move(dotted));
}

NormalListEntry NormalizeListEntry(std::u16string_view entry) {
  const std::u16string_view typed = Trim(entry);
  NormalListEntry normal;
  const size_t first = typed.find_first_not_of(u'*');
  if (first == npos) {
    normal.text = CString(typed);  // stars alone, or nothing
  } else {
    const size_t last = typed.find_last_not_of(u'*');
    const bool fromStart = first == 0, toEnd = last + 1 == typed.size();
    const std::u16string_view core = typed.substr(first, last + 1 - first);
    NormalAddress shaped = Shape(core, fromStart, toEnd);
    std::u16string& text = normal.text.str();
    if (fromStart && toEnd) {
      normal.hostAlone = !shaped.HasMore();
      text = std::move(shaped.text.str());
    } else {
      const size_t scheme = fromStart ? SchemeLength(core, ScanAuthority(core)) : 0;
      const bool emptied = shaped.text.IsEmpty() && core.size() > scheme;
      text.assign(typed.substr(0, first));
      text += emptied ? core : std::u16string_view(shaped.text.str());
      text.append(typed.size() - 1 - last, u'*');
    }
  }
  const std::u16string& text = normal.text.str();
  normal.wildcard = !text.empty() && (text.front() == u'*' || text.back() == u'*');
  if (normal.wildcard) normal.hostAlone = false;
  return normal;
}
