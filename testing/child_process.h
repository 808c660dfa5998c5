// Forked child processes for tests that need a second process, and a pipe for handshakes
// between the two. The child runs its body and ends with _exit(), so that it never runs the
// parent's test harness or destructors.
#pragma once

#include <sys/types.h>

#include <functional>

namespace testing_support {

class ChildProcess {
 public:
  // Forks; the child ends with _exit(body()) (1 when the body throws).
  explicit ChildProcess(const std::function<int()>& body);
  // Kills and reaps a child that was not waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The child's exit code, or -1 when it did not exit normally.
  int Wait();

 private:
  pid_t pid_;
  bool waited_ = false;
};

// A byte channel open in both processes after a fork.
class Handshake {
 public:
  Handshake();
  ~Handshake();
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  void Send();
  // False when nothing arrived within `timeoutMs`. The default only a hang outlasts: what the
  // other side does first may take long on a busy machine.
  bool Receive(int timeoutMs = 60000);

 private:
  int fds_[2];
};

}  // namespace testing_support
