// The host's way into the Manager object for the commands that keep the database through
// the library: one object, logged in as the administration program. The module id is the
// GUI module's as the settings give it (GuiModuleId under the product key, its built-in
// value by default), read here and never taken from the command line; the user is the
// account that runs the host.
#pragma once

#include "interfaces/manager_interfaces.h"
#include "tools/host/answers.h"
#include "platform/module_loader.h"

class ManagerSession {
 public:
  ManagerSession() = default;
  ManagerSession(const ManagerSession&) = delete;
  ManagerSession& operator=(const ManagerSession&) = delete;
  ~ManagerSession();

  // Creates the object and logs in. On a failure prints the answer of `command` (with the
  // reason the library logged) and returns its exit code; 0 once logged in.
  int Open(const LoadedModule& module, const char* command);

  IManager2* manager() const { return manager_; }
  // Where the event log stood before the session began: the reasons of later failures
  // are the entries after it.
  const EventLogMark& mark() const { return mark_; }

 private:
  IManager2* manager_ = nullptr;
  EventLogMark mark_;
};
