/*
 * Reads settings from the registry, falling back to the default each one carries.
 */
#include "support/settings.h"

#include "support/database_settings.h"
#include "support/product_key.h"

DWORD ReadSetting(const DwordSetting& setting) {
  DWORD value = 0, size = 0;
  const bool read = ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, setting.name, &value, &size);
  // A stored 0 counts as set and does not bring the default back.
  return read && size == sizeof value ? value : setting.defaultValue;
}

CString ReadSetting(const TextSetting& setting) {
  const CString value = ReadProductRegString(setting.name);
  return value.IsEmpty() ? CString(setting.defaultValue) : value;
}
