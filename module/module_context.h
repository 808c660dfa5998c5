// The module context: the one owner of the module's process-wide objects (the database
// settings, the event-log writer "Tarnwick", the service-state events, the category service
// client and the filled statement texts, categoryclient/object_services.h).
//
// Lifetimes, in one place: the context is made by the module's set-up, on the first call
// into the module (module/module.h), before any object exists; the class table hands its
// services() to every object it makes, and objects keep those references for their lives.
// When the process exits or the library is unloaded, an exit handler calls Release, which
// ends the category client's waits on the network and the reading of the decision's rows at
// once, and gives back the transport object, the service-state events, the event source and
// the key material; the context
// itself is never destroyed, since objects a host still holds at exit may call it until the
// very end. The registry and event-log stores are the platform's stand-ins of system
// services (platform/registry.h, platform/event_log.h): shared with the host process, they
// are not the module's to own.
#pragma once

#include "categoryclient/object_services.h"

class ModuleContext {
 public:
  ModuleContext() = default;
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;

  // The references every object of the module is made with.
  ObjectServices services() { return objects_.services(); }
  // The module's unload.
  void Release() { objects_.Release(); }

 private:
  ProcessObjects objects_;
};
