// The calling thread's last error, as GetLastError and SetLastError keep it: the Win32
// error code of the last platform call that reports one.
#pragma once

#include "platform/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// The Win32 code closest to a POSIX errno value, for stand-ins that fail in system calls.
DWORD Win32ErrorFromErrno(int error);
