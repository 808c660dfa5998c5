// The host's commands as a table: each group of commands lives in a file of its own and hands
// out its rows; main.cpp looks a command up by name and prepares what it needs first.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/module_loader.h"

struct HostCommand {
  enum class Needs {
    kNothing,      // runs as it is
    kStateFolder,  // the state folder is checked first (a write makes it)
    kModule,       // the state folder, then the library loaded
  };

  const char* name;
  // The command's lines of the usage, each ending in a line break: "  NAME ARGUMENTS" and what
  // it does, the arguments' forms and limits.
  const char* usage;
  Needs needs;
  // `module` is null unless the command needs it; the result is the exit code.
  int (*run)(const LoadedModule* module, const std::vector<std::string>& args);
};

// The groups of commands; each file of commands defines its group.
std::span<const HostCommand> BaseCommands();     // selfcheck, events, reg
std::span<const HostCommand> ModuleCommands();   // register, unregister, check-url, login
std::span<const HostCommand> InstallCommands();  // init, attach
std::span<const HostCommand> ListCommands();     // list-add, list-remove, list-show
std::span<const HostCommand> ExchangeCommands(); // policy export|import, lists export|import
std::span<const HostCommand> LogsCommands();     // logs, unblock
std::span<const HostCommand> SystemCommands();   // hive, restrict, sync, unblock-all, processes, devices
std::span<const HostCommand> StatusCommands();   // status
// policy-info, work-time, traffic-limit, update-devices, standby
std::span<const HostCommand> FilterCommands();
// The rules as the filter service reads them, the forms of processes and devices that name no
// policy: "processes SID|all ACCESS" and "devices" alone.
int FilterProcesses(const LoadedModule& module, const std::vector<std::string>& args);
int FilterDevices(const LoadedModule& module, const std::vector<std::string>& args);
std::span<const HostCommand> ServicesCommands(); // tray, next-server, probe, cache, categories

// Every command, in the order the usage lists them.
std::vector<const HostCommand*> AllCommands();
const HostCommand* FindCommand(const std::string& name);

// The whole usage: how the host is called, every command's lines, how it answers and the
// environment it reads.
std::string UsageText();
