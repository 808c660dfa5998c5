/*
 * Reads the product key of the registry and keeps the result as the process's current database
 * settings. Load gathers the path and the settings text into locals first and touches the stored
 * settings only when both were read; the key material follows as a step that may fail separately.
 * A key generation moves on whenever the text or the key material changes, so that holders of a
 * copy can compare it with Generation. The remaining functions read or write single values,
 * opening the key anew on each call.
 */
#include "support/database_settings.h"

#include <cstring>

#include "support/field_cipher.h"
#include "support/product_key.h"

namespace {

bool OpenProductKey(CRegKey& key) {
  return key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath, kProductKeyReadAccess) == ERROR_SUCCESS;
}

// The whole value: its size first, then its bytes.
bool ReadValueBytes(HKEY key, const char16_t* valueName, std::vector<uint8_t>* bytes) {
  DWORD size = 0;
  if (RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  bytes->assign(size, 0);
  if (size == 0) return true;
  // The second call may return fewer bytes than the first announced, so the buffer is cut to what
  // was read. A value that has grown in between fails the call.
  DWORD read = size;
  if (RegQueryValueExW(key, valueName, nullptr, nullptr, bytes->data(), &read) != ERROR_SUCCESS) return false;
  bytes->resize(read);
  return true;
}

bool ReadDbValue(HKEY key, CString& path) {
  // Zero-filled, so a value stored without a terminator still ends properly if it is shorter than
  // the buffer.
  char16_t db[kDbPathChars] = {};
  DWORD size = sizeof db;
  if (RegQueryValueExW(key, kDbValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(db), &size) != ERROR_SUCCESS) {
    return false;
  }
  // The path must end within the buffer: 259 characters and the terminator.
  const std::u16string_view whole(db, kDbPathChars);
  const size_t end = whole.find(u'\0');
  if (end == std::u16string_view::npos) return false;
  path = CString(whole.substr(0, end));
  return true;
}

}  // namespace

// Without key material the cipher is handed a null pointer and length 0, and its answer is passed
// on.
bool DatabaseSettings::KeyCipher(CFieldCipher& cipher) const {
  return cipher.SetPassword(settingsText.c_str(), KeyData(), keyBlobLength());
}

CString MakeConnectionString(const CString& databasePath) {
  CString s(kConnectionStringTemplate);
  s.Replace(u"?DB_FULL_NAME", databasePath.GetString());
  return s;
}

bool DatabaseSettingsStore::Load() {
  // Held across the registry reads, so Get waits for a running load and never sees half of one.
  std::lock_guard lock(mutex_);
  CRegKey key;
  if (!OpenProductKey(key)) return false;
  CString path;
  if (!ReadDbValue(key, path)) return false;
  std::string settingsText;
  {
    uint8_t settings[kSettingsBytes] = {};
    DWORD size = sizeof settings;
    if (RegQueryValueExW(key, kSettingsValueName, nullptr, nullptr, settings, &size) != ERROR_SUCCESS) return false;
    // The text ends at the first NUL or at the bytes read, whichever comes first: 10 bytes with a
    // NUL at index 6 give 6 characters.
    size_t textEnd = 0;
    while (textEnd < size && settings[textEnd] != 0) ++textEnd;
    settingsText.assign(reinterpret_cast<const char*>(settings), textEnd);
  }
  // Compared before the assignment below, which moves the new text over the old one.
  const bool textChanged = settingsText != settings_.settingsText;
  settings_.connectionString = MakeConnectionString(path);
  settings_.databasePath = path;
  settings_.settingsText = std::move(settingsText);

  // Each load fills a block of its own; copies given out by Get share the earlier block, which
  // must not change under them.
  auto block = std::make_shared<std::vector<uint8_t>>();
  if (!ReadValueBytes(key, kKeyMaterialValueName, block.get())) {
    settings_.keyBlob = nullptr;
    // The generation advances on every load that ends here, even if no key material was held
    // before.
    NextKeyGeneration();
    return false;
  }
  CFieldCipher::ReverseBytes(block->data(), static_cast<int32_t>(block->size()));
  // Both sides are already in reversed order, so equal registry bytes compare equal and a repeated
  // load keeps the generation.
  const bool keyChanged = settings_.keyBlob == nullptr || *settings_.keyBlob != *block;
  settings_.keyBlob = std::move(block);
  if (keyChanged || textChanged) NextKeyGeneration();
  return true;
}

DbPathRead ReadDatabasePath(CString& path) {
  CRegKey key;
  if (!OpenProductKey(key)) return DbPathRead::kNoKey;
  return ReadDbValue(key, path) ? DbPathRead::kRead : DbPathRead::kUnfit;
}

DatabaseSettings DatabaseSettingsStore::Get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

uint64_t DatabaseSettingsStore::Generation() const { return generation_.load(); }

void DatabaseSettingsStore::Release() {
  std::lock_guard lock(mutex_);
  // Only the store's reference goes; a copy taken earlier keeps its block alive.
  settings_.keyBlob = nullptr;
  NextKeyGeneration();
}

CString ReadProductRegString(const char16_t* valueName) {
  CRegKey key;
  std::vector<uint8_t> bytes;
  if (!OpenProductKey(key) || !ReadValueBytes(key, valueName, &bytes)) return CString();
  // Whole UTF-16 units only: 7 bytes give 3 characters and the odd byte is dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  // With no NUL, find gives npos and substr keeps the whole text.
  return CString(std::u16string_view(text).substr(0, text.find(u'\0')));
}

bool WriteProductRegString(const char16_t* valueName, const CString& value) {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kProductKeyPath, kProductKeyWriteAccess) != ERROR_SUCCESS) return false;
  return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                        static_cast<DWORD>((value.GetLength() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool WriteProductRegDword(const char16_t* valueName, DWORD value) {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kProductKeyPath, kProductKeyWriteAccess) != ERROR_SUCCESS) return false;
  return RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

bool ReadRegDword(HKEY root, const char16_t* subKey, const char16_t* valueName, DWORD* out, DWORD* size) {
  if (out == nullptr) return false;
  CRegKey key;
  if (key.Open(root, subKey, kProductKeyReadAccess) != ERROR_SUCCESS) return false;
  DWORD read = sizeof *out;
  const bool ok = RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &read) ==
                  ERROR_SUCCESS;
  // Set even when the query fails, so the result has to be checked before the size is used.
  if (size != nullptr) *size = read;
  return ok;
}
