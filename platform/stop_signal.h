// A signal that ends waits at once, in place of the event a Windows wait on sockets also
// waits for: set once, when the module is unloaded or the process leaves, and seen by every
// wait it was handed, both as a flag and as a descriptor that polls readable from then on,
// so that a wait already in poll wakes for it. It is never reset. Any thread may set it or
// wait on it.
//
// The descriptor belongs to the process that made the signal: a forked child shares it, so
// in a child waits see the flag only, and a child's Stop wakes none of its parent's waits.
#pragma once

#include <sys/types.h>

#include <atomic>

class StopSignal {
 public:
  // Without a descriptor (none could be made), only waits that begin after Stop end at once.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // The descriptor a wait polls beside its own (readable once stopped), or -1.
  int fd() const;

 private:
  std::atomic<bool> stopped_{false};
  int fd_ = -1;
  pid_t owner_;
};
