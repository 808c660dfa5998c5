// The module's set-up: the module context (module/module_context.h), made on the first
// call into the module and released by an exit handler, at exit or when the library is
// unloaded. A failed set-up leaves the module unable to make objects: DllGetClassObject
// answers E_UNEXPECTED.
#pragma once

#include "module/module_context.h"
#include "platform/hresult.h"

// Sets the module up on its first call; true when the set-up succeeded.
bool ModuleReady();

// The context of a module that is ready (ModuleReady).
ModuleContext& TheModuleContext();
