/*
 * Turns the text form of an update offer into an UpdateOffer, and an offer into the octets of two
 * A records. Parsing checks the whole text before it writes to the offer, so a refused text leaves
 * it as it was.
 */
#include "tools/category-service/update_offer.h"

#include <charconv>

#include "categoryclient/dns_format.h"

bool ParseUpdateOffer(const std::string& text, UpdateOffer& offer, std::string& error) {
  const size_t first = text.find(',');
  const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  int32_t version = 0;
  const char* end = first == std::string::npos ? nullptr : text.data() + first;
  const auto [p, ec] = std::from_chars(text.data(), end != nullptr ? end : text.data(), version);
  // Only the first two commas split the text. "258,1,a,b" has first 3 and second 5, so critical is
  // "1" and the link "a,b".
  const std::string critical = second == std::string::npos ? "" : text.substr(first + 1, second - first - 1);
  // p != end refuses a version with trailing characters, such as "12x".
  if (second == std::string::npos || first == 0 || ec != std::errc() || p != end ||
      (critical != "0" && critical != "1")) {
    error = "update '" + text + "' is not VERSION,CRITICAL,LINK";
    return false;
  }
  offer.offered = true;
  offer.version = version;
  offer.critical = critical == "1";
  offer.fileLink = text.substr(second + 1);
  return true;
}

std::vector<std::array<uint8_t, 4>> UpdateOfferRecords(const UpdateOffer& offer) {
  // Unsigned, so that a negative version shifts as its plain two's complement bytes.
  const auto v = static_cast<uint32_t>(offer.version);
  const auto byte = [v](int shift) { return static_cast<uint8_t>(v >> shift); };
  // Version 258 is 0x00000102: if critical, the last three octets are 1.0.0 here and 0.1.2 in the
  // second record.
  return {{dns::kCategoryOctet, static_cast<uint8_t>(offer.critical ? 1 : 0), byte(24), byte(16)},
          {dns::kCategoryOctet, 0, byte(8), byte(0)}};
}
