// brenvik-host run through the shell, as an administrator or a script runs it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct HostRun {
  std::string out;  // standard output (with standard error, for Host)
  std::string err;  // standard error, for HostIn
  int status = -1;  // the exit code (128 + the signal for a killed host); -1 when the shell did not exit
};

// Runs a shell command line and gathers its standard output.
HostRun RunShell(const std::string& command);
// Runs this build's host with `arguments`, the printf format `input` on its standard input
// and its standard error joined to the answer.
HostRun Host(const std::string& arguments, const std::string& input = "");
// Runs this build's host with `arguments` under the environment assignments `environment`
// ("BRENVIK_ROOT=/x LD_PRELOAD=..."), the printf format `input` on its standard input, its
// standard output and standard error gathered apart.
HostRun HostIn(const std::string& environment, const std::string& arguments, const std::string& input = "");

// This build's host driven as a proxy drives its helper: its standard input and output are
// pipes of this process, so that a question is written and its answer read before the next
// question is written.
class HostSession {
 public:
  explicit HostSession(const std::vector<std::string>& arguments);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Writes the line and its line break.
  void Write(const std::string& line);
  // The next line of its answers without its break; empty when the host ended first. It
  // waits for the answer, at most a minute, so that a host that holds it back fails the test
  // instead of hanging it.
  std::string ReadLine();
  // Ends its input and waits for its exit code.
  int Finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace testing_support
