// The filter status through a logged-in Manager object, so that filtering can be paused,
// stopped and resumed by hand: status get, status set STATUS MINUTES.
//
// The Manager logs in as the administration program for the account the host runs as. Its
// module id is a credential and never an argument: by default the one the GUI module id
// setting holds (as readable as the database's own settings), or the first line of a file
// given with --id-file (standard input for "-").
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "platform/account.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "support/settings.h"
#include "tools/host/command_table.h"
#include "tools/host/host_commands.h"
#include "tools/host/json.h"

namespace {

constexpr const char* kUsage = "usage: status [--id-file FILE|-] [get | set STATUS MINUTES]";
// A module id is a 36-character GUID text; a longer line is no module id.
constexpr size_t kMaxModuleIdBytes = 256;

constexpr const char* kStatusNames[] = {"Disable", "Active", "Stop", "Pause"};

// A status by its name (in any case) or its number.
bool ParseStatus(const std::string& text, StatusFilter* status) {
  for (int i = 0; i < 4; ++i) {
    if (text == std::to_string(i) || text::EqualsIgnoreAsciiCase(text::FromAscii(text), text::FromAscii(kStatusNames[i]))) {
      *status = static_cast<StatusFilter>(i);
      return true;
    }
  }
  return false;
}

// A finite decimal number of minutes, the whole text.
bool ParseMinutes(const std::string& text, double* minutes) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
  *minutes = value;
  return true;
}

// The module id: the GUI module's setting, or the first line of `file` ("-": standard input).
bool ReadModuleId(const std::string* file, std::u16string* id, std::string* error) {
  if (file == nullptr) {
    *id = ReadSetting(settings::kGuiModuleId).str();
    return true;
  }
  std::string line;
  bool read = false;
  if (*file == "-") {
    read = static_cast<bool>(std::getline(std::cin, line));
  } else {
    std::ifstream in(*file);
    if (!in) {
      *error = "the module id file " + *file + " cannot be read";
      return false;
    }
    read = static_cast<bool>(std::getline(in, line));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!read || line.empty() || line.size() > kMaxModuleIdBytes || !text::Utf8ToUtf16(line, *id)) {
    *error = "no module id in " + (*file == "-" ? std::string("standard input") : *file);
    return false;
  }
  return true;
}

int PrintStatus(IManager2* manager) {
  StatusFilter status = Disable;
  double minutes = 0.0;
  const HRESULT hr = manager->GetStatusFilter(&status, &minutes);
  if (FAILED(hr)) return PrintFailure(hr, ErrorText(hr, "GetStatusFilter"));
  const int code = static_cast<int>(status);
  const std::string name = code >= 0 && code < 4 ? kStatusNames[code] : std::to_string(code);
  char period[64];
  std::snprintf(period, sizeof period, "%.17g", minutes);
  std::printf("{\"hr\":%s,\"status\":%s,\"code\":%d,\"minutes\":%s}\n", JsonString(HresultText(hr)).c_str(),
              JsonString(name).c_str(), code, period);
  return 0;
}

int Status(const LoadedModule& module, const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  std::string idFile;
  bool hasIdFile = false;
  if (rest.size() >= 2 && rest[0] == "--id-file") {
    idFile = rest[1];
    hasIdFile = true;
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  StatusFilter status = Disable;
  double minutes = 0.0;
  const bool set = !rest.empty() && rest[0] == "set";
  if (set) {
    if (rest.size() != 3 || !ParseStatus(rest[1], &status) || !ParseMinutes(rest[2], &minutes)) {
      return PrintFailure(E_INVALIDARG, std::string(kUsage) + " (STATUS: Disable, Active, Stop, Pause or 0 to 3)");
    }
  } else if (!(rest.empty() || (rest.size() == 1 && rest[0] == "get"))) {
    return PrintFailure(E_INVALIDARG, kUsage);
  }
  std::u16string id;
  std::string error;
  if (!ReadModuleId(hasIdFile ? &idFile : nullptr, &id, &error)) return PrintFailure(E_INVALIDARG, error);

  IAuthorize* login = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login));
  if (FAILED(hr)) return PrintFailure(hr, ErrorText(hr, "creating the Manager object"));
  CComBSTR user(account::ProcessUserSid()), moduleId(id);
  BOOL accepted = 0;
  hr = login->Authorize(user, moduleId, &accepted);
  IManager2* manager = nullptr;
  if (SUCCEEDED(hr) && accepted != 0) hr = login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&manager));
  login->Release();
  if (FAILED(hr)) return PrintFailure(hr, ErrorText(hr, "the login"));
  if (manager == nullptr) return PrintFailure(E_ACCESSDENIED, "the login was refused: the module id is not accepted");
  int result = 0;
  if (set) {
    hr = manager->ChangeStatusFilter(status, minutes);
    result = FAILED(hr) ? PrintFailure(hr, ErrorText(hr, "ChangeStatusFilter")) : PrintStatus(manager);
  } else {
    result = PrintStatus(manager);
  }
  manager->Release();
  return result;
}

const HostCommand kCommands[] = {
    {"status",
     "  status [--id-file FILE|-] [get | set STATUS MINUTES]\n"
     "                             read or change the filter status (Disable, Active, Stop, Pause) through\n"
     "                             a Manager logged in as the GUI module (its id from the setting, or FILE)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Status(*module, args); }},
};

}  // namespace

std::span<const HostCommand> StatusCommands() { return kCommands; }
