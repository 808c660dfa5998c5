#include "module/module.h"

#include <cstdlib>
#include <mutex>

#include "categoryclient/category_service_client.h"
#include "platform/state_folder.h"
#include "support/database_settings.h"
#include "support/event_log_writer.h"

namespace {

std::once_flag g_setUp;
bool g_ready = false;

void ReleaseModule() {
  CategoryServiceClient().ReleaseProtocolObject(false);
  ProcessEventLogWriter().Deregister();
  ReleaseDatabaseSettings();
}

// Built on the first call into the module rather than by a load-time constructor, so that a
// host (or a test) has set its environment first.
void SetUp() {
  std::string error;
  if (!state::EnsureStateFolder(nullptr, &error)) return;
  ProcessEventLogWriter();
  CategoryServiceClient();
  // An exit handler registered after everything it releases was built runs before their
  // destructors, at exit as at unload; a load-time destructor function would run after.
  if (std::atexit(ReleaseModule) != 0) return;
  g_ready = true;
}

}  // namespace

bool ModuleReady() {
  std::call_once(g_setUp, SetUp);
  return g_ready;
}
