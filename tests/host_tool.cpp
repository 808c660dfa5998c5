#include "tests/host_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
  HostRun r = RunShell("printf '" + input + "' | " + environment + " " + BRENVIK_HOST + " " + arguments + " 2>" +
                       errors);
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  r.err = text.str();
  unlink(errors);
  return r;
}

}  // namespace testing_support
