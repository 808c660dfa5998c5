#include "support/db_settings_registry.h"

#include <algorithm>
#include <cstring>

static_assert(kMaxDbPasswordChars == 370);

bool WriteRegistryBinary(const char16_t* subKey, const char16_t* valueName, const uint8_t (&data)[16], REGSAM viewFlag) {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, subKey, KEY_WRITE | viewFlag) != ERROR_SUCCESS) return false;
  return RegSetValueExW(key, valueName, 0, REG_BINARY, data, sizeof data) == ERROR_SUCCESS;
}

int EncryptSettingsText(CFieldCipher& cipher, const CString& password, char (&out)[kSettingsBytes]) {
  if (password.IsEmpty()) return 0;
  // The text and its zero byte must fit the 1024 bytes the reader takes.
  return cipher.Encrypt(password.GetString(), out, static_cast<uint32_t>(password.GetLength() + 1) * 2, kSettingsBytes);
}

bool StoreDbSettingsInRegistry(CFieldCipher& cipher, const uint8_t (&keyMaterial)[16], const CString& password) {
  uint8_t reversed[16];
  std::copy(std::begin(keyMaterial), std::end(keyMaterial), reversed);
  std::reverse(std::begin(reversed), std::end(reversed));
  if (!cipher.SetKey(reversed, sizeof reversed)) return false;

  CRegKey key64, key32;
  if (key64.Create(HKEY_LOCAL_MACHINE, kProductKeyPath, KEY_ALL_ACCESS | KEY_WOW64_64KEY) != ERROR_SUCCESS ||
      key32.Create(HKEY_LOCAL_MACHINE, kProductKeyPath, KEY_ALL_ACCESS | KEY_WOW64_32KEY) != ERROR_SUCCESS) {
    return false;
  }
  char settings[kSettingsBytes];
  const int length = EncryptSettingsText(cipher, password, settings);
  if (length < 1) return false;
  if (!cipher.SetKey(reinterpret_cast<const uint8_t*>(password.GetString()),
                     static_cast<uint32_t>(password.GetLength()) * 2)) {
    return false;
  }
  // The material goes in as made; only the copy the cipher was keyed with is reversed.
  if (!WriteRegistryBinary(kProductKeyPath, kKeyMaterialValueName, keyMaterial, KEY_WOW64_64KEY) ||
      !WriteRegistryBinary(kProductKeyPath, kKeyMaterialValueName, keyMaterial, KEY_WOW64_32KEY)) {
    return false;
  }
  for (HKEY key : {key64.m_hKey, key32.m_hKey}) {
    if (RegSetValueExW(key, kSettingsValueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(settings),
                       static_cast<DWORD>(length) + 1) != ERROR_SUCCESS) {
      return false;
    }
  }
  return true;
}
