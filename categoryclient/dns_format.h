// The DNS category protocol as the client and the local category service both speak it:
// plain DNS over UDP, with category codes carried in A records 127.x.y.z (one code per
// octet after the first) or in TXT records of comma-separated numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dns {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxMessageSize = 512;
inline constexpr size_t kMaxLabelLength = 63;
inline constexpr size_t kMaxEncodedNameLength = 255;
// TYPE, CLASS, TTL and RDLENGTH of a resource record.
inline constexpr size_t kRecordFixedSize = 10;

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kClassIn = 1;
inline constexpr uint16_t kFlagRecursionDesired = 0x0100;
// A length byte with both top bits set is a compression pointer (two bytes).
inline constexpr uint8_t kPointerMask = 0xC0;

// The name the server probe asks an A record of, bare or followed by the lookup suffix.
inline constexpr const char* kProbeName = "test-category";

// First octet of an A record that carries category codes.
inline constexpr uint8_t kCategoryOctet = 127;
// An octet that carries no code.
inline constexpr uint8_t kNoCodeOctet = 0;
// Octets that stand for codes other than their own value.
struct OctetCode {
  uint8_t octet;
  int32_t code;
};
inline constexpr OctetCode kSpecialOctets[] = {{127, 0}, {251, -5}, {254, -2}, {255, -1}};

// 16-bit numbers travel in network order.
inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace dns
