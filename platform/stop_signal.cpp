#include "platform/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), owner_(getpid()) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

void StopSignal::Stop() {
  stopped_.store(true, std::memory_order_release);
  if (fd_ < 0 || getpid() != owner_) return;
  // Never read back: the descriptor stays readable for every later poll.
  const uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

int StopSignal::fd() const { return getpid() == owner_ ? fd_ : -1; }
