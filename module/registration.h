// Registration of the module's coclasses, AppID and type library: under
// HKLM\SOFTWARE\Classes for the machine, under HKCU\Software\Classes for one user.
#pragma once

#include "platform/hresult.h"

HRESULT RegisterModule(bool perUser);
HRESULT UnregisterModule(bool perUser);
