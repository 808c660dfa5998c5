#include "tests/host_tool.h"

#include <sys/wait.h>

#include <cstdio>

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

}  // namespace testing_support
