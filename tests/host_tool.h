// brenvik-host run through the shell, as an administrator or a script runs it.
#pragma once

#include <string>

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

}  // namespace testing_support
