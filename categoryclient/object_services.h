// The process-wide objects the module's COM objects work with, and the set of references to
// them that each object is given at its construction. The module context
// (module/module_context.h) owns one ProcessObjects from the module's set-up to its unload
// and hands its services() to the class table, which passes them to every object it makes;
// an object keeps the references it needs and never outlives the context. A test makes a
// ProcessObjects of its own.
//
// It sits here, the highest layer below the object folders, so that filter/, manager/ and
// systemproperty/ can include it.
#pragma once

#include "categoryclient/category_service_client.h"
#include "categoryclient/service_state_events.h"
#include "database/check_caches.h"
#include "database/database_changes.h"
#include "database/decision_query.h"
#include "database/tray_info.h"
#include "support/database_settings.h"
#include "support/event_log_writer.h"

struct ObjectServices {
  DatabaseSettingsStore& databaseSettings;  // loaded by the first object that finds no key material
  CEventLogWriter& processEventLog;         // "Tarnwick", switched by the objects' settings reads
  ServiceStateEvents& serviceStateEvents;   // shared by the filter objects, signalled by selections
  CCategoryServiceClient& categoryClient;
  UrlDecisionTextStore& decisionTexts;   // the filled decision statement texts
  CheckAllowTextStore& checkAllowTexts;  // the filled check-allow-for-user text
  // "The database changed": writers of the process call Committed after their commits.
  DatabaseChanges& databaseChanges;
  CheckCaches& checkCaches;  // what the URL checks keep for a state of the database
};

// The objects themselves, made in the order they depend on each other. Not copied or moved:
// the references handed out point into it.
class ProcessObjects {
 public:
  ProcessObjects() = default;
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

  ObjectServices services() {
    return {databaseSettings, processEventLog, serviceStateEvents, categoryClient, decisionTexts, checkAllowTexts,
            databaseChanges, checkCaches};
  }

  // What the module's unload gives back while the objects stay: the category client's
  // waits on the network (its probes and lookups in flight end at once, its chooser thread
  // ends), the reader of the decision's rows (the reading it makes gives up, its thread
  // ends), the transport object, the service-state events still open, the process writer's
  // event source and the key material. Nothing of it waits for a server or a reading.
  void Release() {
    categoryClient.Stop();
    checkCaches.index.StopReader();
    // Under its lock: the other threads of the process run on through the exit handlers, and
    // a lookup that the stop just woke may still be leaving it.
    categoryClient.ReleaseProtocolObject(true);
    serviceStateEvents.CloseAll();
    processEventLog.Deregister();
    databaseSettings.Release();
  }

  DatabaseSettingsStore databaseSettings;
  CEventLogWriter processEventLog{kSourceTarnwick};
  ServiceStateEvents serviceStateEvents;
  CCategoryServiceClient categoryClient{serviceStateEvents, processEventLog};
  UrlDecisionTextStore decisionTexts;
  CheckAllowTextStore checkAllowTexts;
  DatabaseChanges databaseChanges;
  CheckCaches checkCaches{databaseChanges};
};
