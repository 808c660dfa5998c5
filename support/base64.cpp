/*
 * Converts between bytes and Base64 text in buffers the caller supplies, without allocating.
 * Encoding and decoding share one alphabet, from which the reverse table is built at compile time.
 * Callers size the output with Base64EncodedLength before Base64Encode, which checks the capacity
 * against it again.
 */
#include "support/base64.h"

#include "platform/hresult.h"
#include "support/exceptions.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Outside the range 0 to 63, so it cannot be mistaken for a decoded value.
constexpr int8_t kNotInAlphabet = -1;

struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value() {
    for (auto& v : value) v = kNotInAlphabet;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

int32_t Base64EncodedLength(int32_t n) {
  // The product is widened to 64 bits so that the test itself cannot overflow.
  if (n < 0 || int64_t{n} * 4 > 0x7FFFFFFF) throw QEB::ExceptionCrypto(u"Base64 length overflow", static_cast<uint32_t>(E_FAIL));
  return (n / 3 + (n % 3 != 0 ? 1 : 0)) * 4;
}

// outLength carries the capacity in and the characters written out. No terminating NUL is added.
bool Base64Encode(const uint8_t* data, int32_t length, char* out, int32_t* outLength) {
  if (data == nullptr || out == nullptr || outLength == nullptr || length < 0) return false;
  if (*outLength < Base64EncodedLength(length)) return false;
  int32_t o = 0;
  int32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  if (const int32_t rest = length - i; rest > 0) {
    // Missing bytes count as zero: the single byte 0x4D gives v = 0x4D0000, indices 19 and 16,
    // hence "TQ==".
    const uint32_t v = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  *outLength = o;
  return true;
}

bool Base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity, size_t* written) {
  if (text == nullptr || written == nullptr) return false;
  size_t o = 0;
  uint32_t group = 0;
  int count = 0;
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    const int8_t v = kDecode.value[static_cast<unsigned char>(text[i])];
    // Padding and line breaks are skipped here, so "=" does not end the input.
    if (v == kNotInAlphabet) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      if (o + 3 > capacity) return false;
      out[o++] = static_cast<uint8_t>(group >> 16);
      out[o++] = static_cast<uint8_t>(group >> 8);
      out[o++] = static_cast<uint8_t>(group);
      group = 0;
      count = 0;
    }
  }
  // A last group of k characters carries floor(6k / 8) whole bytes.
  const size_t tail = static_cast<size_t>(count) * 6 / 8;
  if (o + tail > capacity) return false;
  // Left-aligns the partial group in 24 bits. "TWE=" leaves three characters, so a shift by 6
  // gives 0x4D6100 and tail = 2 writes 0x4D and 0x61. A single leftover character yields no byte.
  group <<= 6 * (4 - count);
  for (size_t k = 0; k < tail; ++k) out[o++] = static_cast<uint8_t>(group >> (16 - 8 * k));
  *written = o;
  return true;
}

