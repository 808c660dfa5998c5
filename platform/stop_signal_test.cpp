#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <utility>

#include "platform/socket.h"
#include "testing/child_process.h"

namespace {

// A UDP socket on loopback that datagrams reach only when the test sends one.
struct Socket {
  Socket() {
    fd = OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = WithPort(sockaddr_in{}, 0);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  }
  ~Socket() { CloseSocket(fd); }
  void SendToSelf() const {
    const char byte = 'x';
    ASSERT_EQ(sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address), 1);
  }
  int fd;
  sockaddr_in address{};
};

// The wait and its errno.
std::pair<int, int> Wait(const Socket& s, DWORD timeoutMs, const StopSignal& stop) {
  errno = 0;
  const int r = WaitForSocket(s.fd, POLLIN, timeoutMs, &stop);
  return {r, errno};
}

// A wait without limit on a socket nothing reaches: only the stop can end it, whether it
// comes while the wait polls or just before.
TEST(StopSignal, EndsAWaitWithoutLimit) {
  Socket s;
  StopSignal stop;
  std::future<std::pair<int, int>> waiting = std::async(std::launch::async, [&] { return Wait(s, INFINITE, stop); });
  stop.Stop();
  EXPECT_EQ(waiting.get(), std::make_pair(-1, ECANCELED));
}

TEST(StopSignal, AStoppedWaitEndsAtOnceEvenOnAReadySocket) {
  struct Case {
    bool stopped;
    bool datagram;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {false, false, {0, 0}},
      {false, true, {1, 0}},
      {true, false, {-1, ECANCELED}},
      {true, true, {-1, ECANCELED}},
  };
  for (const Case& c : cases) {
    Socket s;
    StopSignal stop;
    if (c.stopped) stop.Stop();
    if (c.datagram) s.SendToSelf();
    EXPECT_EQ(Wait(s, c.datagram ? INFINITE : 0, stop), c.expected) << c.stopped << c.datagram;
  }
}

// A forked child shares the descriptor: its stop made the parent's waits on the signal
// return at once, again and again, while the parent's flag said nothing was stopped.
TEST(StopSignal, AForkedChildsStopLeavesItsParentsWaitsAsleep) {
  StopSignal stop;
  testing_support::ChildProcess child([&] {
    stop.Stop();
    return stop.stopped() && stop.fd() == -1 ? 0 : 1;
  });
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_FALSE(stop.stopped());
  ASSERT_GE(stop.fd(), 0);
  pollfd p{stop.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the parent's descriptor was set by the child";
  stop.Stop();
  EXPECT_EQ(poll(&p, 1, 0), 1);
}

}  // namespace
