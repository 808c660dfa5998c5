/*
 * Runs the category service as a child process and learns its ports from the first line it prints
 * on a pipe. The constructor returns only once that line has been parsed, so the ports are valid
 * for the object's whole life, and the destructor ends and reaps the child. The setting writers
 * throw on failure, so a test never goes on with a setting that was not stored.
 */
#include "testing/category_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/database_settings.h"

namespace testing_support {

namespace {

// Reads the service's first line: the ports it bound.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The ten seconds apply to each byte, not to the line. A timeout or end of file gives an empty
    // string, which the constructor's parse then rejects.
    if (poll(&p, 1, 10000) != 1 || read(fd, &c, 1) != 1) return std::string();
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

CategoryService::CategoryService(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {BRENVIK_CATEGORY_SERVICE, "--address", "127.0.0.1"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change from here to execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The service must not outlive a test that dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The copy made by dup2 does not inherit O_CLOEXEC, so standard output survives execv while
    // both original pipe ends close.
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early shows as end of file at once
  // rather than after the timeout.
  close(out[1]);
  const std::string line = ReadLine(out[0]);
  close(out[0]);
  unsigned dns = 0, frames = 0, http = 0;
  if (std::sscanf(line.c_str(), "{\"dns\":%u,\"frame\":%u,\"http\":%u}", &dns, &frames, &http) != 3) {
    // A constructor that throws gets no destructor call, so the child is ended and reaped here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the category service did not start: " + line);
  }
  dnsPort_ = static_cast<uint16_t>(dns);
  framePort_ = static_cast<uint16_t>(frames);
  httpPort_ = static_cast<uint16_t>(http);
}

CategoryService::~CategoryService() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void CategoryService::UseAsWebService() const {
  SetSetting(settings::kWebServiceHost, u"127.0.0.1");
  SetSetting(settings::kWebServicePort, httpPort_);
}

void SetSetting(const DwordSetting& setting, DWORD value) {
  if (!WriteProductRegDword(setting.name, value)) throw std::runtime_error("cannot write a setting");
}

void SetSetting(const TextSetting& setting, const CString& value) {
  if (!WriteProductRegString(setting.name, value)) throw std::runtime_error("cannot write a setting");
}

void AwaitEachServerChoice() { SetSetting(settings::kServerChoiceWait, 10 * 60 * 1000); }

}  // namespace testing_support
