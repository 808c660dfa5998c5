#include "database/normal_address.h"

#include <algorithm>
#include <string>
#include <vector>

#include "database/host_fold.h"
#include "database/url_host.h"
#include "platform/text.h"

namespace {

constexpr size_t npos = std::u16string_view::npos;
constexpr std::u16string_view kWhiteSpace = u" \t\r\n\v\f";
constexpr std::u16string_view kReverseSuffix = u".IN-ADDR.ARPA";

std::u16string_view TrimEnd(std::u16string_view s) {
  const size_t last = s.find_last_not_of(kWhiteSpace);
  return last == npos ? std::u16string_view() : s.substr(0, last + 1);
}

std::u16string_view Trim(std::u16string_view s) {
  const size_t first = s.find_first_not_of(kWhiteSpace);
  return first == npos ? std::u16string_view() : TrimEnd(s.substr(first));
}

bool IsWhiteSpace(char16_t c) { return kWhiteSpace.find(c) != npos; }

bool IsSchemeCharacter(char16_t c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  return letter || (!first && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
}

// The length of a scheme name and its "://" at the start of `text`; 0 for none.
size_t SchemeLength(std::u16string_view text) {
  size_t n = 0;
  while (n < text.size() && IsSchemeCharacter(text[n], n == 0)) ++n;
  return n > 0 && text.substr(n, 3) == u"://" ? n + 3 : 0;
}

// The parts of `query`, white space off their ends, that are not empty, sorted and joined as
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

// `host` folded: root dots and white space off its end and an IPv4 literal as its reverse
// name where its end is known (`ends`), the latter only for a host known whole (`whole`).
// What goes is taken off before the fold, so that the labels folded are the labels the
// normal form holds.
std::u16string FoldedHost(std::u16string_view host, bool ends, bool whole) {
  if (ends) {
    while (!host.empty() && (host.back() == u'.' || IsWhiteSpace(host.back()))) host.remove_suffix(1);
  }
  std::u16string out = FoldHost(host);
  if (!ends) return out;
  // A label that IDNA maps to dots or to nothing can leave an end to take off again
  // ("x .\u00AD" folds to "x ."); what is left is folded anew, as it will be when read again.
  // Each round takes characters off; a few always settle it.
  for (int round = 0; round < 8; ++round) {
    size_t end = out.size();
    while (end > 0 && (out[end - 1] == u'.' || IsWhiteSpace(out[end - 1]))) --end;
    if (end == out.size()) break;
    out = FoldHost(std::u16string_view(out).substr(0, end));
  }
  if (whole && IsIpv4Literal(out)) return Ipv4LiteralReverseName(out).str();
  const size_t suffixAt = out.size() >= kReverseSuffix.size() ? out.size() - kReverseSuffix.size() : npos;
  if (suffixAt != npos && text::EqualsIgnoreAsciiCase(std::u16string_view(out).substr(suffixAt), kReverseSuffix)) {
    out.replace(suffixAt, kReverseSuffix.size(), kReverseSuffix);
  }
  return out;
}

// `s` in normal form as far as its parts lie whole in it: `fromStart` when it begins where
// an address begins, `toEnd` when it ends where the address ends (both for an address).
NormalAddress Shape(std::u16string_view s, bool fromStart, bool toEnd) {
  if (fromStart) s.remove_prefix(SchemeLength(s));
  const size_t authorityEnd = std::min(s.find_first_of(u"/?#"), s.size());
  const bool authorityWhole = authorityEnd < s.size() || toEnd;
  std::u16string_view authority = s.substr(0, authorityEnd);
  const std::u16string_view rest = s.substr(authorityEnd);
  if (fromStart && authorityWhole) {
    // The last "@": a password with an "@" in it goes whole.
    const size_t at = authority.rfind(u'@');
    if (at != npos) authority.remove_prefix(at + 1);
  }
  if (fromStart) authority.remove_prefix(std::min(authority.find_first_not_of(kWhiteSpace), authority.size()));
  const size_t close = authority.starts_with(u'[') ? authority.find(u']') : npos;
  const size_t hostEnd = std::min(authority.find(u':', close == npos ? 0 : close), authority.size());
  const std::u16string_view port = authority.substr(hostEnd);  // with its ":"

  NormalAddress normal;
  std::u16string& out = normal.text.str();
  out = FoldedHost(authority.substr(0, hostEnd), !port.empty() || authorityWhole, fromStart);
  normal.hostLength = out.size();
  // A port goes only whole, and in a wildcard entry only after a host: "*:8080/*" read as
  // "*/*" would match any path.
  if (!authorityWhole) {
    out += port;
  } else if (hostEnd == 0 && !fromStart) {
    out += TrimEnd(port);
  }
  const size_t extraAt = std::min(rest.find_first_of(u"?#"), rest.size());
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
      const bool emptied = shaped.text.IsEmpty() && core.size() > (fromStart ? SchemeLength(core) : 0);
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
