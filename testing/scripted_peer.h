// Peers that follow a script, for tests of clients that talk to the network: a TCP
// listener and a UDP socket on 127.0.0.1 at a free port, each serving on a thread of its
// own until it is destroyed. Scripts see blocking sockets with a 10 s time-out, so a test
// whose client never comes still ends.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// 127.0.0.1 with `port`.
sockaddr_in Loopback(uint16_t port = 0);

class ScriptedTcpPeer {
 public:
  // Runs `script` on every accepted connection in turn; the connection is closed after it.
  using Script = std::function<void(int fd)>;
  explicit ScriptedTcpPeer(Script script);
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_;
  int stop_[2];
  uint16_t port_;
  std::thread thread_;
};

class ScriptedUdpPeer {
 public:
  // Runs `script` on every datagram that arrives, with the peer's socket and the sender.
  using Script = std::function<void(int fd, const std::vector<uint8_t>& datagram, const sockaddr_in& from)>;
  explicit ScriptedUdpPeer(Script script);
  ~ScriptedUdpPeer();
  ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
  ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

  uint16_t port() const { return port_; }

 private:
  int socket_;
  int stop_[2];
  uint16_t port_;
  std::thread thread_;
};

// One HTTP request as it came: the head up to and including the blank line, then as many
// body bytes as its Content-Length says. Empty when the peer goes away first.
std::string ReadHttpRequest(int fd);

// Reads until the peer closes (or the time-out passes): a peer that never answers.
void DrainUntilClosed(int fd);

}  // namespace testing_support
