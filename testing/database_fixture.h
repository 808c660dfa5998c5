// Test databases: a new file made from the shipped schema, its settings stored in the
// registry stand-in as the database initialisation stores them, and rows put in through the
// system's own writers.
//
// Exec, Count and the row helpers share one session of the fixture's own, so that a test can
// wrap any mix of them in Exec("BEGIN") ... Exec("COMMIT"). Tests open further sessions with
// OpenSession.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/guid.h"
#include "support/field_cipher.h"
#include "support/session.h"
#include "testing/temp_folder.h"

namespace testing_support {

class TestDatabase {
 public:
  // Makes the file in a temporary folder, writes "DB", stores the key material and the
  // password in the registry and loads the settings.
  explicit TestDatabase(const CString& password = u"Test password");
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }
  // A cipher keyed with the database password, as the objects key theirs.
  CFieldCipher& cipher() { return cipher_; }
  // A new session on the database.
  CSessionWrapper OpenSession();
  // The fixture's own session, which the row helpers write on.
  CSessionWrapper& session() { return session_; }

  // Runs SQL on the fixture's session; returns the last insert row id.
  int64_t Exec(const std::string& sql);
  int64_t Count(const std::string& tableAndCondition);
  // Every column of the first row of "SELECT * FROM " + tableAndCondition, as text; empty
  // when there is no row.
  std::vector<std::string> StoredRow(const std::string& tableAndCondition);

  // Stored forms, quoted for SQL: 'cipher text'.
  std::string Enc(const CString& text);
  std::string EncInt(int32_t value);
  std::string EncShort(int16_t value);
  std::string EncDouble(double value);
  // Plain values of stored forms; an empty cipher text gives 0 or the empty text.
  int32_t DecInt(const char* cipherText);
  int16_t DecShort(const char* cipherText);
  double DecDouble(const char* cipherText);
  CString DecStr(const char* cipherText);

  // Rows, each returning its key.
  int64_t AddAction(bool allow, bool log);
  int64_t AddPolicy(int64_t actionKnown, int64_t actionUnknown, int64_t actionIndefinite);
  // The GUID AddPolicy gave the policy.
  GUID PolicyGuid(int64_t policy);
  void SetDefaultPolicy(int64_t policy);
  int64_t AddGroup(int64_t policy, const CString& name = u"group");
  int64_t AddUser(const CString& sid, int64_t group, const CString& name = u"user");
  int64_t AddCategory(int32_t code);
  void ListCategory(int64_t policy, int64_t category);
  int64_t AddCacheRow(const CString& host, int32_t type, std::initializer_list<int64_t> categories = {});
  // A black (-1) or white (0) list row; `start` 0.0 for an entry without time limit.
  int64_t AddListRow(const CString& entry, int32_t type, int64_t policy, double start = 0.0, double end = 0.0);
  // A category server row that names no reachable server; its id.
  int64_t AddServerRow();
  // The settings row of a new database in `language`, naming server row `serverId`.
  void AddSettingsRow(int32_t language, int32_t serverId = 1);

 private:
  TempFolder folder_;
  std::string path_;
  CFieldCipher cipher_;
  CDataSourceWrapper dataSource_;
  CSessionWrapper session_;
};

// The numbers (from 1) of the columns whose stored text differs between two StoredRow reads.
std::vector<int> ChangedColumns(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace testing_support
