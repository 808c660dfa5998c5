/*
 * Joins the rows of ten separately defined command groups into one table, which serves both the
 * lookup by name and the usage text. kGroups holds functions rather than spans, so a group is
 * asked for its rows only when a call needs them. The order of kGroups settles the order of the
 * usage and, should two rows share a name, which of them is found.
 */
#include "tools/host/command_table.h"

namespace {

// A new group of commands is added here, in the order of the usage.
std::span<const HostCommand> (*const kGroups[])() = {
    BaseCommands,
    ModuleCommands,
    InstallCommands,
    ListCommands,
    ExchangeCommands,
    LogsCommands,
    SystemCommands,
    StatusCommands,
    FilterCommands,
    ServicesCommands,
};

}  // namespace

std::vector<const HostCommand*> AllCommands() {
  std::vector<const HostCommand*> all;
  for (auto group : kGroups) {
    // The pointers lead into the group's own rows, so a group must hand out a span over storage
    // that outlives this call, such as a static array.
    for (const HostCommand& c : group()) all.push_back(&c);
  }
  return all;
}

const HostCommand* FindCommand(const std::string& name) {
  for (const HostCommand* c : AllCommands()) {
    if (name == c->name) return c;
  }
  // Names are compared whole and with their case; an unknown one gives null, which the caller has
  // to check for.
  return nullptr;
}

std::string UsageText() {
  std::string usage =
      "usage: brenvik-host [--lib PATH] COMMAND [ARGUMENTS]\n"
      "       brenvik-host help | --help | COMMAND --help | --version\n"
      "commands:\n";
  for (const HostCommand* c : AllCommands()) usage += c->usage;
  usage +=
      "answers:\n"
      "  one JSON object per line on standard output, a failure too:\n"
      "  {\"hr\":\"0x...\",\"error\":\"what failed: why; what to do\",\"reason\":\"what the library says\"},\n"
      "  with exit code 1 (2 for a call the host cannot make sense of); standard error carries\n"
      "  messages for people\n"
      "environment:\n"
      "  BRENVIK_ROOT  the state folder: registry, event log and the default database\n"
      "                (default /var/lib/brenvik; set but empty is an error)\n"
      "  BRENVIK_LIB   the library to load when --lib is not given (default libbrenvik.so\n"
      "                beside brenvik-host)\n"
      "  BRENVIK_CODEPAGE  the 8-bit code page of list text files (an iconv name or a Windows\n"
      "                code page number; default the locale's character set)\n";
  return usage;
}
