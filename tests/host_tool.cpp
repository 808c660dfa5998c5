/*
 * Runs the host program for the tests and hands back what it printed and how it ended. Host and
 * HostIn put a command line together and leave it to RunShell; they differ in where standard error
 * goes. HostSession starts the program without a shell, on two pipes, for a dialogue of Write and
 * ReadLine calls closed by Finish. Bytes read past the current line wait in pending_ for the next
 * ReadLine. A process that Finish has not collected is killed and collected by the destructor.
 */
#include "tests/host_tool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testing_support {

HostRun RunShell(const std::string& command) {
  HostRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) r.out += buffer;
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

HostRun Host(const std::string& arguments, const std::string& input) {
  return RunShell("printf '" + input + "' | " + BRENVIK_HOST + " " + arguments + " 2>&1");
}

HostRun HostIn(const std::string& environment, const std::string& arguments, const std::string& input) {
  char errors[] = "/tmp/brenvik-host-stderr-XXXXXX";
  const int fd = mkstemp(errors);
  if (fd < 0) return HostRun{};
  close(fd);
  // The assignments stand after the pipe sign, so they hold for the host and not for printf. The
  // pipeline's exit code is that of its last command, the host.
  HostRun r = RunShell("printf '" + input + "' | " + environment + " " + BRENVIK_HOST + " " + arguments + " 2>" +
                       errors);
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  r.err = text.str();
  unlink(errors);
  return r;
}

HostSession::HostSession(const std::vector<std::string>& arguments) {
  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the parent's ends: holding in[1] itself, it would not see its input
  // end when Finish closes in_.
  for (const int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> words{BRENVIK_HOST};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, BRENVIK_HOST, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

HostSession::~HostSession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Finish();
  }
  if (out_ >= 0) close(out_);
}

void HostSession::Write(const std::string& line) {
  const std::string text = line + "\n";
  for (size_t done = 0; in_ >= 0 && done < text.size();) {
    const ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

std::string HostSession::ReadLine() {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || poll(&p, 1, 60000) <= 0) return std::string();
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return std::string();
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

int HostSession::Finish() {
  // The input is closed before the wait, or a host still reading it and this process would wait
  // for each other.
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  // Forgets the collected process, so a second Finish returns -1 and the destructor signals no
  // process that has since taken the number.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
