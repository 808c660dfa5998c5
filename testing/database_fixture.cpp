#include "testing/database_fixture.h"

#include <cstring>
#include <stdexcept>

#include "database/schema.h"
#include "manager/services/db_settings_registry.h"
#include "platform/guid.h"
#include "support/database_settings.h"
#include "support/product_key.h"

namespace testing_support {

TestDatabase::TestDatabase(const CString& password) : path_(folder_.File("policy.db")) {
  std::string error;
  if (!CreateDatabaseFile(path_, &error)) throw std::runtime_error(error);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("the product key cannot be created");
  }
  const CString db = CString::FromUtf8(path_);
  RegSetValueExW(key, kDbValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(db.GetString()),
                 static_cast<DWORD>((db.GetLength() + 1) * 2));
  RegCloseKey(key);
  GUID material{};
  CoCreateGuid(&material);
  uint8_t bytes[16];
  std::memcpy(bytes, &material, sizeof bytes);
  if (!StoreDbSettingsInRegistry(cipher_, bytes, password)) throw std::runtime_error("settings not stored");
  if (!LoadDatabaseSettings()) throw std::runtime_error("settings not loaded");
  if (FAILED(dataSource_.Open(db))) throw std::runtime_error("the database does not open");
  if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("no fixture connection");
  sqlite3_busy_timeout(db_, 5000);
}

TestDatabase::~TestDatabase() { sqlite3_close_v2(db_); }

CSessionWrapper TestDatabase::OpenSession() {
  CSessionWrapper session;
  dataSource_.OpenSession(session);
  return session;
}

int64_t TestDatabase::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string why = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(why + " in: " + sql);
  }
  return sqlite3_last_insert_rowid(db_);
}

int64_t TestDatabase::Count(const std::string& tableAndCondition) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT COUNT(*) FROM " + tableAndCondition;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  sqlite3_step(stmt);
  const int64_t n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

std::string TestDatabase::Enc(const CString& text) {
  CString out;
  cipher_.EncryptStr(text, out);
  return "'" + out.ToUtf8() + "'";
}

std::string TestDatabase::EncInt(int32_t value) {
  char out[45];
  cipher_.EncryptInt(&value, out, sizeof out);
  return std::string("'") + out + "'";
}

std::string TestDatabase::EncShort(int16_t value) {
  char out[42];
  cipher_.EncryptShort(&value, out, sizeof out);
  return std::string("'") + out + "'";
}

std::string TestDatabase::EncDouble(double value) {
  char out[52];
  cipher_.EncryptDouble(&value, out, sizeof out);
  return std::string("'") + out + "'";
}

int64_t TestDatabase::AddAction(bool allow, bool log) {
  return Exec("INSERT INTO USysTable5 (Field2,Field3,Field4,Field5) VALUES(" + EncInt(allow ? 1 : 0) + "," +
              EncInt(log ? 1 : 0) + ",'','')");
}

int64_t TestDatabase::AddPolicy(int64_t actionKnown, int64_t actionUnknown, int64_t actionIndefinite) {
  GUID id{};
  CoCreateGuid(&id);
  return Exec("INSERT INTO USysTable4 (Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field18,Field19) VALUES(" +
              std::to_string(actionKnown) + "," + std::to_string(actionUnknown) + ",0,0," + EncInt(0) + "," +
              EncInt(0) + "," + EncInt(0) + "," + std::to_string(actionIndefinite) + "," +
              Enc(CString(GuidToRegistryString(id))) + "," + Enc(CString(GuidToRegistryString(GUID_NULL))) + ")");
}

void TestDatabase::SetDefaultPolicy(int64_t policy) {
  Exec("DELETE FROM USysTable9; INSERT INTO USysTable9 (Field1) VALUES(" + std::to_string(policy) + ")");
}

int64_t TestDatabase::AddGroup(int64_t policy, const CString& name) {
  return Exec("INSERT INTO USysTable3 (Field2,Field3) VALUES(" + std::to_string(policy) + "," + Enc(name) + ")");
}

int64_t TestDatabase::AddUser(const CString& sid, int64_t group, const CString& name) {
  return Exec("INSERT INTO USysTable10 (Field2,Field3,Field4) VALUES(" + Enc(sid) + "," + std::to_string(group) + "," +
              Enc(name) + ")");
}

int64_t TestDatabase::AddCategory(int32_t code) {
  return Exec("INSERT INTO USysTable7 (Field2,Field3) VALUES(" + EncInt(code) + ",0)");
}

void TestDatabase::ListCategory(int64_t policy, int64_t category) {
  Exec("INSERT INTO USysTable6 (Field1,Field2) VALUES(" + std::to_string(policy) + "," + std::to_string(category) + ")");
}

int64_t TestDatabase::AddCacheRow(const CString& host, int32_t type, std::initializer_list<int64_t> categories) {
  const int64_t row = Exec("INSERT INTO USysTable15 (Field2,Field3,Field4) VALUES(" + Enc(host) + "," +
                           EncDouble(45000.0) + "," + EncInt(type) + ")");
  for (const int64_t category : categories) {
    Exec("INSERT INTO USysTable16 (Field1,Field2) VALUES(" + std::to_string(row) + "," + std::to_string(category) + ")");
  }
  return row;
}

int64_t TestDatabase::AddListRow(const CString& entry, int32_t type, int64_t policy, double start, double end) {
  return Exec("INSERT INTO USysTable17 (Field2,Field3,Field4,Field5,Field6) VALUES(" + Enc(entry) + "," + EncInt(type) +
              "," + EncDouble(start) + "," + EncDouble(end) + "," + std::to_string(policy) + ")");
}

}  // namespace testing_support
