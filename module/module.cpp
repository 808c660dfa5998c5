#include "module/module.h"

#include <mutex>

#include "categoryclient/category_service_client.h"
#include "platform/state_folder.h"
#include "support/database_settings.h"
#include "support/event_log_writer.h"

namespace {

std::once_flag g_setUp;
bool g_ready = false;

// Built on the first call into the module rather than by a load-time constructor, so that a
// host (or a test) has set its environment first.
void SetUp() {
  std::string error;
  if (!state::EnsureStateFolder(nullptr, &error)) return;
  ProcessEventLogWriter();
  CategoryServiceClient();
  g_ready = true;
}

__attribute__((destructor)) void ReleaseModule() {
  if (!g_ready) return;
  CategoryServiceClient().ReleaseProtocolObject(false);
  ProcessEventLogWriter().Deregister();
  ReleaseDatabaseSettings();
}

}  // namespace

bool ModuleReady() {
  std::call_once(g_setUp, SetUp);
  return g_ready;
}
