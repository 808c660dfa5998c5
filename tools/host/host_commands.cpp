#include "tools/host/host_commands.h"

#include <cstdio>
#include <iostream>

#include "module/manager_interfaces.h"
#include "platform/text.h"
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

bool IsModuleCommand(const std::string& command) {
  return command == "register" || command == "unregister" || command == "login";
}

int RunModuleCommand(const LoadedModule& module, const std::string& command, const std::vector<std::string>& args) {
  if (command == "register") return Registration(module, true, args);
  if (command == "unregister") return Registration(module, false, args);
  if (command == "login") return Login(module, args);
  return 2;
}

const char* HostCommandsUsage() {
  return "  login SID                 log a module in for the user SID, the module id read from standard input\n";
}
