#include "tools/host/command_table.h"

namespace {

// A new group of commands is added here, in the order of the usage.
std::span<const HostCommand> (*const kGroups[])() = {
    BaseCommands,
    ModuleCommands,
    InstallCommands,
    LogsCommands,
    StatusCommands,
};

}  // namespace

std::vector<const HostCommand*> AllCommands() {
  std::vector<const HostCommand*> all;
  for (auto group : kGroups) {
    for (const HostCommand& c : group()) all.push_back(&c);
  }
  return all;
}

const HostCommand* FindCommand(const std::string& name) {
  for (const HostCommand* c : AllCommands()) {
    if (name == c->name) return c;
  }
  return nullptr;
}
