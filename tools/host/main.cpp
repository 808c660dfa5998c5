// brenvik-host: drives the product from the command line through the library's exports and
// COM interfaces, the way the filter service, the tray and the administration program do.
// Answers are one line of JSON; a failure prints {"hr":"0x...","error":"..."} and exits 2.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/state_folder.h"
#include "tools/host/command_table.h"

namespace {

// The library the host loads: --lib, else $BRENVIK_LIB, else libbrenvik.so beside the host.
std::string DefaultModulePath() {
  if (const char* env = std::getenv("BRENVIK_LIB"); env != nullptr && *env != 0) return env;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libbrenvik.so";
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  return dir + "libbrenvik.so";
}

void Usage() {
  std::string usage = "usage: brenvik-host [--lib PATH] COMMAND ...\n";
  for (const HostCommand* c : AllCommands()) usage += c->usage;
  std::fputs(usage.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int i = 1;
  std::string lib;
  if (i + 1 < argc && std::strcmp(argv[i], "--lib") == 0) {
    lib = argv[i + 1];
    i += 2;
  }
  if (i >= argc) {
    Usage();
    return 2;
  }
  const HostCommand* command = FindCommand(argv[i]);
  if (command == nullptr) {
    std::fprintf(stderr, "brenvik-host: unknown command '%s'\n", argv[i]);
    Usage();
    return 2;
  }
  const std::vector<std::string> args(argv + i + 1, argv + argc);
  if (command->needs == HostCommand::Needs::kNothing) return command->run(nullptr, args);
  std::string error;
  if (!state::EnsureStateFolder(nullptr, &error)) {
    std::fprintf(stderr, "brenvik-host: %s\n", error.c_str());
    return 2;
  }
  if (command->needs == HostCommand::Needs::kStateFolder) return command->run(nullptr, args);
  LoadedModule module(lib.empty() ? DefaultModulePath() : lib);
  if (!module.ok()) {
    std::fprintf(stderr, "brenvik-host: %s\n", module.error().c_str());
    return 2;
  }
  return command->run(&module, args);
}
