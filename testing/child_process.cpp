/*
 * Wraps fork and waitpid in one class and a pipe in another. A Handshake has to be made before the
 * ChildProcess that uses it, so that the fork copies its descriptors.
 */
#include "testing/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

ChildProcess::ChildProcess(const std::function<int()>& body) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
}

ChildProcess::~ChildProcess() {
  if (waited_) return;
  kill(pid_, SIGKILL);
  Wait();
}

int ChildProcess::Wait() {
  // Once reaped, the process id may belong to another process, so it is not waited for again.
  if (waited_) return -1;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  waited_ = true;
  // A child that exits with 3 gives 3; one ended by a signal gives -1.
  return r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Handshake::Handshake() {
  if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
}

Handshake::~Handshake() {
  close(fds_[0]);
  close(fds_[1]);
}

void Handshake::Send() {
  const char byte = 1;
  while (write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

bool Handshake::Receive(int timeoutMs) {
  pollfd p{fds_[0], POLLIN, 0};
  int r;
  // A signal restarts the wait with the full timeout.
  while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  char byte;
  return r == 1 && read(fds_[0], &byte, 1) == 1;
}

}  // namespace testing_support
