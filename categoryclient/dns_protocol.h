// The DNS messages of the category protocol without the sockets: building a query, telling
// whether a datagram answers it, reading the answer records and turning them into category
// codes. Everything here reads bytes from the network, so every step is bounded by the
// datagram; nothing here blocks or allocates more than the datagram's worth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "categoryclient/category_codes.h"
#include "platform/cstring.h"

// Why a reply is refused.
enum class DnsReplyStatus {
  kOk,
  kTooShort,          // the header or the question is cut off
  kBadName,           // a name runs past the end, or has a reserved label type
  kRecordOutOfRange,  // a record starts at or past the end, or its data does not fit
  kWrongId,
  kWrongQuestion,
};

// The name as labels, one byte per UTF-16 code unit (its low byte), after dropping one
// trailing dot. False for a name that is empty, has an empty label or one over 63 bytes, or
// would encode to more than 255 bytes.
bool EncodeDnsName(const CString& name, std::vector<uint8_t>& out);

// A query with one question of `type` (class IN) and only recursion desired set; false
// when the name cannot be encoded.
bool BuildDnsQuery(uint16_t id, const CString& name, uint16_t type, std::vector<uint8_t>& query);

// The question of a message that has one, right after the header.
struct DnsQuestion {
  std::string name;  // the labels' bytes with dots between them
  uint16_t type = 0;
  size_t end = 0;  // just past QTYPE and QCLASS
};
// False when the question runs past `length` or has a label over 63 bytes (which a
// compression pointer is too).
bool ReadDnsQuestion(const uint8_t* message, size_t length, DnsQuestion& question);

// Whether `reply` answers `query`: the same ID, and the same question (name without regard
// to ASCII case, type and class) right after the header.
DnsReplyStatus MatchDnsReply(const uint8_t* reply, size_t length, const std::vector<uint8_t>& query);

// One answer record: where its fixed part lies in the reply, and a copy of its data.
struct DnsAnswerRecord {
  uint16_t type() const { return static_cast<uint16_t>(fixed[0] << 8 | fixed[1]); }

  const uint8_t* fixed;  // TYPE, CLASS, TTL and RDLENGTH, inside the reply
  // An A record's data bytes, a TXT record's bytes after the first (the text of one
  // character-string), nothing for other types; then a zero byte.
  std::vector<uint8_t> data;
};

// Skips the header and one question, then reads ANCOUNT records; their owner names are
// skipped, never followed.
DnsReplyStatus ReadDnsAnswerRecords(const uint8_t* reply, size_t length, std::vector<DnsAnswerRecord>& records);

// A reply with no answers is a success without codes, whatever its response code. A reply
// that does not read adds nothing and gives false.
bool ParseDnsAnswer(const uint8_t* reply, size_t length, CategoryCodes& codes);
bool ParseDnsAnswerA(const uint8_t* reply, size_t length, CategoryCodes& codes);

// Category answers: an A record must be 127.b.c.d (else false, codes decoded before stay)
// and gives the mapped octets b, c, d; a TXT record gives the low 8 bits of each
// comma-separated number. Other types are skipped.
bool DecodeCategoryAnswer(const DnsAnswerRecord* records, size_t count, CategoryCodes& codes);
// Probe and update answers: the four octets of every A record, unmapped.
bool DecodeCategoryAnswerA(const DnsAnswerRecord* records, size_t count, CategoryCodes& codes);

// Appends the code an octet stands for: nothing for 0, 0 for 127, -5 for 251, -2 for 254,
// -1 for 255, else the octet's value.
void MapCategoryOctet(uint8_t octet, CategoryCodes& codes);
