#include "support/settings.h"

#include "support/database_settings.h"
#include "support/product_key.h"

DWORD ReadSetting(const DwordSetting& setting) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, kProductKeyReadAccess, &key) != ERROR_SUCCESS) {
    return setting.defaultValue;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG r = RegQueryValueExW(key, setting.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && size == sizeof value ? value : setting.defaultValue;
}

CString ReadSetting(const TextSetting& setting) {
  const CString value = ReadProductRegString(setting.name);
  return value.IsEmpty() ? CString(setting.defaultValue) : value;
}
