#include "tools/host/host_commands.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "interfaces/filter_interfaces.h"
#include "interfaces/manager_interfaces.h"
#include "platform/bstr.h"
#include "platform/com_error.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"

namespace {

int Registration(const LoadedModule& module, bool install, const std::vector<std::string>& args) {
  HRESULT hr;
  if (!args.empty() && args[0] == "user") hr = module.Install(install, u"user");
  else hr = install ? module.RegisterServer() : module.UnregisterServer();
  if (FAILED(hr)) return PrintFailure(hr, install ? "registration failed" : "unregistration failed");
  std::printf("{\"hr\":%s}\n", JsonString(HresultText(hr)).c_str());
  return 0;
}

constexpr UINT kMaxCategories = 64;

// One URL through IFilter2::CheckURL, answered with one JSON line.
int CheckOne(IFilter2* filter, const std::string& sid, const std::string& url) {
  CComBSTR usid(text::FromUtf8Lossy(sid)), address(text::FromUtf8Lossy(url));
  INT categories[kMaxCategories] = {};
  _CHECK_PARAMS params{};
  params.maxCategories = kMaxCategories;
  params.categories = categories;
  const HRESULT hr = filter->CheckURL(usid, address, &params);
  if (FAILED(hr)) return PrintFailure(hr, ErrorText(hr, "CheckURL"));
  std::string codes;
  for (UINT i = 0; i < params.nCategories && i < kMaxCategories; ++i) {
    if (i > 0) codes += ',';
    codes += std::to_string(categories[i]);
  }
  std::printf("{\"hr\":%s,\"allow\":%s,\"log\":%s,\"processed\":%s,\"type\":%d,\"categories\":[%s]}\n",
              JsonString(HresultText(hr)).c_str(), params.bCheckSuccess ? "true" : "false",
              params.bMonitoring ? "true" : "false", params.bUrlIsProccess ? "true" : "false", params.typeDomain,
              codes.c_str());
  std::fflush(stdout);
  return 0;
}

// check-url SID URL, or check-url SID - reading one URL per line and answering each at once.
int CheckUrl(const LoadedModule& module, const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: brenvik-host check-url SID URL|-\n");
    return 2;
  }
  IFilter2* filter = nullptr;
  const HRESULT hr = module.CreateInstance(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return PrintFailure(hr, ErrorText(hr, "creating the Filter object"));
  int result = 0;
  if (args[1] == "-") {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (CheckOne(filter, args[0], line) != 0) result = 2;
    }
  } else {
    result = CheckOne(filter, args[0], args[1]);
  }
  filter->Release();
  return result;
}

// login SID: the module id is the first line of standard input, never an argument.
int Login(const LoadedModule& module, const std::vector<std::string>& args) {
  if (args.size() != 1) return PrintFailure(E_INVALIDARG, "usage: login SID (the module id on standard input)");
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::u16string sid, id;
  if (!text::Utf8ToUtf16(args[0], sid) || !text::Utf8ToUtf16(line, id)) {
    return PrintFailure(E_INVALIDARG, "the SID and the module id must be UTF-8");
  }
  IAuthorize* manager = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return PrintFailure(hr, "the Manager object cannot be created");
  CComBSTR user(sid);
  CComBSTR moduleId(id);
  BOOL accepted = 0;
  hr = manager->Authorize(user, moduleId, &accepted);
  manager->Release();
  if (FAILED(hr)) return PrintFailure(hr, "the login failed");
  std::printf("{\"hr\":%s,\"accepted\":%s}\n", JsonString(HresultText(hr)).c_str(), accepted != 0 ? "true" : "false");
  return 0;
}

}  // namespace

int64_t LastEventLogId() {
  const std::vector<EventLogRecord> entries = ReadEventLog();
  return entries.empty() ? 0 : entries.back().id;
}

int PrintLibraryFailure(HRESULT hr, const std::string& message, const char* command, int64_t entriesBefore) {
  std::string reason;
  for (const EventLogRecord& e : ReadEventLog(entriesBefore)) {
    if (e.type == EVENTLOG_ERROR_TYPE) reason = text::ToUtf8Lossy(e.message);
  }
  std::fprintf(stderr, "brenvik-host %s: %s%s%s\n", command, message.c_str(), reason.empty() ? "" : ": ",
               reason.c_str());
  return PrintFailure(hr, message);
}

std::string ErrorText(HRESULT hr, const char* what) {
  std::string text = std::string(what) + " failed";
  if (hr == DB_E_NOTFOUND) return text + ": no policy applies to the user";
  std::u16string meaning = SystemMessageText(hr);
  while (!meaning.empty() && (meaning.back() == u'\n' || meaning.back() == u'\r')) meaning.pop_back();
  if (!meaning.empty()) text += ": " + text::ToUtf8Lossy(meaning);
  return text;
}

namespace {

const HostCommand kCommands[] = {
    {"register", "  register [user]            register the library's classes (for the machine, or the user)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Registration(*module, true, args); }},
    {"unregister", "  unregister [user]          remove them\n", HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) {
       return Registration(*module, false, args);
     }},
    {"check-url",
     "  check-url SID URL|-        check an address for a user (\"-\": one address per line from stdin)\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return CheckUrl(*module, args); }},
    {"login", "  login SID                  log a module in for the user SID, the module id read from standard input\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return Login(*module, args); }},
};

}  // namespace

std::span<const HostCommand> ModuleCommands() { return kCommands; }
