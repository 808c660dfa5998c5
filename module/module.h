// The module's process-wide objects, built when the library is loaded and released when it is
// unloaded, in this order: the database settings, the process-wide event-log writer
// ("Tarnwick") and the category service client. A failed set-up leaves the module unable to
// make objects: DllGetClassObject answers E_UNEXPECTED.
#pragma once

#include "platform/hresult.h"

bool ModuleReady();
