/*
 * Turns names into query datagrams and reply datagrams into category codes, keeping no state
 * between calls. ReadDnsAnswerRecords checks the whole answer section against the length before a
 * decoder sees a record, so a malformed reply leaves the caller's codes untouched, while a decoder
 * that refuses a record keeps what it added earlier. The Parse functions compare neither ID nor
 * question, so a caller that cares which query is answered runs MatchDnsReply first.
 */
#include "categoryclient/dns_protocol.h"

#include <string_view>

#include "categoryclient/dns_format.h"
#include "support/string_helpers.h"

namespace {

// Length bytes in a query are at most 63, below 'A' (65), so folding a whole question leaves them
// as they are.
uint8_t FoldCase(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + ('a' - 'A')) : b; }

// Moves `pos` past a name: labels up to a zero byte, or up to a pointer (not followed).
bool SkipName(const uint8_t* reply, size_t length, size_t& pos) {
  for (;;) {
    if (pos >= length) return false;
    const uint8_t b = reply[pos];
    if (b == 0) {
      pos += 1;
      return true;
    }
    if ((b & dns::kPointerMask) == dns::kPointerMask) {
      // Both pointer bytes must lie inside the reply, though their target is never used.
      if (pos + 2 > length) return false;
      pos += 2;
      return true;
    }
    if ((b & dns::kPointerMask) != 0) return false;  // the reserved label types 01 and 10
    // The jump may land past the end; the check at the top of the loop catches that before the
    // next read. Each turn moves at least two bytes, so the loop ends.
    pos += 1 + static_cast<size_t>(b);
  }
}

template <bool (*Decode)(const DnsAnswerRecord*, size_t, CategoryCodes&)>
bool Parse(const uint8_t* reply, size_t length, CategoryCodes& codes) {
  if (reply == nullptr || length < dns::kHeaderSize) return false;
  // ANCOUNT of zero returns before the question is looked at, so even a bare 12-byte header
  // succeeds.
  if (dns::ReadU16(reply + 6) == 0) return true;
  std::vector<DnsAnswerRecord> records;
  if (ReadDnsAnswerRecords(reply, length, records) != DnsReplyStatus::kOk) return false;
  return Decode(records.data(), records.size(), codes);
}

}  // namespace

bool EncodeDnsName(const CString& name, std::vector<uint8_t>& out) {
  out.clear();
  std::u16string_view n = name.str();
  if (!n.empty() && n.back() == u'.') n.remove_suffix(1);
  // Every inner dot turns into a length byte; the first length byte and the closing zero add two,
  // so 253 characters encode to 255 bytes.
  if (n.empty() || n.size() + 2 > dns::kMaxEncodedNameLength) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = n.find(u'.', start);
    const size_t end = dot == std::u16string_view::npos ? n.size() : dot;
    const size_t label = end - start;
    // Clearing here keeps a half-encoded name from reaching the caller.
    if (label == 0 || label > dns::kMaxLabelLength) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<uint8_t>(label));
    for (size_t i = start; i < end; ++i) out.push_back(static_cast<uint8_t>(n[i] & 0xFF));
    if (dot == std::u16string_view::npos) break;
    start = dot + 1;
  }
  out.push_back(0);
  return true;
}

bool BuildDnsQuery(uint16_t id, const CString& name, uint16_t type, std::vector<uint8_t>& query) {
  std::vector<uint8_t> encoded;
  // Encoding goes first, so a refused name leaves `query` as it was.
  if (!EncodeDnsName(name, encoded)) return false;
  query.clear();
  dns::AppendU16(query, id);
  dns::AppendU16(query, dns::kFlagRecursionDesired);
  dns::AppendU16(query, 1);  // QDCOUNT
  dns::AppendU16(query, 0);
  dns::AppendU16(query, 0);
  dns::AppendU16(query, 0);
  query.insert(query.end(), encoded.begin(), encoded.end());
  dns::AppendU16(query, type);
  dns::AppendU16(query, dns::kClassIn);
  return true;
}

bool ReadDnsQuestion(const uint8_t* message, size_t length, DnsQuestion& question) {
  question = DnsQuestion{};
  if (message == nullptr) return false;
  size_t pos = dns::kHeaderSize;
  for (;;) {
    if (pos >= length) return false;
    const uint8_t label = message[pos++];
    if (label == 0) break;
    // A label may end exactly at `length`; the next turn then fails for want of a closing zero.
    if (label > dns::kMaxLabelLength || pos + label > length) return false;
    if (!question.name.empty()) question.name += '.';
    question.name.append(reinterpret_cast<const char*>(message + pos), label);
    pos += label;
  }
  // QCLASS has to be present, but its value is not examined.
  if (pos + 4 > length) return false;
  question.type = dns::ReadU16(message + pos);
  question.end = pos + 4;
  return true;
}

DnsReplyStatus MatchDnsReply(const uint8_t* reply, size_t length, const std::vector<uint8_t>& query) {
  if (reply == nullptr || length < 2 || query.size() < dns::kHeaderSize) return DnsReplyStatus::kTooShort;
  // The ID is compared before the full length, so a short datagram with a foreign ID gives
  // kWrongId.
  if (reply[0] != query[0] || reply[1] != query[1]) return DnsReplyStatus::kWrongId;
  if (length < query.size()) return DnsReplyStatus::kTooShort;
  // Starts after the header because flags and counts differ in a reply. For "example.com" this
  // covers bytes 12 to 28: 13 of name, then type and class.
  for (size_t i = dns::kHeaderSize; i < query.size(); ++i) {
    if (FoldCase(reply[i]) != FoldCase(query[i])) return DnsReplyStatus::kWrongQuestion;
  }
  return DnsReplyStatus::kOk;
}

DnsReplyStatus ReadDnsAnswerRecords(const uint8_t* reply, size_t length, std::vector<DnsAnswerRecord>& records) {
  records.clear();
  if (reply == nullptr || length < dns::kHeaderSize) return DnsReplyStatus::kTooShort;
  const uint16_t answers = dns::ReadU16(reply + 6);
  size_t pos = dns::kHeaderSize;
  // One question is skipped whatever QDCOUNT says.
  if (!SkipName(reply, length, pos)) return DnsReplyStatus::kBadName;
  pos += 4;  // QTYPE and QCLASS
  if (pos > length) return DnsReplyStatus::kTooShort;
  for (uint16_t i = 0; i < answers; ++i) {
    if (pos >= length) return DnsReplyStatus::kRecordOutOfRange;
    if (!SkipName(reply, length, pos)) return DnsReplyStatus::kBadName;
    if (pos + dns::kRecordFixedSize > length) return DnsReplyStatus::kRecordOutOfRange;
    const uint8_t* fixed = reply + pos;
    const size_t dataLength = dns::ReadU16(fixed + 8);
    const uint8_t* data = fixed + dns::kRecordFixedSize;
    // The end is checked before any data is copied. An A record with a pointer owner at offset 29
    // has its fixed part at 31, its data at 41 and ends at 45.
    pos += dns::kRecordFixedSize + dataLength;
    if (pos > length) return DnsReplyStatus::kRecordOutOfRange;
    // `fixed` points into the reply, so the records must not outlive that buffer.
    DnsAnswerRecord record{fixed, {}};
    if (record.type() == dns::kTypeA) {
      record.data.assign(data, data + dataLength);
    } else if (record.type() == dns::kTypeTxt && dataLength > 0) {
      record.data.assign(data + 1, data + dataLength);
    }
    // The terminator stops the text scan in DecodeCategoryAnswer even when a TXT record has no
    // data, and makes a four-byte A record five bytes long here.
    record.data.push_back(0);
    records.push_back(std::move(record));
  }
  return DnsReplyStatus::kOk;
}

bool ParseDnsAnswer(const uint8_t* reply, size_t length, CategoryCodes& codes) {
  return Parse<DecodeCategoryAnswer>(reply, length, codes);
}

bool ParseDnsAnswerA(const uint8_t* reply, size_t length, CategoryCodes& codes) {
  return Parse<DecodeCategoryAnswerA>(reply, length, codes);
}

bool DecodeCategoryAnswer(const DnsAnswerRecord* records, size_t count, CategoryCodes& codes) {
  for (size_t i = 0; i < count; ++i) {
    const DnsAnswerRecord& r = records[i];
    if (r.type() == dns::kTypeA) {
      if (r.data.size() < 5) return false;  // four bytes and the terminator
      if (r.data[0] != dns::kCategoryOctet) return false;
      for (size_t k = 1; k < 4; ++k) MapCategoryOctet(r.data[k], codes);
    } else if (r.type() == dns::kTypeTxt) {
      // The text ends at its first zero byte; every piece between commas is one number.
      const std::string_view text(reinterpret_cast<const char*>(r.data.data()));
      size_t start = 0;
      for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is huge and substr clamps it to the end. After a
        // trailing comma `start` equals the size, which substr accepts as an empty piece.
        const int32_t value = LeadingDecimalToInt(text.substr(start, comma - start));
        // TXT numbers skip MapCategoryOctet: 300 becomes 44, and -1 becomes 255, where octet 255
        // of an A record gives -1.
        codes.push_back(static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFF));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
  }
  return true;
}

bool DecodeCategoryAnswerA(const DnsAnswerRecord* records, size_t count, CategoryCodes& codes) {
  for (size_t i = 0; i < count; ++i) {
    const DnsAnswerRecord& r = records[i];
    if (r.type() != dns::kTypeA) continue;
    if (r.data.size() < 5) return false;
    // The first octet is kept too, and needs not be 127.
    for (size_t k = 0; k < 4; ++k) codes.push_back(r.data[k]);
  }
  return true;
}

void MapCategoryOctet(uint8_t octet, CategoryCodes& codes) {
  // Zero is taken as filler, so code 0 has to travel as octet 127.
  if (octet == dns::kNoCodeOctet) return;
  for (const dns::OctetCode& special : dns::kSpecialOctets) {
    if (special.octet == octet) {
      codes.push_back(special.code);
      return;
    }
  }
  codes.push_back(octet);
}
