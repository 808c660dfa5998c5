// Frames as a master server (or anyone on the path) may send them, read as a reply to the
// category request and as a request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "categoryclient/frame.h"
#include "categoryclient/frame_format.h"
#include "support/exceptions.h"

namespace {

void Read(const uint8_t* data, size_t size, const tcp_connection::FrameEcho* echo) {
  size_t at = 0;
  tcp_connection::ReceivedFrame frame;
  std::vector<uint8_t> payload;
  try {
    tcp_connection::ReadFrame(
        [&](uint8_t* buffer, size_t length) {
          if (size - at < length) throw QEB::ExceptionSocket(0);
          std::memcpy(buffer, data + at, length);
          at += length;
        },
        echo, frame, payload);
  } catch (const QEB::ExceptionSocket&) {
  } catch (const QEB::ExceptionDeCompress&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tcp_connection::FrameEcho echo{frame::kRequestType, frame::kRequestId};
  Read(data, size, &echo);
  Read(data, size, nullptr);
  return 0;
}
