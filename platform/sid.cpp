/*
 * Converts security identifiers between text, numbers and the binary form that a CSid holds. The
 * numeric constructor and FromString check their ranges and then share Encode, while FromBinary
 * copies bytes that already have the right shape. ToString relies on those checks and reads the
 * stored bytes without repeating them.
 */
#include "platform/sid.h"

#include <cstring>
#include <span>

#include "platform/text.h"

namespace {

constexpr size_t kMaxSubAuthorities = 15;
constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;

bool ParseDecimal(std::u16string_view s, uint64_t max, uint64_t* out) {
  // Fifteen digits are enough for the largest authority, 281474976710655, and cannot overflow 64
  // bits, so comparing with `max` can wait until the end.
  if (s.empty() || s.size() > 15) return false;
  uint64_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// The binary form: revision 1, the count, the 48-bit authority big-endian, then each
// sub-authority little-endian, as Windows stores them. The caller checks the ranges.
std::vector<BYTE> Encode(uint64_t authority, std::span<const uint32_t> subAuthorities) {
  std::vector<BYTE> bytes;
  bytes.reserve(8 + 4 * subAuthorities.size());
  bytes.push_back(1);
  bytes.push_back(static_cast<BYTE>(subAuthorities.size()));
  // The highest byte goes first: authority 5 becomes 0, 0, 0, 0, 0, 5. A sub-authority of 544
  // (0x220) goes the other way, as 0x20, 0x02, 0, 0.
  for (int shift = 40; shift >= 0; shift -= 8) bytes.push_back(static_cast<BYTE>(authority >> shift));
  for (uint32_t sub : subAuthorities) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(sub >> (8 * i)));
  }
  return bytes;
}

}  // namespace

CSid::CSid(uint64_t authority, std::initializer_list<uint32_t> subAuthorities) {
  // Values out of range leave bytes_ empty, which is what IsValid reports as false.
  if (subAuthorities.size() == 0 || subAuthorities.size() > kMaxSubAuthorities || authority > kMaxAuthority) return;
  bytes_ = Encode(authority, std::span<const uint32_t>(subAuthorities.begin(), subAuthorities.size()));
}

bool CSid::FromString(std::u16string_view text, CSid* out) {
  if (out == nullptr || text.size() < 6 || (text[0] != u'S' && text[0] != u's') || text.substr(1, 3) != u"-1-") {
    return false;
  }
  std::vector<std::u16string_view> parts;
  size_t start = 4;
  while (true) {
    const size_t dash = text.find(u'-', start);
    // A doubled or trailing dash yields an empty part, which ParseDecimal refuses.
    parts.push_back(text.substr(start, dash == std::u16string_view::npos ? std::u16string_view::npos : dash - start));
    if (dash == std::u16string_view::npos) break;
    start = dash + 1;
  }
  // The authority is the first part, hence one more than the sub-authorities. The upper limit also
  // keeps the writes to `subs` within its 15 places.
  if (parts.size() < 2 || parts.size() > kMaxSubAuthorities + 1) return false;
  uint64_t authority;
  if (!ParseDecimal(parts[0], kMaxAuthority, &authority)) return false;
  uint32_t subs[kMaxSubAuthorities];
  for (size_t i = 1; i < parts.size(); ++i) {
    uint64_t sub;
    if (!ParseDecimal(parts[i], 0xFFFFFFFFu, &sub)) return false;
    subs[i - 1] = static_cast<uint32_t>(sub);
  }
  out->bytes_ = Encode(authority, std::span<const uint32_t>(subs, parts.size() - 1));
  return true;
}

bool CSid::FromBinary(const void* data, size_t size, CSid* out) {
  const auto* b = static_cast<const BYTE*>(data);
  // The size is tested before b[0] and b[1] are read. It must match the count exactly: two
  // sub-authorities take 8 + 4 * 2 = 16 bytes.
  if (out == nullptr || b == nullptr || size < 8 || b[0] != 1 || b[1] == 0 || b[1] > kMaxSubAuthorities ||
      size != 8 + 4 * size_t{b[1]}) {
    return false;
  }
  out->bytes_.assign(b, b + size);
  return true;
}

std::u16string CSid::ToString() const {
  if (bytes_.empty()) return std::u16string();
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes_[i];
  std::string s = "S-1-" + std::to_string(authority);
  for (size_t i = 0; i < bytes_[1]; ++i) {
    uint32_t sub;
    std::memcpy(&sub, &bytes_[8 + 4 * i], 4);  // little-endian, as Windows stores it
    s += "-" + std::to_string(sub);
  }
  return text::FromAscii(s);
}
