// One TCP connection to the master server carrying one framed request and its reply
// (categoryclient/frame_format.h). Build it, Connect, Send, Receive, and drop it; it is
// never reused. It belongs to one thread.
//
// Failures throw QEB::ExceptionSocket (code 1 for a time-out or a frame that disagrees with
// itself or the request, code 2 for an oversized one, else the errno of the failed call:
// ECANCELED for a wait that the stop signal ended)
// or QEB::ExceptionDeCompress (zlib's code). Socket errors close the connection first.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "categoryclient/frame.h"
#include "platform/stop_signal.h"
#include "platform/win_types.h"
#include "support/settings.h"

namespace tcp_connection {

// How long a connection waits, in milliseconds: for the connection to be made, and for
// each read and write; and the signal that ends any of these waits at once (none: only the
// time-outs do). The category client reads the time-outs from the MasterConnectTimeout and
// MasterReceiveTimeout settings when it selects a server, and gives its own stop signal.
struct ConnectionTimeouts {
  DWORD connectMs = settings::kMasterConnectTimeout.defaultValue;
  DWORD receiveMs = settings::kMasterReceiveTimeout.defaultValue;
  const StopSignal* stop = nullptr;
};

class CTcpConnection {
 public:
  // A socket for the address with `port` (host order); throws ExceptionSocket code 1 when
  // none can be made.
  CTcpConnection(const sockaddr_in& address, uint16_t port, const ConnectionTimeouts& timeouts = {});
  ~CTcpConnection();
  CTcpConnection(const CTcpConnection&) = delete;
  CTcpConnection& operator=(const CTcpConnection&) = delete;

  // True when the attempt completed in time (and was not stopped); a refused connection
  // shows in Send or Receive.
  bool Connect();
  // One frame; the payload is compressed first when `flags` has 2.
  void Send(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t flags, uint16_t id);
  // One frame answering the last one sent; its payload, inflated when needed.
  void Receive(std::vector<uint8_t>& output);
  void Close();

  uint32_t receivedFlags() const { return received_.flags; }

 private:
  void ReadExact(uint8_t* buffer, size_t length);
  [[noreturn]] void FailSocket(int error);

  int socket_ = -1;
  ConnectionTimeouts timeouts_;
  sockaddr_in server_{};
  ReceivedFrame received_;
  uint32_t sentType_ = 0;
  uint16_t sentId_ = 0;
};

}  // namespace tcp_connection
