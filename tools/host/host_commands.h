// The host's commands that go through the loaded library.
#pragma once

#include <string>
#include <vector>

#include "tools/host/module_loader.h"

bool IsModuleCommand(const std::string& command);
int RunModuleCommand(const LoadedModule& module, const std::string& command, const std::vector<std::string>& args);
const char* HostCommandsUsage();
// What failed, and what the system says of the HRESULT when it has a text for it.
std::string ErrorText(HRESULT hr, const char* what);
