// The database settings, loaded from the product key: the connection string, the database
// file, the settings text and the key material it was encrypted under. The module keeps one
// store for the process (its context, module/module_context.h) and lends it to its objects.
#pragma once

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/registry.h"

class CFieldCipher;

// The system's connection string; "?DB_FULL_NAME" stands for the database path.
inline constexpr const char16_t* kConnectionStringTemplate =
    u"Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3 ODBC Driver;Database=?DB_FULL_NAME;LongNames=0;"
    u"Timeout=1000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;\"";

struct DatabaseSettings {
  CString connectionString;
  CString databasePath;
  std::string settingsText;
  // The "TRV Administrator" value with its bytes put back in order; shared, never changed.
  std::shared_ptr<const std::vector<uint8_t>> keyBlob;
  // Counts the loads that changed the key material or the settings text, so that texts
  // made under one key material can tell when they are stale.
  uint64_t keyGeneration = 0;

  // The number of bytes in keyBlob; 0 when there is none.
  uint32_t keyBlobLength() const { return keyBlob != nullptr ? static_cast<uint32_t>(keyBlob->size()) : 0; }
  // Key material counts as held when there is a non-empty block.
  bool HasKeyMaterial() const { return keyBlobLength() != 0; }
  const uint8_t* KeyData() const { return keyBlob != nullptr ? keyBlob->data() : nullptr; }
  // Keys `cipher` with the password these settings hold (CFieldCipher::SetPassword).
  bool KeyCipher(CFieldCipher& cipher) const;
};

// The settings as last loaded. Loads are serialised; readers take a consistent copy, so a
// reload never changes what a reader holds. Any thread may call any method.
class DatabaseSettingsStore {
 public:
  DatabaseSettingsStore() = default;
  DatabaseSettingsStore(const DatabaseSettingsStore&) = delete;
  DatabaseSettingsStore& operator=(const DatabaseSettingsStore&) = delete;

  // LoadDatabaseSettings: reads "DB", "Settings" and "TRV Administrator"; true when all three
  // were read. A missing key, an oversized or missing "DB" or a missing "Settings" changes
  // nothing; a missing key material leaves the new texts and no key material. Never throws.
  bool Load();
  // A copy of the current settings.
  DatabaseSettings Get() const;
  // The key generation of the current settings, without copying them.
  uint64_t Generation() const;
  // Drops the key material (module unload).
  void Release();

 private:
  // Under the mutex: the next key generation, published for Generation.
  void NextKeyGeneration() { generation_.store(++settings_.keyGeneration); }

  mutable std::mutex mutex_;
  DatabaseSettings settings_;
  std::atomic<uint64_t> generation_{0};  // settings_.keyGeneration, read without the mutex
};

// The connection string of a database file: the template with every "?DB_FULL_NAME"
// replaced by the path (the path is not searched again).
CString MakeConnectionString(const CString& databasePath);

// How reading "DB" of the product key went.
enum class DbPathRead {
  kRead,
  kNoKey,  // the product key cannot be opened
  kUnfit,  // "DB" is missing, or has no terminator within kDbPathChars characters
};
// "DB": at most 259 characters, read into a zero-filled buffer of kDbPathChars.
DbPathRead ReadDatabasePath(CString& path);

// A text value of the product key, up to its first NUL; empty when it cannot be read.
CString ReadProductRegString(const char16_t* valueName);

// Writes a text value (with its terminator) or a REG_DWORD value of the product key in the
// 64-bit view, making the key when it is missing; false when either step fails.
bool WriteProductRegString(const char16_t* valueName, const CString& value);
bool WriteProductRegDword(const char16_t* valueName, DWORD value);

// At most 4 bytes of root\subKey\valueName (64-bit view); false when either step fails or
// the value is longer. `size`, when given, receives the number of bytes read.
bool ReadRegDword(HKEY root, const char16_t* subKey, const char16_t* valueName, DWORD* out, DWORD* size = nullptr);
