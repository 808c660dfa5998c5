/*
 * Asks a DNS server over UDP for categories or IPv4 addresses, and resolves the server's host
 * name. Both query kinds go through one exchange that builds the query, sends it once and reads
 * datagrams until a matching reply, a failure or the deadline; the callers then decode the bytes.
 * A DnsSocket must be opened before it is queried, because the exchange takes the descriptor, the
 * server endpoint and the stop signal from it. The probe chains the pieces: resolve the host, open
 * a socket, then try up to two names.
 */
#include "categoryclient/dns_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "categoryclient/dns_format.h"
#include "categoryclient/dns_protocol.h"
#include "platform/class_factory.h"
#include "platform/socket.h"
#include "support/event_log_writer.h"
#include "support/settings.h"

namespace {

constexpr const char16_t* kLookupStarted = u"Обработка ссылки <?> на DNS началась";
constexpr const char16_t* kLookupSucceeded = u"Обработка ссылки <?> на DNS завершилась успешно";
constexpr const char16_t* kLookupFailed = u"Сбой при обращении к ДНС. Запрос на DNS не был отправлен.";

uint16_t RandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) == static_cast<ssize_t>(sizeof id)) return id;
  thread_local std::mt19937 fallback{std::random_device{}()};
  return static_cast<uint16_t>(fallback());
}

// Sends the query and waits for the datagram that answers it.
bool Exchange(DnsSocket& s, const CString& name, uint16_t type, DWORD timeoutMs, std::vector<uint8_t>& reply) {
  std::vector<uint8_t> query;
  if (s.socket < 0 || (s.stop != nullptr && s.stop->stopped()) || !BuildDnsQuery(RandomId(), name, type, query)) {
    return false;
  }
  if (sendto(s.socket, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s.server),
             sizeof s.server) != static_cast<ssize_t>(query.size())) {
    return false;
  }
  using Clock = std::chrono::steady_clock;
  // Fixed once, before the loop, so dropped datagrams cannot stretch the wait: with 1000 ms, a
  // stray one at 400 ms leaves 600 ms for the next wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buffer[dns::kMaxMessageSize];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || WaitForSocket(s.socket, POLLIN, static_cast<DWORD>(left), s.stop) != 1) return false;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC reports the datagram's real length, so an oversized one is seen as such.
    const ssize_t n = recvfrom(s.socket, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    // Datagrams from anyone but the server are not answers; they must not end the wait.
    if (fromLength != sizeof from || !SameEndpoint(from, s.server)) continue;
    if (n == 0 || static_cast<size_t>(n) > sizeof buffer) return false;
    // Unlike a size failure, a server datagram that does not match this query only costs time. One
    // case is a late reply to an earlier query on the same socket, as the probe can meet between
    // its two names.
    if (MatchDnsReply(buffer, static_cast<size_t>(n), query) != DnsReplyStatus::kOk) continue;
    reply.assign(buffer, buffer + n);
    return true;
  }
}

bool ProbeAnswerAddress(uint8_t octets[4]) {
  const std::string text = ReadSetting(settings::kProbeAnswerAddress).ToUtf8();
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
    const std::string fallback = CString(settings::kProbeAnswerAddress.defaultValue).ToUtf8();
    if (inet_pton(AF_INET, fallback.c_str(), &a) != 1) return false;
  }
  std::memcpy(octets, &a.s_addr, 4);
  return true;
}

// Compares the first four codes only, which for an A query are the first record's octets; later
// records do not count, and fewer than four codes never match.
bool BeginsWith(const CategoryCodes& codes, const uint8_t octets[4]) {
  if (codes.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (codes[i] != octets[i]) return false;
  }
  return true;
}

bool Resolve(const std::string& name, sockaddr_in* address) {
  addrinfo hints{};
  // Limits the list to IPv4, so its first entry can be copied as a sockaddr_in.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  const bool ok = result->ai_addrlen == sizeof(sockaddr_in);
  if (ok) std::memcpy(address, result->ai_addr, sizeof(sockaddr_in));
  freeaddrinfo(result);
  return ok;
}

// One resolution on a thread of its own, shared by that thread and the one waiting for it,
// so that either may leave first.
struct Resolution {
  // The thread's own copy, since the waiting caller may return and drop its string while the
  // resolver still runs.
  std::string name;
  sockaddr_in address{};
  bool ok = false;
  StopSignal finished;  // set once `address` and `ok` are written
};

bool ResolveBeside(const std::string& name, sockaddr_in* address, const StopSignal& stop) {
  auto resolution = std::make_shared<Resolution>();
  if (resolution->finished.fd() < 0) return Resolve(name, address);
  resolution->name = name;
  try {
    std::thread([resolution] {
      // A module whose resolver thread still runs is not unloaded.
      com_module::ModuleLock busy;
      resolution->ok = Resolve(resolution->name, &resolution->address);
      // Must come last: the waiter reads ok and address as soon as this is set.
      resolution->finished.Stop();
    }).detach();
  } catch (const std::system_error&) {
    return Resolve(name, address);  // no thread to spare: the caller waits for the resolver
  }
  // No time limit here: the wait ends when the resolver finishes or stop is set. In the second
  // case the caller's address stays untouched, as the thread writes only into the shared object.
  if (WaitForSocket(resolution->finished.fd(), POLLIN, INFINITE, &stop) != 1) return false;
  if (!resolution->finished.stopped()) return false;
  if (resolution->ok) *address = resolution->address;
  return resolution->ok;
}

}  // namespace

bool DnsSocket::Open(const sockaddr_in& address, uint16_t port, const StopSignal* stopSignal) {
  // Drops a socket from an earlier Open first, so reopening leaks no descriptor. The stop pointer
  // is only borrowed and must outlive the queries.
  Close();
  server = WithPort(address, port);
  stop = stopSignal;
  socket = OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
  return socket >= 0;
}

void DnsSocket::Close() { CloseSocket(socket); }

bool ResolveHostAddress(const CString& name, sockaddr_in* address, const StopSignal* stop) {
  if (address == nullptr || name.IsEmpty()) return false;
  std::string narrow;
  for (const char16_t c : name.str()) {
    // A zero inside the name would end the C string early and resolve a shorter name, so it is
    // refused like non-ASCII.
    if (c == 0 || c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  if (stop == nullptr) return Resolve(narrow, address);
  if (stop->stopped()) return false;
  return ResolveBeside(narrow, address, *stop);
}

LookupOutcome DnsQuery(DnsSocket& socket, const CString& name, CategoryCodes& codes, DWORD timeoutMs) {
  std::vector<uint8_t> reply;
  if (!Exchange(socket, name, dns::kTypeTxt, timeoutMs, reply)) return LookupOutcome::kTransportFailed;
  return ParseDnsAnswer(reply.data(), reply.size(), codes) ? LookupOutcome::kAnswered : LookupOutcome::kRefused;
}

bool DnsQueryA(DnsSocket& socket, const CString& name, CategoryCodes& codes, DWORD timeoutMs) {
  std::vector<uint8_t> reply;
  return Exchange(socket, name, dns::kTypeA, timeoutMs, reply) && ParseDnsAnswerA(reply.data(), reply.size(), codes);
}

LookupOutcome LookupCategoriesByDns(CEventLogWriter& log, const sockaddr_in& server, uint16_t port, const CString& name,
                                    CategoryCodes& codes, DWORD timeoutMs, const StopSignal* stop) {
  log.Report(EventLogEntry(kLookupStarted, name, kEventInformation, GetCurrentUserSid()));
  DnsSocket socket;
  if (!socket.Open(server, port, stop)) return LookupOutcome::kTransportFailed;
  const LookupOutcome outcome = DnsQuery(socket, name, codes, timeoutMs);
  if (outcome == LookupOutcome::kAnswered) {
    log.Report(EventLogEntry(kLookupSucceeded, name, kEventSuccess, GetCurrentUserSid()));
  } else if (stop == nullptr || !stop->stopped()) {
    log.Report(EventLogEntry(kLookupFailed, kEventError, false, GetCurrentUserSid()));
  }
  return outcome;
}

DWORD ProbeCategoryDnsServer(sockaddr_in* address, const CString& serverHost, uint16_t port, const StopSignal* stop) {
  if (address == nullptr) return 0;
  // Cleared before the name is looked at, so a failed resolution leaves zeros rather than the
  // caller's old contents.
  std::memset(address, 0, sizeof *address);
  uint8_t expected[4];
  if (!ResolveHostAddress(serverHost, address, stop) || !ProbeAnswerAddress(expected)) return 0;
  DnsSocket socket;
  if (!socket.Open(*address, port, stop)) return 0;
  const DWORD timeout = ReadSetting(settings::kDnsQueryTimeout);
  const CString bare = CString::FromUtf8(dns::kProbeName);
  CategoryCodes codes;
  DnsQueryA(socket, bare, codes, timeout);
  if (BeginsWith(codes, expected)) return 1;
  // Octets left by the bare name must not count as the suffixed answer. The second query has its
  // own full timeout, so a silent server costs up to twice the setting.
  codes.clear();
  if (DnsQueryA(socket, bare + ReadSetting(settings::kLookupSuffix), codes, timeout) && BeginsWith(codes, expected)) {
    return 2;
  }
  return 0;
}
