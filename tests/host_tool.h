// brenvik-host run through the shell, as an administrator or a script runs it.
#pragma once

#include <string>

namespace testing_support {

struct HostRun {
  std::string out;  // standard output
  int status = -1;  // the exit code; -1 when the command did not exit
};

// Runs a shell command line and gathers its standard output.
HostRun RunShell(const std::string& command);
// Runs this build's host with `arguments`, the printf format `input` on its standard input
// and its standard error joined to the answer.
HostRun Host(const std::string& arguments, const std::string& input = "");

}  // namespace testing_support
