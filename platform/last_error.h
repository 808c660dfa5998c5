// The calling thread's last error, as GetLastError and SetLastError keep it: platform calls
// that fail set it, and callers read it right after.
#pragma once

#include "platform/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);
