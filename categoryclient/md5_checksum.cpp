/*
 * Computes an MD5 digest with nettle, using a fresh context for each call, so calls share nothing.
 */
#include "categoryclient/md5_checksum.h"

#include <nettle/md5.h>

namespace tcp_connection::MD5 {

void CMD5Checksum::GetMD5(const uint8_t* data, size_t length, uint8_t digest[16]) const {
  md5_ctx hash;
  md5_init(&hash);
  if (length != 0) md5_update(&hash, length, data);
  md5_digest(&hash, MD5_DIGEST_SIZE, digest);
}

}  // namespace tcp_connection::MD5
