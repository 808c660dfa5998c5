/*
 * Turns one DNS query datagram into one reply datagram. AnswerDnsQuery checks the query, strips
 * the configured suffix, and picks records from the probe address, the update offer or the table,
 * in that order. EncodeCategoryRecords packs table codes into A and TXT records, with OctetOf
 * deciding which codes an A record can carry. The reply reuses the query's header and question,
 * and records are appended until the size limit is reached.
 */
#include "tools/category-service/dns_answers.h"

#include <arpa/inet.h>

#include <optional>

#include "categoryclient/dns_format.h"
#include "categoryclient/dns_protocol.h"
#include "support/settings.h"

namespace {

constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kFlagRecursionAvailable = 0x0080;
constexpr uint16_t kNameError = 3;
constexpr uint32_t kTtl = 60;

// The octet that stands for `code` in an A record, or nothing, which sends the code to TXT.
// Special codes go first because their octets differ from their values; the padding octet is never
// given out as an ordinary code.
std::optional<uint8_t> OctetOf(int32_t code) {
  for (const dns::OctetCode& special : dns::kSpecialOctets) {
    if (special.code == code) return special.octet;
  }
  for (const dns::OctetCode& special : dns::kSpecialOctets) {
    if (special.octet == code) return std::nullopt;  // that octet means another code
  }
  if (code > dns::kNoCodeOctet && code <= 255) return static_cast<uint8_t>(code);
  return std::nullopt;
}

bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
  // The strict '>' refuses a name that is nothing but the suffix, so the host left after stripping
  // is never empty.
  return name.size() > suffix.size() && LowerAscii(name.substr(name.size() - suffix.size())) == LowerAscii(suffix);
}

}  // namespace

std::array<uint8_t, 4> DefaultProbeAddress() {
  std::array<uint8_t, 4> octets{};
  inet_pton(AF_INET, CString(settings::kProbeAnswerAddress.defaultValue).ToUtf8().c_str(), octets.data());
  return octets;
}

// Keeps the order of the codes by starting a new record whenever the kind changes. Four codes with
// octets make two A records, the second padded; {300, -7} makes one TXT record, a length byte of 6
// and then "300,-7".
std::vector<DnsRecordData> EncodeCategoryRecords(const std::vector<int32_t>& codes) {
  std::vector<DnsRecordData> records;
  for (size_t i = 0; i < codes.size();) {
    if (OctetOf(codes[i])) {
      DnsRecordData a{dns::kTypeA, {dns::kCategoryOctet}};
      for (; i < codes.size() && a.data.size() < 4 && OctetOf(codes[i]); ++i) a.data.push_back(*OctetOf(codes[i]));
      a.data.resize(4, dns::kNoCodeOctet);
      records.push_back(std::move(a));
    } else {
      // One character-string holds at most 255 bytes.
      std::string text = std::to_string(codes[i++]);
      for (; i < codes.size() && !OctetOf(codes[i]); ++i) {
        const std::string next = "," + std::to_string(codes[i]);
        if (text.size() + next.size() > 255) break;
        text += next;
      }
      text.insert(text.begin(), static_cast<char>(text.size()));
      records.push_back({dns::kTypeTxt, std::vector<uint8_t>(text.begin(), text.end())});
    }
  }
  return records;
}

bool AnswerDnsQuery(const uint8_t* query, size_t length, const DnsAnswerConfig& config, std::vector<uint8_t>& reply) {
  DnsQuestion question;
  // The length test must stay first, as the reads after it rely on a complete header.
  if (length < dns::kHeaderSize || (dns::ReadU16(query + 2) & kFlagResponse) != 0 || dns::ReadU16(query + 4) != 1 ||
      !ReadDnsQuestion(query, length, question)) {
    return false;
  }
  const std::string& name = question.name;
  const uint16_t type = question.type;

  std::vector<DnsRecordData> records;
  bool known = true;
  std::string host = name;
  if (!config.suffix.empty()) {
    known = EndsWithNoCase(name, config.suffix);
    if (known) host.resize(name.size() - config.suffix.size());
  }
  const UpdateOffer* update = config.update;
  // Probe and update names are compared after the suffix is gone, and only for type A; other types
  // fall through to the table.
  if (known && LowerAscii(host) == dns::kProbeName && type == dns::kTypeA) {
    records.push_back({dns::kTypeA, {config.probeAddress.begin(), config.probeAddress.end()}});
  } else if (known && update != nullptr && update->offered && !update->lookupName.empty() &&
             LowerAscii(host) == LowerAscii(update->lookupName) && type == dns::kTypeA) {
    for (const auto& r : UpdateOfferRecords(*update)) records.push_back({dns::kTypeA, {r.begin(), r.end()}});
  } else if (const std::vector<int32_t>* codes = known && config.table ? config.table->Find(host) : nullptr) {
    records = EncodeCategoryRecords(*codes);
  } else {
    known = false;
  }

  // Copying up to the question's end returns the query's id and question and drops whatever
  // followed them.
  reply.assign(query, query + question.end);
  uint16_t flags = kFlagResponse | (dns::ReadU16(query + 2) & dns::kFlagRecursionDesired) | kFlagRecursionAvailable;
  if (!known) flags |= kNameError;
  uint16_t answers = 0;
  for (const DnsRecordData& r : records) {
    if (reply.size() + 2 + dns::kRecordFixedSize + r.data.size() > dns::kMaxMessageSize) {
      flags |= kFlagTruncated;
      break;
    }
    // A compression pointer: the top two bits mark it, the rest is the offset 12 where the
    // question's name starts.
    dns::AppendU16(reply, 0xC000 | dns::kHeaderSize);  // the question's name
    dns::AppendU16(reply, r.type);
    dns::AppendU16(reply, dns::kClassIn);
    dns::AppendU16(reply, static_cast<uint16_t>(kTtl >> 16));
    dns::AppendU16(reply, static_cast<uint16_t>(kTtl));
    dns::AppendU16(reply, static_cast<uint16_t>(r.data.size()));
    reply.insert(reply.end(), r.data.begin(), r.data.end());
    ++answers;
  }
  reply[2] = static_cast<uint8_t>(flags >> 8);
  reply[3] = static_cast<uint8_t>(flags);
  // Clears the answer, authority and additional counts taken over from the query, whose extra
  // records were not copied. The question count in bytes 4 and 5 stays 1.
  for (size_t i = 6; i < dns::kHeaderSize; ++i) reply[i] = 0;
  reply[6] = static_cast<uint8_t>(answers >> 8);
  reply[7] = static_cast<uint8_t>(answers);
  return true;
}
