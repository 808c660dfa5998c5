// The commands that need no library: the state folder and registry store, the event log and
// the registry.
#include <cstdio>

#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/state_folder.h"
#include "platform/text.h"
#include "support/product_key.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"
#include "tools/host/reg_command.h"

namespace {

int SelfCheck(const LoadedModule*, const std::vector<std::string>&) {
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

int Events(const LoadedModule*, const std::vector<std::string>&) {
  for (const EventLogRecord& e : ReadEventLog()) {
    std::printf("{\"id\":%lld,\"time\":%lld,\"source\":%s,\"type\":%u,\"category\":%u,\"eventId\":%u,\"user\":%s,"
                "\"message\":%s}\n",
                static_cast<long long>(e.id), static_cast<long long>(e.unixTime),
                JsonString(text::ToUtf8Lossy(e.source)).c_str(), e.type, e.category, e.eventId,
                JsonString(text::ToUtf8Lossy(e.userSid)).c_str(), JsonString(text::ToUtf8Lossy(e.message)).c_str());
  }
  return 0;
}

int Reg(const LoadedModule*, const std::vector<std::string>& args) { return RunRegCommand(args); }

const HostCommand kCommands[] = {
    {"selfcheck", "  selfcheck                  create the state folder and the registry store\n",
     HostCommand::Needs::kNothing, SelfCheck},
    {"events", "  events                     print the event log, one JSON object per line\n",
     HostCommand::Needs::kNothing, Events},
    {"reg", "  reg query|add|delete KEY [/v NAME] [/t TYPE] [/d DATA] [/reg:32|/reg:64]\n",
     HostCommand::Needs::kNothing, Reg},
};

}  // namespace

std::span<const HostCommand> BaseCommands() { return kCommands; }
