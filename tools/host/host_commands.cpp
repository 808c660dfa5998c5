#include "tools/host/host_commands.h"

#include <cstdio>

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

}  // namespace

bool IsModuleCommand(const std::string& command) { return command == "register" || command == "unregister"; }

int RunModuleCommand(const LoadedModule& module, const std::string& command, const std::vector<std::string>& args) {
  if (command == "register") return Registration(module, true, args);
  if (command == "unregister") return Registration(module, false, args);
  return 2;
}

const char* HostCommandsUsage() { return ""; }
