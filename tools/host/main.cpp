// brenvik-host: drives the product from the command line through the library's exports and
// COM interfaces, the way the filter service, the tray and the administration program do.
// Answers are one line of JSON each; a failure prints {"hr":"0x...","error":"..."} and exits 1,
// a call the host cannot make sense of exits 2 (tools/host/answers.h).
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/state_folder.h"
#include "tools/host/answers.h"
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

// A call the host cannot make sense of: the message and the whole usage for people.
int HostArgumentFailure(const std::string& message) {
  std::fprintf(stderr, "brenvik-host: %s\n%s", message.c_str(), UsageText().c_str());
  return PrintFailure(E_INVALIDARG, message, std::string(), kExitUsage);
}

bool IsHelp(const std::string& a) { return a == "help" || a == "--help" || a == "-h"; }

// help, or help COMMAND: the usage on standard output.
int Help(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  const HostCommand* command = FindCommand(args[0]);
  if (command == nullptr) return HostArgumentFailure("'" + args[0] + "' is not a command");
  std::fputs(command->usage, stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Answers are flushed as they are made (tools/host/json.h), or in blocks by a stream.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string lib;
  if (!args.empty() && args[0] == "--lib") {
    if (args.size() < 2 || args[1].empty()) return HostArgumentFailure("--lib needs a value (PATH)");
    lib = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return HostArgumentFailure("no command given");
  if (IsHelp(args[0])) return Help(std::vector<std::string>(args.begin() + 1, args.end()));
  if (args[0] == "--version") {
    if (args.size() > 1) return HostArgumentFailure("--version takes no arguments");
    std::printf("brenvik-host %s\n", BRENVIK_VERSION);
    return 0;
  }
  const HostCommand* command = FindCommand(args[0]);
  if (command == nullptr) return HostArgumentFailure("'" + args[0] + "' is not a command");
  const std::vector<std::string> commandArgs(args.begin() + 1, args.end());
  if (!commandArgs.empty() && commandArgs[0] == "--help") {
    std::fputs(command->usage, stdout);
    return 0;
  }
  if (command->needs == HostCommand::Needs::kNothing) return command->run(nullptr, commandArgs);
  // Checked, not made: the first write makes the folder, so that a command that only reads
  // or fails leaves nothing behind.
  std::string error;
  if (!state::CheckStateFolder(&error)) return Failure(command->name, E_FAIL, error);
  if (command->needs == HostCommand::Needs::kStateFolder) return command->run(nullptr, commandArgs);
  LoadedModule module(lib.empty() ? DefaultModulePath() : lib);
  if (!module.ok()) return Failure(command->name, E_FAIL, "the library cannot be loaded: " + module.error());
  return command->run(&module, commandArgs);
}
