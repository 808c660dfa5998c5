// HRESULT and the Win32 error codes that the system tests, with the values Windows uses,
// so that results cross the module boundary unchanged.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using HRESULT = int32_t;

// Keeps the 32 bits and changes only the type, so a value with the top bit set turns negative:
// 0x80004005 becomes -2147467259. SUCCEEDED and FAILED rely on that sign.
constexpr HRESULT MakeHresult(uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr HRESULT S_OK = 0;
// Also a success, so a test for equality with S_OK would treat it as a failure; use SUCCEEDED
// where both count.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
// The same value as HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED): 0x8007 marks a Win32 error and the
// low half is its code, 5.
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
// The low half is 14, ERROR_OUTOFMEMORY. ERROR_NOT_ENOUGH_MEMORY is 8 and converts to 0x80070008,
// so it does not compare equal to this.
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000F);

// OLE DB results.
inline constexpr HRESULT DB_S_ENDOFROWSET = MakeHresult(0x00040EC6);
inline constexpr HRESULT DB_E_ERRORSINCOMMAND = MakeHresult(0x80040E14);
inline constexpr HRESULT DB_E_NOTFOUND = MakeHresult(0x80040E19);
inline constexpr HRESULT DB_E_BADVALUES = MakeHresult(0x80040E13);
inline constexpr HRESULT DB_E_INTEGRITYVIOLATION = MakeHresult(0x80040E2F);

// Looks at the sign alone. DB_S_ENDOFROWSET is positive and passes as a success, so a loop over
// rows has to compare with it by name to stop.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Win32 error codes, as the registry and security functions return them.
inline constexpr LONG ERROR_SUCCESS = 0;
// Also what Win32ErrorFromErrno gives for an errno it has no closer match for.
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
// These codes are signed LONGs while GetLastError returns a DWORD, so a comparison of the two may
// need a cast to avoid mixing signs.
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_BAD_DEVICE = 1200;
inline constexpr LONG ERROR_NONE_MAPPED = 1332;
inline constexpr LONG ERROR_INVALID_SID = 1337;
inline constexpr LONG ERROR_TIMEOUT = 1460;

// Zero stays S_OK and a negative value, already an HRESULT, passes unchanged, so converting twice
// does no harm. A positive code keeps its low 16 bits: 2 becomes 0x80070002 and 1460 becomes
// 0x800705B4.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<uint32_t>(error) & 0xFFFF) | 0x80070000u);
}
