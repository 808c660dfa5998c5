// The commands that need no library: the state folder and registry store, the event log and
// the registry.
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/state_folder.h"
#include "platform/text.h"
#include "support/product_key.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"
#include "tools/host/reg_command.h"

namespace {

// Refuses any argument: the command takes none.
bool NoArguments(const char* command, const std::vector<std::string>& args, int* failed) {
  // With no options in the list, anything that begins with "--" is unknown, except a bare "--",
  // which passes. `failed` is set only when this returns false, so callers may leave it
  // uninitialized and read it just in that case.
  Arguments parsed;
  std::string error;
  if (parsed.Parse(args, {}, &error) && parsed.RequirePositional(0, 0, "no arguments", &error)) return true;
  *failed = ArgumentFailure(command, error);
  return false;
}

// Creates what is absent and reports what it found, so it can be run again: the second run answers
// "present" for the product key.
int SelfCheck(const LoadedModule*, const std::vector<std::string>& args) {
  if (int failed; !NoArguments("selfcheck", args, &failed)) return failed;
  std::string root, error;
  // The folder comes first, because registry.db lies in it and the key below needs that store.
  if (!state::EnsureStateFolder(&root, &error)) return Failure("selfcheck", E_FAIL, error);
  CRegKey key;
  DWORD disposition = 0;
  // Create opens the key if it exists and makes it otherwise; `disposition` tells which of the two
  // happened.
  const LONG r = key.Create(HKEY_LOCAL_MACHINE, kProductKeyPath, kProductKeyReadAccess, &disposition);
  if (r != ERROR_SUCCESS) {
    // The Win32 code is wrapped as an HRESULT for the answer, and the state layer's own message
    // becomes the reason.
    return Failure("selfcheck", HRESULT_FROM_WIN32(r), "the registry store cannot be opened", state::LastStateError());
  }
  JsonLine()
      .Text("stateFolder", root)
      .Text("registry", state::StateFilePath("registry.db"))
      .Text("productKey", disposition == REG_CREATED_NEW_KEY ? "created" : "present")
      .Print();
  return 0;
}

// Prints one JSON line per entry. If reading failed, a failure line follows them and the exit code
// is 1, so a caller must look at the exit code before it takes the list as complete.
int Events(const LoadedModule*, const std::vector<std::string>& args) {
  if (int failed; !NoArguments("events", args, &failed)) return failed;
  std::vector<EventLogRecord> entries;
  std::string error;
  // What was read is shown before the failure: the entries up to the damage.
  const bool read = ReadEventLog(0, &entries, &error);
  for (const EventLogRecord& e : entries) {
    JsonLine()
        .Number("id", e.id)
        .Number("time", e.unixTime)
        .Text("source", text::ToUtf8Lossy(e.source))
        .Number("type", e.type)
        .Number("category", e.category)
        .Number("eventId", e.eventId)
        .Text("user", text::ToUtf8Lossy(e.userSid))
        .Text("message", text::ToUtf8Lossy(e.message))
        .Print();
  }
  return read ? 0 : Failure("events", E_FAIL, "the event log cannot be read", error);
}

// Passes the arguments on unparsed, since reg has options of the form /v that Arguments would take
// for positional ones.
int Reg(const LoadedModule*, const std::vector<std::string>& args) { return RunRegCommand(args); }

// Each row holds the name, the usage text that ArgumentFailure prints, what must be ready
// beforehand, and the function. selfcheck needs nothing, as it makes the state folder itself.
const HostCommand kCommands[] = {
    {"selfcheck", "  selfcheck                  create the state folder and the registry store\n",
     HostCommand::Needs::kNothing, SelfCheck},
    {"events", "  events                     print the event log, one JSON object per entry\n",
     HostCommand::Needs::kNothing, Events},
    {"reg",
     "  reg query|add|delete KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f] [/reg:32|/reg:64]\n"
     "                             read and set the registry as the system's reg tool does; a root\n"
     "                             key or a hive's root (HKLM\\SOFTWARE, HKU\\SID) is never deleted\n",
     HostCommand::Needs::kStateFolder, Reg},
};

}  // namespace

// The span points at a static array, so it stays valid for as long as the program runs.
std::span<const HostCommand> BaseCommands() { return kCommands; }
