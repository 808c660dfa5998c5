// MD5 (RFC 1321) of a byte block, the digest of the framed protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tcp_connection::MD5 {

class CMD5Checksum {
 public:
  virtual ~CMD5Checksum() = default;
  // Writes the 16 digest bytes in the standard order; `data` may be null when `length` is 0.
  void GetMD5(const uint8_t* data, size_t length, uint8_t digest[16]) const;
};

}  // namespace tcp_connection::MD5
