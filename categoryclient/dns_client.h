// The DNS category client over UDP: category lookups (TXT queries), the probe of a category
// DNS server and A-record queries (A queries), host-name resolution and the reverse name of
// an IPv4 address.
//
// A datagram counts as the answer only when it comes from the server's address and port
// and carries the query's ID and question; any other datagram is dropped and the wait goes
// on for the time left. An answer over 512 bytes fails the query. Nothing here throws.
//
// The functions share no state; every query run has its own socket. Those given a stop
// signal end their waits at once when it is set (the module's unload), failing as a server
// that does not answer fails.
#pragma once

#include <netinet/in.h>

#include "categoryclient/category_codes.h"
#include "platform/cstring.h"
#include "platform/stop_signal.h"
#include "platform/win_types.h"
#include "support/event_log_writer.h"
#include "support/settings.h"

// The UDP socket of one query run and the server it talks to. Closed by Close or the
// destructor.
class DnsSocket {
 public:
  DnsSocket() = default;
  ~DnsSocket() { Close(); }
  DnsSocket(const DnsSocket&) = delete;
  DnsSocket& operator=(const DnsSocket&) = delete;

  // A new socket for `server` with `port` (host order), whose waits end at `stop` (if any);
  // false when none can be made.
  bool Open(const sockaddr_in& server, uint16_t port, const StopSignal* stop = nullptr);
  void Close();

  int socket = -1;
  sockaddr_in server{};
  const StopSignal* stop = nullptr;
};

// The first IPv4 address the system resolver gives for `name`; false when it gives none.
// Only ASCII names are asked. The resolver cannot be interrupted, so with `stop` it is asked
// on a thread of its own, left to end by itself when the stop comes first.
bool ResolveHostAddress(const CString& name, sockaddr_in* address, const StopSignal* stop = nullptr);

// A TXT query for `name`, answered within `timeoutMs`, decoded as a category answer: no
// answer in time is kTransportFailed, one that does not decode kRefused.
LookupOutcome DnsQuery(DnsSocket& socket, const CString& name, CategoryCodes& codes,
                       DWORD timeoutMs = settings::kDnsQueryTimeout.defaultValue);
// An A query, answered within `timeoutMs`; the four octets of every A record.
bool DnsQueryA(DnsSocket& socket, const CString& name, CategoryCodes& codes, DWORD timeoutMs);

// The category lookup of `name` at the server (DnsQuery with `timeoutMs`), with its
// event-log entries through `log` (the process's "Tarnwick" writer): "started", then
// "succeeded" or the failure entry (none for a lookup that `stop` ended).
LookupOutcome LookupCategoriesByDns(CEventLogWriter& log, const sockaddr_in& server, uint16_t port, const CString& name,
                                    CategoryCodes& codes, DWORD timeoutMs = settings::kDnsQueryTimeout.defaultValue,
                                    const StopSignal* stop = nullptr);

// Resolves `serverHost` into `address` and asks it for "test-category": 1 when the bare
// name answers with the probe answer address, 2 when only the name followed by the lookup
// suffix does, 0 otherwise (also when `stop` ended it). `address` keeps what was resolved.
DWORD ProbeCategoryDnsServer(sockaddr_in* address, const CString& serverHost, uint16_t port,
                             const StopSignal* stop = nullptr);
