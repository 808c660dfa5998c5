// Test databases: a new file made from the shipped schema, its settings stored in the
// registry stand-in as the database initialisation stores them, and rows put in with the
// stored forms of the schema (plain INSERTs of cipher texts and numbers).
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>

#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/session.h"
#include "testing/temp_folder.h"

namespace testing_support {

class TestDatabase {
 public:
  // Makes the file in a temporary folder, writes "DB", stores the key material and the
  // password in the registry and loads the settings.
  explicit TestDatabase(const CString& password = u"Test password");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }
  // A cipher keyed with the database password, as the objects key theirs.
  CFieldCipher& cipher() { return cipher_; }
  // A new session on the database.
  CSessionWrapper OpenSession();

  // Runs SQL on a connection of the fixture's own; returns the last insert row id.
  int64_t Exec(const std::string& sql);
  int64_t Count(const std::string& tableAndCondition);

  // Stored forms, quoted for SQL: 'cipher text'.
  std::string Enc(const CString& text);
  std::string EncInt(int32_t value);
  std::string EncShort(int16_t value);
  std::string EncDouble(double value);

  // Rows, each returning its key.
  int64_t AddAction(bool allow, bool log);
  int64_t AddPolicy(int64_t actionKnown, int64_t actionUnknown, int64_t actionIndefinite);
  void SetDefaultPolicy(int64_t policy);
  int64_t AddGroup(int64_t policy, const CString& name = u"group");
  int64_t AddUser(const CString& sid, int64_t group, const CString& name = u"user");
  int64_t AddCategory(int32_t code);
  void ListCategory(int64_t policy, int64_t category);
  int64_t AddCacheRow(const CString& host, int32_t type, std::initializer_list<int64_t> categories = {});
  // A black (-1) or white (0) list row; `start` 0.0 for an entry without time limit.
  int64_t AddListRow(const CString& entry, int32_t type, int64_t policy, double start = 0.0, double end = 0.0);

 private:
  TempFolder folder_;
  std::string path_;
  CFieldCipher cipher_;
  CDataSourceWrapper dataSource_;
  sqlite3* db_ = nullptr;
};

}  // namespace testing_support
