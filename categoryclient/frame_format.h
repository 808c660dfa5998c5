// The framed protocol of the master server, as the client and the local category service
// both speak it over TCP. A frame is
//   u32 payload length   (of the payload as it travels; compressed with flag 2)
//   u32 uncompressed length (with flag 2; otherwise 0)
//   u32 flags
//   16 bytes MD5 of the payload as it travels   (absent with flag 4)
//   u8 type, u8 version 1, u16 id                (present with flag 8; a reply echoes it)
//   the payload
// with every number little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kDigestSize = 16;
inline constexpr size_t kTrailerSize = 4;

inline constexpr uint32_t kFlagLiveness = 1;
inline constexpr uint32_t kFlagCompressed = 2;
inline constexpr uint32_t kFlagNoDigest = 4;
inline constexpr uint32_t kFlagTrailer = 8;

inline constexpr uint8_t kVersion = 1;

// Largest payload a receiver reads, and largest payload it inflates to.
inline constexpr uint32_t kMaxPayloadLength = 100000;
inline constexpr uint32_t kMaxUncompressedLength = 1u << 20;

// The category request: a one-element XML message, <msg id="789" host="..."/>, answered
// by <msg id="789"> with one <cat> element per category code.
inline constexpr uint8_t kRequestType = 2;
inline constexpr uint16_t kRequestId = 0;
inline constexpr uint32_t kRequestFlags = kFlagNoDigest | kFlagTrailer;
inline constexpr int32_t kMessageId = 789;

// The liveness check: an empty frame, answered by an empty frame with the liveness flag.
inline constexpr uint8_t kLivenessType = 8;
inline constexpr uint16_t kLivenessId = 174;
inline constexpr uint32_t kLivenessFlags = kFlagLiveness | kFlagNoDigest | kFlagTrailer;

}  // namespace frame
