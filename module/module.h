// The module's process-wide objects (the database settings, the process-wide event-log writer
// "Tarnwick" and the category service client), built on the first call into the module and
// released by an exit handler, at exit or when the library is unloaded. A failed set-up
// leaves the module unable to make objects: DllGetClassObject answers E_UNEXPECTED.
#pragma once

#include "platform/hresult.h"

// Sets the module up on its first call; true when the set-up succeeded.
bool ModuleReady();
