// The commands of the loaded library's own faces: registration, the URL check and the login.
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

#include "interfaces/filter_interfaces.h"
#include "interfaces/manager_interfaces.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/input_lines.h"
#include "tools/host/json.h"

namespace {

// A line of check-url's input, or the module id of login, is refused past this many bytes.
constexpr size_t kMaxInputLineBytes = 65536;

int Registration(const LoadedModule& module, bool install, const std::vector<std::string>& args) {
  const char* command = install ? "register" : "unregister";
  Arguments parsed;
  std::string error;
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(0, 1, "nothing or user", &error)) {
    return ArgumentFailure(command, error);
  }
  const bool user = !parsed.positional().empty();
  if (user && parsed.positional()[0] != "user") {
    return ArgumentFailure(command, "'" + parsed.positional()[0] + "' is not user");
  }
  const HRESULT hr = user      ? module.Install(install, u"user")
                     : install ? module.RegisterServer()
                               : module.UnregisterServer();
  if (FAILED(hr)) return LibraryFailure(command, hr, install ? "registration" : "unregistration");
  JsonLine().Hresult(hr).Print();
  return 0;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// An address as a user types it, passed on as it is but for white space at its ends: the
// library reads every spelling of an address (a scheme, credentials, a port, the case of its
// host) as the one the lists name. Only what is no text is refused here.
bool AddressAsTyped(std::string_view typed, std::u16string* address, std::string* why) {
  while (!typed.empty() && IsAsciiSpace(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && IsAsciiSpace(typed.back())) typed.remove_suffix(1);
  if (typed.empty()) {
    *why = "the address is empty";
    return false;
  }
  if (!text::Utf8ToUtf16(typed, *address)) {
    *why = "the address is not UTF-8";
    return false;
  }
  return true;
}

constexpr UINT kMaxCategories = 64;

// One address through IFilter2::CheckURL, answered with one JSON line whatever happens. The
// answer is made in `line`, kept by the caller from one check to the next; the members are
// those JsonLine would write, without a text made for each.
int CheckOne(IFilter2* filter, const CComBSTR& sid, std::string_view typed, std::string& line) {
  std::u16string url;
  std::string why;
  if (!AddressAsTyped(typed, &url, &why)) return Failure("check-url", E_INVALIDARG, why);
  CComBSTR address(url);
  INT categories[kMaxCategories] = {};
  _CHECK_PARAMS params{};
  params.maxCategories = kMaxCategories;
  params.categories = categories;
  const HRESULT hr = filter->CheckURL(sid.m_str, address.m_str, &params);
  if (FAILED(hr)) return LibraryFailure("check-url", hr, "CheckURL");
  const auto flag = [](BOOL value) { return value ? "true" : "false"; };
  line.assign("{\"hr\":\"").append(HresultText(hr));
  line.append("\",\"allow\":").append(flag(params.bCheckSuccess));
  line.append(",\"log\":").append(flag(params.bMonitoring));
  line.append(",\"processed\":").append(flag(params.bUrlIsProccess));
  line.append(",\"type\":").append(std::to_string(params.typeDomain)).append(",\"categories\":[");
  for (UINT i = 0; i < params.nCategories && i < kMaxCategories; ++i) {
    if (i > 0) line += ',';
    line += std::to_string(categories[i]);
  }
  line += "]}\n";
  PrintAnswer(line);
  return 0;
}

// check-url SID URL, or check-url SID - answering every line of standard input in its order,
// an empty or unusable one with an error answer. The stream's answers go out in blocks, each
// as soon as no further line is waiting (tools/host/input_lines.h); a failed line makes the
// exit code a failure's.
int CheckUrl(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string sid;
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(2, 2, "SID and URL|-", &error) ||
      !SidArgument(parsed.positional()[0], &sid, &error)) {
    return ArgumentFailure("check-url", error);
  }
  IFilter2* filter = nullptr;
  const HRESULT hr = module.CreateInstance(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return OpeningFailure("check-url", hr, "creating the Filter object");
  const CComBSTR user(sid);
  std::string answer;
  int result = 0;
  if (parsed.positional()[1] == "-") {
    HoldAnswers(true);
    InputLines input(STDIN_FILENO, kMaxInputLineBytes);
    std::string_view line;
    bool tooLong = false;
    while (input.Next(&line, &tooLong)) {
      const int answered = tooLong ? Failure("check-url", E_INVALIDARG,
                                             "the line is longer than " + std::to_string(kMaxInputLineBytes) + " bytes")
                                   : CheckOne(filter, user, line, answer);
      if (answered != 0) result = answered;
    }
    HoldAnswers(false);
  } else {
    result = CheckOne(filter, user, parsed.positional()[1], answer);
  }
  filter->Release();
  return result;
}

// login SID: the module id is the first line of standard input, never an argument.
int Login(const LoadedModule& module, const std::vector<std::string>& args) {
  Arguments parsed;
  std::string error;
  std::u16string sid, id;
  if (!parsed.Parse(args, {}, &error) || !parsed.RequirePositional(1, 1, "SID", &error) ||
      !SidArgument(parsed.positional()[0], &sid, &error)) {
    return ArgumentFailure("login", error);
  }
  std::string line;
  bool tooLong = false;
  if (!ReadLine(std::cin, kMaxInputLineBytes, &line, &tooLong)) {
    return ArgumentFailure("login", "no module id on standard input");
  }
  if (tooLong) {
    return ArgumentFailure("login", "the module id is longer than " + std::to_string(kMaxInputLineBytes) + " bytes");
  }
  const bool isText = TextArgument("the module id", line, &id, &error);
  Wipe(line);
  if (!isText) return ArgumentFailure("login", error);
  IAuthorize* manager = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return LibraryFailure("login", hr, "creating the Manager object");
  CComBSTR user(sid);
  CComBSTR moduleId(id);
  Wipe(id);
  BOOL accepted = 0;
  hr = manager->Authorize(user, moduleId, &accepted);
  std::fill(moduleId.m_str, moduleId.m_str + moduleId.Length(), u'\0');
  manager->Release();
  if (FAILED(hr)) return OpeningFailure("login", hr, "the login");
  JsonLine().Hresult(hr).Bool("accepted", accepted != 0).Print();
  return 0;
}

const HostCommand kCommands[] = {
    {"register", "  register [user]            register the library's classes (for the machine, or the user)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) {
       return Registration(*module, true, args);
     }},
    {"unregister", "  unregister [user]          remove them\n", HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) {
       return Registration(*module, false, args);
     }},
    {"check-url",
     "  check-url SID URL|-        check an address for the user SID; \"-\": one address per line of\n"
     "                             standard input, each line answered in its order (an empty or\n"
     "                             unusable one with an error answer). An address is passed on as\n"
     "                             typed: host first, as the filter service passes it\n"
     "                             (example.com:443, example.com/path?q), or with a scheme\n"
     "                             (http://example.com/path)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return CheckUrl(*module, args); }},
    {"login", "  login SID                  log a module in for the user SID, the module id read from standard input\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Login(*module, args); }},
};

}  // namespace

std::span<const HostCommand> ModuleCommands() { return kCommands; }
