// The filter status through a logged-in Manager object, so that filtering can be paused,
// stopped and resumed by hand: status get, status set STATUS MINUTES.
//
// The Manager logs in as the administration program (tools/host/manager_session.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"
#include "tools/host/manager_session.h"

namespace {

// The index is the numeric value of the status: ParseStatus casts it to StatusFilter and
// PrintStatus looks the name up by the code. The order must therefore follow the enumeration, and
// both functions have the count 4 written into them.
constexpr const char* kStatusNames[] = {"Disable", "Active", "Stop", "Pause"};

// A status by its name (in any case) or its number.
bool ParseStatus(const std::string& text, StatusFilter* status, std::string* error) {
  // Name and number are compared in the same turn, so "2", "stop" and "STOP" all end at index 2.
  // The number is compared as text, which means "02" is refused.
  for (int i = 0; i < 4; ++i) {
    if (text == std::to_string(i) ||
        text::EqualsIgnoreAsciiCase(text::FromAscii(text), text::FromAscii(kStatusNames[i]))) {
      *status = static_cast<StatusFilter>(i);
      return true;
    }
  }
  *error = "'" + text + "' is no status: Disable, Active, Stop, Pause or 0 to 3";
  return false;
}

// A finite decimal number of minutes, the whole text.
bool ParseMinutes(const std::string& text, double* minutes, std::string* error) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // `end` must reach the end of the text, so "5m" is refused while "1.5" passes; an overflow such
  // as "1e999" fails the finite check. The sign is not examined, so a negative number goes on to
  // the Manager.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    *error = "'" + text + "' is no number of minutes";
    return false;
  }
  *minutes = value;
  return true;
}

// The status as the Manager reads it, the pause counted down: one line.
int PrintStatus(IManager2* manager) {
  StatusFilter status = Disable;
  double minutes = 0.0;
  const HRESULT hr = manager->GetStatusFilter(&status, &minutes);
  if (FAILED(hr)) return LibraryFailure("status", hr, "GetStatusFilter");
  const int code = static_cast<int>(status);
  char period[32];
  // 17 significant digits are enough to read the same double back, so 0.1 is printed as
  // 0.10000000000000001. The longest result has 24 characters and fits the buffer. It goes out
  // through Raw as a JSON number, without quotes.
  std::snprintf(period, sizeof period, "%.17g", minutes);
  JsonLine()
      .Hresult(hr)
      .Text("status", code >= 0 && code < 4 ? kStatusNames[code] : std::to_string(code))
      .Number("code", code)
      .Raw("minutes", period)
      .Print();
  return 0;
}

// Both forms end in PrintStatus, so set answers with what the Manager reports after the change and
// not with the values asked for. No words at all means get. The words are checked completely
// before the login.
int Status(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  StatusFilter status = Disable;
  double minutes = 0.0;
  // Up to three words are allowed here for either form; the exact counts follow. "set Pause" fails
  // for want of the minutes, "get 5" because get stands alone.
  if (!parsed.Parse(args, WithModuleIdOptions({}), &error) ||
      !parsed.RequirePositional(0, 3, "get, or set STATUS MINUTES", &error)) {
    return ArgumentFailure("status", error);
  }
  const std::vector<std::string>& words = parsed.positional();
  const bool set = !words.empty() && words[0] == "set";
  if (set) {
    if (words.size() != 3) return ArgumentFailure("status", "set takes STATUS and MINUTES");
    if (!ParseStatus(words[1], &status, &error) || !ParseMinutes(words[2], &minutes, &error)) {
      return ArgumentFailure("status", error);
    }
  } else if (!words.empty() && (words[0] != "get" || words.size() != 1)) {
    return ArgumentFailure("status", "expected get, or set STATUS MINUTES");
  }
  ManagerSession session;
  if (const int failed = session.Open(module, "status", parsed); failed != 0) return failed;
  // Borrowed from the session, which must outlive its use; it is not released here.
  IManager2* manager = session.manager();
  if (set) {
    const HRESULT hr = manager->ChangeStatusFilter(status, minutes);
    if (FAILED(hr)) return LibraryFailure("status", hr, "ChangeStatusFilter");
  }
  return PrintStatus(manager);
}

// The module pointer is dereferenced untested, which kModule has to make good.
const HostCommand kCommands[] = {
    {"status",
     "  status [get | set STATUS MINUTES] [--id-file FILE | --id -]\n"
     "                             the filter status (Disable, Active, Stop, Pause) and the minutes it\n"
     "                             holds, read or set through a Manager logged in as the GUI module (its\n"
     "                             id from its setting, or from FILE or standard input)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Status(*module, args); }},
};

}  // namespace

// Refers to the static table above, so the caller may keep the span.
std::span<const HostCommand> StatusCommands() { return kCommands; }
