// Sockets: POSIX UDP and TCP sockets with poll-based time-outs, in place of Winsock sockets
// whose readiness is waited for through bound events (and the event that ends such a wait
// early: platform/stop_signal.h). OpenSocket's sockets are non-blocking and closed on exec;
// errors are errno values where Winsock would give WSA codes.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "platform/stop_signal.h"
#include "platform/win_types.h"

// Waits at most `timeoutMs` (INFINITE: without limit) until `fd` is ready for `events`
// (POLLIN, POLLOUT): 1 when it is (an error or hang-up on the socket counts as ready, so the
// next call reports it), 0 on time-out, -1 on a failed wait (errno). An interrupted wait goes
// on for the time left. Once `stop` is set the wait ends at once, also one that began
// before: -1 with errno ECANCELED.
int WaitForSocket(int fd, short events, DWORD timeoutMs, const StopSignal* stop = nullptr);

// A non-blocking IPv4 socket of `type` (SOCK_DGRAM, SOCK_STREAM), or -1 (errno).
int OpenSocket(int type, int protocol);

// Shuts `fd` down both ways and closes it; -1 stays -1.
void CloseSocket(int& fd);

// The IPv4 address and port, both in network order, of `address` with `port` (host order).
sockaddr_in WithPort(const sockaddr_in& address, uint16_t port);

// Same family, address and port.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

// On a blocking socket: writes all of `data`, or reads exactly `length` bytes; false when
// the peer goes away, the socket's own time-out passes, or the call fails.
bool SendAll(int fd, const void* data, size_t length);
bool ReceiveExactly(int fd, void* buffer, size_t length);
