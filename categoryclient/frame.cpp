/*
 * Turns payloads into frames and reads frames back from a stream of bytes. On the way out
 * BuildOutgoingFrame compresses when the flags ask for it and BuildFrame lays the pieces out in
 * one buffer. On the way in ReadFrame pulls bytes through the caller's reader and tests lengths,
 * echo and digest before it inflates anything. No state is kept between calls: the flags word
 * alone tells both sides which optional pieces are present.
 */
#include "categoryclient/frame.h"

#include <zlib.h>

#include <cstring>

#include "categoryclient/frame_format.h"
#include "categoryclient/md5_checksum.h"
#include "support/exceptions.h"

namespace tcp_connection {

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t ReadU32(const uint8_t* p) {
  // Each byte is widened before the shift; a plain byte promotes to int, where a top byte of 0x80
  // or more shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool DigestMatches(const std::vector<uint8_t>& bytes, const uint8_t* digest) {
  uint8_t computed[frame::kDigestSize];
  MD5::CMD5Checksum().GetMD5(bytes.data(), bytes.size(), computed);
  return std::memcmp(computed, digest, sizeof computed) == 0;
}

[[noreturn]] void Refuse(uint32_t code) { throw QEB::ExceptionSocket(code); }

// Bytes of digest and trailer that follow the header.
size_t FrameExtrasLength(uint32_t flags) {
  // Flags 12 (no digest, trailer) give 0 + 4 = 4 bytes; flags 10 (compressed, trailer) give 16 + 4
  // = 20.
  return ((flags & frame::kFlagNoDigest) == 0 ? frame::kDigestSize : 0) +
         ((flags & frame::kFlagTrailer) != 0 ? frame::kTrailerSize : 0);
}

// Inflates into at most `uncompressedLength` bytes and cuts `out` to what came out.
void DecompressPayload(const uint8_t* data, size_t length, uint32_t uncompressedLength, std::vector<uint8_t>& out) {
  out.assign(uncompressedLength, 0);
  uLongf size = uncompressedLength;
  // zlib fails when the stream holds more than `size` bytes, so a payload larger than its header
  // declared is an error, while a smaller one is accepted.
  const int r = uncompress(out.data(), &size, data, static_cast<uLong>(length));
  if (r != Z_OK) {
    out.clear();
    throw QEB::ExceptionDeCompress(static_cast<uint32_t>(r));
  }
  out.resize(size);
}

}  // namespace

std::vector<uint8_t> BuildFrame(const uint8_t* payload, uint32_t length, uint32_t uncompressedLength, uint32_t flags,
                                uint8_t type, uint16_t id) {
  std::vector<uint8_t> out;
  out.reserve(frame::kHeaderSize + FrameExtrasLength(flags) + length);
  AppendU32(out, length);
  AppendU32(out, (flags & frame::kFlagCompressed) != 0 ? uncompressedLength : 0);
  AppendU32(out, flags);
  if ((flags & frame::kFlagNoDigest) == 0) {
    uint8_t digest[frame::kDigestSize] = {};
    // With no payload the zeroed digest is still written, because the reader works out the length
    // of the extras from the flags alone.
    if (length != 0) MD5::CMD5Checksum().GetMD5(payload, length, digest);
    out.insert(out.end(), digest, digest + sizeof digest);
  }
  if ((flags & frame::kFlagTrailer) != 0) {
    out.push_back(type);
    out.push_back(frame::kVersion);
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(id >> 8));
  }
  if (length != 0) out.insert(out.end(), payload, payload + length);
  return out;
}

std::vector<uint8_t> BuildOutgoingFrame(const uint8_t* payload, uint32_t length, uint32_t flags, uint8_t type,
                                        uint16_t id) {
  if ((flags & frame::kFlagCompressed) == 0) return BuildFrame(payload, length, 0, flags, type, id);
  const std::vector<uint8_t> packed = CompressPayload(payload, length);
  // BuildFrame sees only the packed bytes, so the digest covers what travels and can be checked
  // before inflating.
  return BuildFrame(packed.data(), static_cast<uint32_t>(packed.size()), length, flags, type, id);
}

std::vector<uint8_t> CompressPayload(const uint8_t* data, size_t length) {
  // compressBound is zlib's worst case, so data that does not shrink still fits; the buffer is cut
  // to the real size afterwards.
  uLongf size = compressBound(static_cast<uLong>(length));
  std::vector<uint8_t> out(size);
  const int r = compress2(out.data(), &size, data, static_cast<uLong>(length), 9);
  if (r != Z_OK) throw QEB::ExceptionDeCompress(static_cast<uint32_t>(r));
  out.resize(size);
  return out;
}

FrameHeader DecodeFrameHeader(const uint8_t* bytes) {
  return FrameHeader{ReadU32(bytes), ReadU32(bytes + 4), ReadU32(bytes + 8)};
}

void ReadFrame(const ExactReader& read, const FrameEcho* echo, ReceivedFrame& received, std::vector<uint8_t>& payload) {
  // Cleared first, so that a refused frame leaves no payload of an earlier one behind.
  payload.clear();
  uint8_t header[frame::kHeaderSize];
  read(header, sizeof header);
  const FrameHeader h = DecodeFrameHeader(header);
  if (h.payloadLength > frame::kMaxPayloadLength) Refuse(2);
  received.uncompressedLength = h.uncompressedLength;
  received.flags = h.flags;
  const bool compressed = (h.flags & frame::kFlagCompressed) != 0;
  // The flag and the length must agree both ways: flag 2 with length 0 is refused, and so is
  // length 5 without flag 2.
  if (compressed ? h.uncompressedLength == 0 : h.uncompressedLength != 0) Refuse(1);
  if (h.uncompressedLength > frame::kMaxUncompressedLength) Refuse(2);

  uint8_t extras[frame::kDigestSize + frame::kTrailerSize];
  const size_t extrasLength = FrameExtrasLength(h.flags);
  if (extrasLength != 0) read(extras, extrasLength);
  const uint8_t* digest = (h.flags & frame::kFlagNoDigest) == 0 ? extras : nullptr;
  if ((h.flags & frame::kFlagTrailer) != 0) {
    // The trailer starts at offset 16 behind a digest, or at 0 without one.
    const uint8_t* trailer = extras + (digest != nullptr ? frame::kDigestSize : 0);
    received.type = static_cast<int8_t>(trailer[0]);
    received.id = static_cast<uint16_t>(trailer[2] | trailer[3] << 8);
    // Compares the raw type byte, since `received.type` is signed and would turn 200 into -56. A
    // wrong echo is refused before the payload is read.
    if (echo != nullptr && (trailer[0] != echo->type || trailer[1] != frame::kVersion || received.id != echo->id)) {
      Refuse(1);
    }
  }

  std::vector<uint8_t> bytes(h.payloadLength);
  if (!bytes.empty()) read(bytes.data(), bytes.size());
  // An empty payload carries no digest worth checking.
  if (digest != nullptr && !bytes.empty() && !DigestMatches(bytes, digest)) Refuse(1);
  if (!compressed) {
    payload = std::move(bytes);
  } else if (!bytes.empty()) {
    DecompressPayload(bytes.data(), bytes.size(), h.uncompressedLength, payload);
  }
}

}  // namespace tcp_connection
