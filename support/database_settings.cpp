#include "support/database_settings.h"

#include <mutex>

#include "support/field_cipher.h"
#include "support/product_key.h"

namespace {

// Never destroyed: the module releases the key material when it is unloaded, after the
// exit-time destructors of other objects may already have run.
std::mutex g_mutex;
DatabaseSettings& g_settings = *new DatabaseSettings();

// Closes a key on every way out.
class KeyHandle {
 public:
  ~KeyHandle() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  bool Open(HKEY root, const char16_t* path) {
    return RegOpenKeyExW(root, path, 0, kProductKeyReadAccess, &key_) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool ReadDbValue(HKEY key, CString& path) {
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

bool ReadKeyMaterial(std::vector<uint8_t>* block) {
  KeyHandle key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath)) return false;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), kKeyMaterialValueName, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  block->assign(size, 0);
  if (size == 0) return true;
  DWORD read = size;
  if (RegQueryValueExW(key.get(), kKeyMaterialValueName, nullptr, nullptr, block->data(), &read) != ERROR_SUCCESS) {
    return false;
  }
  block->resize(read);
  return true;
}

}  // namespace

CString MakeConnectionString(const CString& databasePath) {
  CString s(kConnectionStringTemplate);
  s.Replace(u"?DB_FULL_NAME", databasePath.GetString());
  return s;
}

bool LoadDatabaseSettings() {
  std::lock_guard lock(g_mutex);
  CString path;
  std::string settingsText;
  {
    KeyHandle key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath)) return false;
    if (!ReadDbValue(key.get(), path)) return false;

    uint8_t settings[kSettingsBytes] = {};
    DWORD size = sizeof settings;
    if (RegQueryValueExW(key.get(), kSettingsValueName, nullptr, nullptr, settings, &size) != ERROR_SUCCESS) {
      return false;
    }
    size_t textEnd = 0;
    while (textEnd < size && settings[textEnd] != 0) ++textEnd;
    settingsText.assign(reinterpret_cast<const char*>(settings), textEnd);
  }
  const bool textChanged = settingsText != g_settings.settingsText;
  g_settings.connectionString = MakeConnectionString(path);
  g_settings.databasePath = path;
  g_settings.settingsText = std::move(settingsText);

  auto block = std::make_shared<std::vector<uint8_t>>();
  if (!ReadKeyMaterial(block.get())) {
    g_settings.keyBlob = nullptr;
    g_settings.keyBlobLength = 0;
    ++g_settings.keyGeneration;
    return false;
  }
  CFieldCipher::ReverseBytes(block->data(), static_cast<int32_t>(block->size()));
  const bool keyChanged = g_settings.keyBlob == nullptr || *g_settings.keyBlob != *block;
  g_settings.keyBlobLength = static_cast<uint32_t>(block->size());
  g_settings.keyBlob = std::move(block);
  if (keyChanged || textChanged) ++g_settings.keyGeneration;
  return true;
}

DbPathRead ReadDatabasePath(CString& path) {
  KeyHandle key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath)) return DbPathRead::kNoKey;
  return ReadDbValue(key.get(), path) ? DbPathRead::kRead : DbPathRead::kUnfit;
}

DatabaseSettings GetDatabaseSettings() {
  std::lock_guard lock(g_mutex);
  return g_settings;
}

uint64_t DatabaseSettingsGeneration() {
  std::lock_guard lock(g_mutex);
  return g_settings.keyGeneration;
}

void ReleaseDatabaseSettings() {
  std::lock_guard lock(g_mutex);
  g_settings.keyBlob = nullptr;
  g_settings.keyBlobLength = 0;
  ++g_settings.keyGeneration;
}

CString ReadProductRegString(const char16_t* valueName) {
  KeyHandle key;
  if (!key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath)) return CString();
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), valueName, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return CString();
  }
  std::vector<char16_t> buffer(size / 2 + 1, 0);
  DWORD read = size;
  if (RegQueryValueExW(key.get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &read) !=
      ERROR_SUCCESS) {
    return CString();
  }
  const std::u16string_view text(buffer.data(), read / 2);
  return CString(text.substr(0, std::min(text.find(u'\0'), text.size())));
}

bool ReadRegDword(HKEY root, const char16_t* subKey, const char16_t* valueName, DWORD* out) {
  if (out == nullptr) return false;
  KeyHandle key;
  if (!key.Open(root, subKey)) return false;
  DWORD size = sizeof *out;
  return RegQueryValueExW(key.get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size) ==
         ERROR_SUCCESS;
}
