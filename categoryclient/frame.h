// Frames of the master server's protocol (categoryclient/frame_format.h): building them,
// and reading one through any source of bytes, so that the connection, the local category
// service and the tests share one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tcp_connection {

// A frame around `payload` as it travels (already compressed when `flags` has 2): the
// header, the payload's MD5 unless flag 4 (16 zero bytes when there is no payload), and
// with flag 8 the trailer of `type`, version 1 and `id`.
std::vector<uint8_t> BuildFrame(const uint8_t* payload, uint32_t length, uint32_t uncompressedLength, uint32_t flags,
                                uint8_t type, uint16_t id);

// A frame around `payload` as the sender has it: with flag 2 it is compressed first and
// the frame carries both lengths. Throws QEB::ExceptionDeCompress with zlib's code.
std::vector<uint8_t> BuildOutgoingFrame(const uint8_t* payload, uint32_t length, uint32_t flags, uint8_t type,
                                        uint16_t id);

// zlib at level 9. Throws QEB::ExceptionDeCompress with zlib's code.
std::vector<uint8_t> CompressPayload(const uint8_t* data, size_t length);

struct FrameHeader {
  uint32_t payloadLength;
  uint32_t uncompressedLength;
  uint32_t flags;
};
// The 12 header bytes.
FrameHeader DecodeFrameHeader(const uint8_t* bytes);

// What the reader learned of the last frame.
struct ReceivedFrame {
  uint32_t flags = 0;
  uint32_t uncompressedLength = 0;
  int32_t type = 0;  // the trailer's type byte, read as a signed byte
  uint16_t id = 0;
};

// Fills `length` bytes, or throws.
using ExactReader = std::function<void(uint8_t* buffer, size_t length)>;

// The trailer a reply must echo: the type and id of the frame it answers.
struct FrameEcho {
  uint8_t type;
  uint16_t id;
};

// Reads one frame and leaves its payload, inflated when it travelled compressed, in
// `payload`. A reply passes `echo`, the trailer it must carry if it has one; a request
// passes null. Throws QEB::ExceptionSocket with code 2 for a payload over 100000 bytes or
// one that would inflate past 1 MiB (before anything is allocated for it), code 1 for a
// frame that disagrees with itself, with its digest or with the echo, and
// QEB::ExceptionDeCompress for bad zlib data; the reader's own exceptions pass through.
void ReadFrame(const ExactReader& read, const FrameEcho* echo, ReceivedFrame& frame, std::vector<uint8_t>& payload);

}  // namespace tcp_connection
