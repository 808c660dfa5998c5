// The registry: a machine-wide store of keys and typed values in registry.db in the state
// folder, shaped like the Win32 registry functions so that callers read as they would on
// Windows. Several processes may use it at once.
//
// Roots: HKEY_LOCAL_MACHINE, with a 32-bit view (KEY_WOW64_32KEY) that redirects
// HKLM\SOFTWARE to HKLM\SOFTWARE\WOW6432Node; HKEY_USERS, whose direct subkeys are the
// loaded user hives (RegLoadKeyW) and cannot be created otherwise; HKEY_CURRENT_USER, the
// hive of the process's own account (HKEY_USERS\<SID>, loaded on first use);
// HKEY_CLASSES_ROOT, HKLM\SOFTWARE\Classes. Key and value names compare case-insensitively.
// Results are Win32 error codes; a store that cannot be opened gives ERROR_ACCESS_DENIED,
// and state::LastStateError() says why.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/win_types.h"

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = DWORD;
using PHKEY = HKEY*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM REG_DELETE = 0x00010000;  // the standard right DELETE
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Names of keys and values are at most this many characters.
inline constexpr DWORD kMaxRegistryNameLength = 255;

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass, DWORD options,
                     REGSAM desired, const void* security, PHKEY result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// Without `data` (and with `size`), reports the value's size. With a buffer smaller than the
// value: ERROR_MORE_DATA and the needed size in *size.
LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* valueName);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyExW(HKEY key, const char16_t* subKey, REGSAM desired, DWORD reserved);
// Deletes a key's subkeys and values; with a subkey name, that key too.
LONG RegDeleteTreeW(HKEY key, const char16_t* subKey);

// Subkeys are enumerated in case-insensitive name order. `nameLength` is the buffer's
// capacity in characters on entry and the name's length (without NUL) on return.
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, char16_t* keyClass,
                   DWORD* classLength, void* lastWriteTime);
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* size);
LONG RegQueryInfoKeyW(HKEY key, char16_t* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWriteTime);

// Loads a user's hive as HKEY_USERS\<subKey> (the hive lives in the store; `file` is not
// used): the keys and values it had when it was unloaded come back, or it starts empty.
// Loading a hive that is loaded already is no error.
LONG RegLoadKeyW(HKEY key, const char16_t* subKey, const char16_t* file);
// Unloads the hive HKEY_USERS\<subKey>, keeping its keys and values for the next load; open
// handles below it then answer ERROR_KEY_DELETED. ERROR_FILE_NOT_FOUND when it is not
// loaded, ERROR_ACCESS_DENIED for the hive of HKEY_CURRENT_USER.
LONG RegUnLoadKeyW(HKEY key, const char16_t* subKey);

// Owns one open key and closes it when it goes, as ATL's CRegKey does. Open and Create close
// the key held before; on failure m_hKey stays null.
class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() { Close(); }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  LONG Open(HKEY parent, const char16_t* subKey, REGSAM desired);
  LONG Create(HKEY parent, const char16_t* subKey, REGSAM desired, DWORD* disposition = nullptr);
  LONG Close();
  operator HKEY() const { return m_hKey; }  // NOLINT: implicit like ATL

  HKEY m_hKey = nullptr;
};
