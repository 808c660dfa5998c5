// brenvik-host: drives the product from the command line through the library's exports and
// COM interfaces, the way the filter service, the tray and the administration program do.
// Answers are one line of JSON; a failure prints {"hr":"0x...","error":"..."} and exits 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/state_folder.h"
#include "platform/text.h"
#include "support/product_key.h"
#include "tools/host/host_commands.h"
#include "tools/host/install_commands.h"
#include "tools/host/json.h"
#include "tools/host/module_loader.h"
#include "tools/host/reg_command.h"

namespace {

int SelfCheck() {
  std::string root, error;
  if (!state::EnsureStateFolder(&root, &error)) return PrintFailure(E_FAIL, error);
  CRegKey key;
  DWORD disposition = 0;
  const LONG r = key.Create(HKEY_LOCAL_MACHINE, kProductKeyPath, kProductKeyReadAccess, &disposition);
  if (r != ERROR_SUCCESS) return PrintFailure(HRESULT_FROM_WIN32(r), "the registry store cannot be opened");
  std::printf("{\"stateFolder\":%s,\"registry\":%s,\"productKey\":\"%s\"}\n", JsonString(root).c_str(),
              JsonString(state::StateFilePath("registry.db")).c_str(),
              disposition == REG_CREATED_NEW_KEY ? "created" : "present");
  return 0;
}

int Events() {
  for (const EventLogRecord& e : ReadEventLog()) {
    std::printf("{\"id\":%lld,\"time\":%lld,\"source\":%s,\"type\":%u,\"category\":%u,\"eventId\":%u,\"user\":%s,"
                "\"message\":%s}\n",
                static_cast<long long>(e.id), static_cast<long long>(e.unixTime),
                JsonString(text::ToUtf8Lossy(e.source)).c_str(), e.type, e.category, e.eventId,
                JsonString(text::ToUtf8Lossy(e.userSid)).c_str(), JsonString(text::ToUtf8Lossy(e.message)).c_str());
  }
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: brenvik-host [--lib PATH] COMMAND ...\n"
               "  selfcheck                  create the state folder and the registry store\n"
               "  register [user]            register the library's classes (for the machine, or the user)\n"
               "  unregister [user]          remove them\n"
               "  events                     print the event log, one JSON object per line\n"
               "  reg query|add|delete KEY [/v NAME] [/t TYPE] [/d DATA] [/reg:32|/reg:64]\n"
               "%s",
               HostCommandsUsage());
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
  const std::string command = argv[i];
  const std::vector<std::string> args(argv + i + 1, argv + argc);
  if (command == "selfcheck") return SelfCheck();
  if (command == "events") return Events();
  if (command == "reg") return RunRegCommand(argc - i - 1, argv + i + 1);
  if (command == "list-add") {
    std::string error;
    if (!state::EnsureStateFolder(nullptr, &error)) {
      std::fprintf(stderr, "brenvik-host: %s\n", error.c_str());
      return 2;
    }
    return AddListEntry(args);
  }
  if (IsModuleCommand(command)) {
    std::string error;
    if (!state::EnsureStateFolder(nullptr, &error)) {
      std::fprintf(stderr, "brenvik-host: %s\n", error.c_str());
      return 2;
    }
    LoadedModule module(lib.empty() ? DefaultModulePath() : lib);
    if (!module.ok()) {
      std::fprintf(stderr, "brenvik-host: %s\n", module.error().c_str());
      return 2;
    }
    return RunModuleCommand(module, command, args);
  }
  std::fprintf(stderr, "brenvik-host: unknown command '%s'\n", command.c_str());
  Usage();
  return 2;
}
