// Events: the stand-ins of CreateEventW, OpenEventW, SetEvent, ResetEvent,
// WaitForSingleObject and CloseHandle.
//
// A named event is a POSIX shared-memory object that holds a robust process-shared mutex,
// the state (manual or auto reset, signalled), a wake-up word that waiters sleep on (a futex;
// glibc's process-shared condition variable can hang its signallers when a waiter dies) and
// the processes that hold handles to it, each with its count of open handles. A name with
// the prefix "Global\" is shared machine-wide; any other name is shared among the processes
// of one user (the effective uid), as a logon session shares it on Windows; an event without
// a name lives in its process. Names are scoped to the state folder as BRENVIK_ROOT names it,
// so that test runs never meet. The object's mode comes from the descriptor of the security
// attributes; default security gives 0600.
//
// The last CloseHandle removes the event. A process that died is dropped: its handles stop
// counting at the next create, open or close of the event, and a mutex it held is taken
// over. A handle inherited across fork() works in the child but counts for the parent only.
// At most 64 processes hold one event at a time.
// Every function may be called from any thread; failures set the thread's last error
// (platform/last_error.h).
#pragma once

#include "platform/security_descriptor.h"
#include "platform/win_types.h"

inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Creates the event, or opens the existing one of that name (last error
// ERROR_ALREADY_EXISTS; `manualReset` and `initialState` are then ignored). A null or empty
// name makes an event of this process alone. Null on failure: ERROR_ACCESS_DENIED when the
// object's mode or owner keeps this account out, ERROR_FILENAME_EXCED_RANGE for a name too
// long for the shared-memory namespace, ERROR_INVALID_NAME for an empty "Global\" name.
HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char16_t* name);
// Opens an existing named event; null with ERROR_FILE_NOT_FOUND when no process holds it.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, const char16_t* name);
// SetEvent and ResetEvent need EVENT_MODIFY_STATE.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Needs SYNCHRONIZE. WAIT_OBJECT_0 when the event was signalled (an auto-reset event is
// reset by the wait that takes it), WAIT_TIMEOUT after `milliseconds` (INFINITE waits
// without limit), WAIT_FAILED for a handle that is not an open event.
DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
