// The host's way into the Manager object for the commands that keep the database through
// the library (status, the lists): one object, logged in as the administration program for
// the account the host runs as. Its module id is a credential and never an argument: by
// default the GUI module's id from its setting (GuiModuleId under the product key, whose
// registry holds the database's key material as well), or the first line of --id-file FILE
// or of standard input with --id -.
#pragma once

#include <initializer_list>
#include <vector>

#include "interfaces/manager_interfaces.h"
#include "platform/module_loader.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"

// The options of a command that logs in: its own, and those of the module id.
std::vector<OptionSpec> WithModuleIdOptions(std::initializer_list<OptionSpec> own);

class ManagerSession {
 public:
  ManagerSession() = default;
  ManagerSession(const ManagerSession&) = delete;
  ManagerSession& operator=(const ManagerSession&) = delete;
  ~ManagerSession();

  // Reads the module id as the header says, creates the object and logs in. On a failure
  // prints the answer of `command` (a bad module-id option as an argument failure, a
  // library failure with the reason it logged) and returns its exit code; 0 once logged in.
  int Open(const LoadedModule& module, const char* command, const Arguments& args);

  IManager2* manager() const { return manager_; }

 private:
  IManager2* manager_ = nullptr;
};
