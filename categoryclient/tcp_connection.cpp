/*
 * Sends one request frame and reads one reply frame over a TCP socket. Send keeps the type and id
 * it sent, and Receive has the reply checked against them, so Send must come first. Connect
 * reports failure by returning false, while Send and Receive throw. A time-out throws with the
 * socket still open, and other failed waits and calls go through FailSocket, which closes it
 * first.
 */
#include "categoryclient/tcp_connection.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/socket.h"
#include "support/exceptions.h"

namespace tcp_connection {

CTcpConnection::CTcpConnection(const sockaddr_in& address, uint16_t port, const ConnectionTimeouts& timeouts)
    : timeouts_(timeouts), server_(WithPort(address, port)) {
  socket_ = OpenSocket(SOCK_STREAM, IPPROTO_TCP);
  if (socket_ < 0) throw QEB::ExceptionSocket(1);
}

CTcpConnection::~CTcpConnection() { Close(); }

void CTcpConnection::Close() { CloseSocket(socket_); }

// The error is taken by value, so nothing Close does to errno can alter the code that is thrown.
void CTcpConnection::FailSocket(int error) {
  Close();
  throw QEB::ExceptionSocket(static_cast<uint32_t>(error));
}

bool CTcpConnection::Connect() {
  if (socket_ < 0 || (timeouts_.stop != nullptr && timeouts_.stop->stopped())) return false;
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // A socket polls as writable once the attempt ends, whether it succeeded or failed, so 1 means
  // finished, not accepted.
  return WaitForSocket(socket_, POLLOUT, timeouts_.connectMs, timeouts_.stop) == 1;
}

void CTcpConnection::Send(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t flags, uint16_t id) {
  const std::vector<uint8_t> bytes = BuildOutgoingFrame(payload, length, flags, static_cast<uint8_t>(type), id);
  sentType_ = type;
  sentId_ = id;
  size_t done = 0;
  while (done < bytes.size()) {
    if (socket_ < 0) throw QEB::ExceptionSocket(1);
    // MSG_NOSIGNAL: a peer that went away must give an error, not end the process.
    const ssize_t n = send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The wait starts afresh after each partial send, so receiveMs bounds a pause in the
      // transfer, not its whole length.
      const int ready = WaitForSocket(socket_, POLLOUT, timeouts_.receiveMs, timeouts_.stop);
      if (ready == 0) throw QEB::ExceptionSocket(1);
      if (ready < 0) FailSocket(errno);
      continue;
    }
    FailSocket(n == 0 ? 0 : errno);
  }
}

void CTcpConnection::ReadExact(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (socket_ < 0) throw QEB::ExceptionSocket(1);
    const int ready = WaitForSocket(socket_, POLLIN, timeouts_.receiveMs, timeouts_.stop);
    if (ready == 0) throw QEB::ExceptionSocket(1);
    if (ready < 0) FailSocket(errno);
    const ssize_t n = recv(socket_, buffer + done, length - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // Readiness can be spurious and a signal can interrupt the read; neither ends the frame, so
      // the loop waits again.
      continue;
    } else {
      FailSocket(n == 0 ? 0 : errno);  // 0: the peer closed
    }
  }
}

void CTcpConnection::Receive(std::vector<uint8_t>& output) {
  // The type is compared by its byte, the only part of it that travels.
  const FrameEcho echo{static_cast<uint8_t>(sentType_), sentId_};
  ReadFrame([this](uint8_t* buffer, size_t length) { ReadExact(buffer, length); }, &echo, received_, output);
}

}  // namespace tcp_connection
