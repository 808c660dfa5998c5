/*
 * Waits on sockets with poll and moves whole buffers over them. WaitForSocket watches the caller's
 * descriptor and, where there is one, the stop signal's, and looks at the stop flag before each
 * poll. SendAll and ReceiveExactly loop over partial transfers and do no waiting of their own, so
 * they count on a blocking descriptor.
 */
#include "platform/socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

int WaitForSocket(int fd, short events, DWORD timeoutMs, const StopSignal* stop) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutMs != INFINITE;
  // Fixed before the loop, so that repeated interruptions cannot stretch the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  const int stopFd = stop != nullptr ? stop->fd() : -1;
  for (;;) {
    if (stop != nullptr && stop->stopped()) {
      errno = ECANCELED;
      return -1;
    }
    int slice = -1;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A deadline already passed must give 0, a last look without waiting: poll takes a negative
      // time-out as no limit.
      slice = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    // Without a stop descriptor only the socket is polled; the flag is still read on each turn.
    const int r = poll(p, stopFd >= 0 ? 2 : 1, slice);
    if (r > 0 && p[0].revents != 0) return 1;
    if (r > 0) continue;  // the stop: seen at the top
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int OpenSocket(int type, int protocol) { return socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol); }

void CloseSocket(int& fd) {
  if (fd < 0) return;
  // Ends the connection even if a forked child still holds a copy of the descriptor, which close
  // alone would not do.
  shutdown(fd, SHUT_RDWR);
  close(fd);
  fd = -1;
}

sockaddr_in WithPort(const sockaddr_in& address, uint16_t port) {
  sockaddr_in a = address;
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return a;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  // Field by field, since the structure's padding bytes may differ between equal endpoints.
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool SendAll(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // With MSG_NOSIGNAL a vanished peer gives an error here instead of a SIGPIPE, which would by
    // default end the process.
    const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveExactly(int fd, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed its side; bytes received before that stay in the buffer, with no
    // count given.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}
