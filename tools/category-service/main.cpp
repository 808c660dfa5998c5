// brenvik-category-service: a local stand-in of the remote category service for tests and
// the demo. It answers DNS category queries (UDP), the master server's framed protocol
// (TCP) and the SOAP web service (HTTP) from a table of hosts and category codes, and
// prints the ports it bound as one line of JSON: {"dns":N,"frame":N,"http":N}.
//
//   brenvik-category-service [--address A] [--dns-port N] [--frame-port N] [--http-port N]
//                            [--suffix .S] [--probe-address A] [--table FILE]
//                            [--update VERSION,CRITICAL,LINK] [--update-name NAME] [HOST=CODES ...]
//
// Ports default to 0 (any free port), the address to 127.0.0.1. With --suffix, DNS answers
// only names under the suffix. With --update, GetUpdates offers that setup, and with
// --update-name too, so do the A records of that name. It runs until it is killed.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "categoryclient/dns_format.h"
#include "tools/category-service/category_table.h"
#include "tools/category-service/dns_answers.h"
#include "tools/category-service/frame_service.h"
#include "tools/category-service/soap_service.h"

namespace {

constexpr int kIdleSeconds = 30;

struct Options {
  std::string address = "127.0.0.1";
  uint16_t dnsPort = 0;
  uint16_t framePort = 0;
  uint16_t httpPort = 0;
  DnsAnswerConfig dns;
  UpdateOffer update;
};

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "brenvik-category-service: %s\n", message.c_str());
  std::exit(2);
}

uint16_t PortOf(const char* text) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (*text == 0 || *end != 0 || n > 65535) Die(std::string("bad port ") + text);
  return static_cast<uint16_t>(n);
}

// A bound socket on the address; `port` becomes the port the system gave.
int Bind(const std::string& address, int type, uint16_t& port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("cannot make a socket");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) Die("bad address " + address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("cannot bind " + address + ":" + std::to_string(port));
  if (type == SOCK_STREAM && listen(fd, 64) != 0) Die("cannot listen");
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

void AnswerDatagram(int fd, const DnsAnswerConfig& config) {
  uint8_t query[dns::kMaxMessageSize];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
  std::vector<uint8_t> reply;
  if (n > 0 && AnswerDnsQuery(query, static_cast<size_t>(n), config, reply)) {
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

template <typename Serve>
void Accept(int listener, const CategoryTable& table, Serve serve) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const timeval idle{kIdleSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  std::thread([fd, &table, serve] {
    serve(fd, table);
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CategoryTable table;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--address") {
      o.address = value();
    } else if (arg == "--dns-port") {
      o.dnsPort = PortOf(value());
    } else if (arg == "--frame-port") {
      o.framePort = PortOf(value());
    } else if (arg == "--http-port") {
      o.httpPort = PortOf(value());
    } else if (arg == "--suffix") {
      o.dns.suffix = value();
    } else if (arg == "--probe-address") {
      const char* text = value();
      if (inet_pton(AF_INET, text, o.dns.probeAddress.data()) != 1) Die(std::string("bad address ") + text);
    } else if (arg == "--update") {
      if (!ParseUpdateOffer(value(), o.update, error)) Die(error);
    } else if (arg == "--update-name") {
      o.update.lookupName = value();
    } else if (arg == "--table") {
      if (!table.Load(value(), error)) Die(error);
    } else if (arg.rfind("--", 0) == 0 || !table.Add(arg, error)) {
      Die(error.empty() ? "unknown option " + arg : error);
    }
  }
  o.dns.table = &table;
  o.dns.update = &o.update;
  const int udp = Bind(o.address, SOCK_DGRAM, o.dnsPort);
  const int frames = Bind(o.address, SOCK_STREAM, o.framePort);
  const int http = Bind(o.address, SOCK_STREAM, o.httpPort);
  std::printf("{\"dns\":%u,\"frame\":%u,\"http\":%u}\n", o.dnsPort, o.framePort, o.httpPort);
  std::fflush(stdout);

  pollfd fds[] = {{udp, POLLIN, 0}, {frames, POLLIN, 0}, {http, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 3, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) AnswerDatagram(udp, o.dns);
    if ((fds[1].revents & POLLIN) != 0) Accept(frames, table, ServeFrameConnection);
    if ((fds[2].revents & POLLIN) != 0) {
      Accept(http, table, [&o](int fd, const CategoryTable& t) { ServeHttpConnection(fd, t, o.update); });
    }
  }
}
