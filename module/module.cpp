#include "module/module.h"

#include <cstdlib>
#include <mutex>

#include "platform/state_folder.h"

namespace {

std::once_flag g_setUp;
ModuleContext* g_context = nullptr;

void ReleaseModule() { g_context->Release(); }

// Built on the first call into the module rather than by a load-time constructor, so that a
// host (or a test) has set its environment first.
void SetUp() {
  if (!state::CheckStateFolder(nullptr)) return;
  auto* context = new ModuleContext();
  // An exit handler registered after everything it releases was built runs before their
  // destructors, at exit as at unload; a load-time destructor function would run after.
  g_context = context;
  if (std::atexit(ReleaseModule) != 0) g_context = nullptr;
}

}  // namespace

bool ModuleReady() {
  std::call_once(g_setUp, SetUp);
  return g_context != nullptr;
}

ModuleContext& TheModuleContext() { return *g_context; }
