// The class object of a coclass of the module's class table.
#pragma once

#include "module/class_table.h"

// CLASS_E_CLASSNOTAVAILABLE for a class the module does not serve.
HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** object);
