/*
 * Runs test scripts against loopback sockets. Each peer's constructor binds a socket, makes a stop
 * pipe and starts a thread that waits on both; the destructor writes to the pipe, joins the thread
 * and only then closes the descriptors. Scripts run one at a time on that thread, so a slow one
 * holds up later clients and the destructor. The reading helpers are blocking calls that scripts
 * can make on their connection.
 */
#include "testing/scripted_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/socket.h"

namespace testing_support {

namespace {

int BoundSocket(int type, uint16_t& port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a = Loopback();
  socklen_t length = sizeof a;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(a.sin_port);
  return fd;
}

void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// Waits for `fd` or the stop pipe; false when asked to stop and nothing is pending, so
// that a client that came and went before the stop is still served.
bool WaitOrStop(int fd, int stop) {
  for (;;) {
    pollfd p[] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[0].revents != 0) return true;
    if (p[1].revents != 0) return false;
  }
}

void Stop(int stop[2], std::thread& thread) {
  const char byte = 0;
  (void)!write(stop[1], &byte, 1);
  thread.join();
  close(stop[0]);
  close(stop[1]);
}

}  // namespace

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// BoundSocket fills port_ while listener_ is being initialized; a default initializer on port_,
// declared later, would overwrite it.
ScriptedTcpPeer::ScriptedTcpPeer(Script script) : listener_(BoundSocket(SOCK_STREAM, port_)) {
  MakePipe(stop_);
  thread_ = std::thread([this, script = std::move(script)] {
    while (WaitOrStop(listener_, stop_[0])) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The limit makes a recv or send on a silent client return, so the join in the destructor
      // can finish.
      const timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      script(fd);
      CloseSocket(fd);
    }
  });
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  Stop(stop_, thread_);
  close(listener_);
}

ScriptedUdpPeer::ScriptedUdpPeer(Script script) : socket_(BoundSocket(SOCK_DGRAM, port_)) {
  MakePipe(stop_);
  thread_ = std::thread([this, script = std::move(script)] {
    while (WaitOrStop(socket_, stop_[0])) {
      // Larger than any UDP payload over IPv4, so nothing is cut off; an empty datagram still
      // reaches the script.
      std::vector<uint8_t> datagram(65536);
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &length);
      if (n < 0) continue;
      datagram.resize(static_cast<size_t>(n));
      script(socket_, datagram, from);
    }
  });
}

ScriptedUdpPeer::~ScriptedUdpPeer() {
  Stop(stop_, thread_);
  close(socket_);
}

std::string ReadHttpRequest(int fd) {
  std::string request;
  size_t headEnd;
  char c;
  // Reading single bytes stops exactly after the blank line, leaving the body and any following
  // request in the socket.
  while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
    if (recv(fd, &c, 1, 0) != 1) return std::string();
    request += c;
  }
  size_t length = 0;
  // Each p is the line end before a header: in "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n" p is
  // 15, the name starts at 17, and the search stops at headEnd, 34.
  for (size_t p = request.find("\r\n"); p != std::string::npos && p < headEnd; p = request.find("\r\n", p + 2)) {
    static const std::string kName = "content-length:";
    std::string line = request.substr(p + 2, kName.size());
    for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (line == kName) length = std::strtoul(request.c_str() + p + 2 + kName.size(), nullptr, 10);
  }
  std::string body(length, '\0');
  if (length != 0 && !ReceiveExactly(fd, body.data(), length)) return std::string();
  return request + body;
}

void DrainUntilClosed(int fd) {
  char buffer[256];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace testing_support
