/*
 * Builds a real policy database in a temporary folder, registers it under the product key, and
 * fills it with rows for tests. Rows are added from the bottom up, since each Add method returns
 * the number the next one takes: an action for a policy, a policy for a group, a group for a user.
 * Some methods insert through the record tables, others through SQL text built with the Enc
 * functions; both use session_ and cipher_. Failed setup steps and failed SQL in Exec throw
 * std::runtime_error.
 */
#include "testing/database_fixture.h"

#include <cstring>
#include <stdexcept>

#include "database/groups_users.h"
#include "database/policy_rows.h"
#include "database/schema.h"
#include "database/settings_row.h"
#include "database/sql_values.h"
#include "support/db_settings_registry.h"
#include "platform/guid.h"
#include "support/database_settings.h"
#include "support/product_key.h"
#include "support/sql_helpers.h"

namespace testing_support {

// path_ is taken from folder_, which therefore has to be constructed first. The steps below build
// on each other: the file exists before its path is registered, and the settings are stored before
// they are loaded.
TestDatabase::TestDatabase(const CString& password) : path_(folder_.File("policy.db")) {
  std::string error;
  if (!CreateDatabaseFile(path_, &error)) throw std::runtime_error(error);
  const CString db = CString::FromUtf8(path_);
  if (!WriteProductRegString(kDbValueName, db)) throw std::runtime_error("\"DB\" cannot be written");
  GUID material{};
  CoCreateGuid(&material);
  uint8_t bytes[16];
  // A GUID is exactly 16 bytes, so the copy fills the array; a new one for each fixture gives each
  // database different bytes.
  std::memcpy(bytes, &material, sizeof bytes);
  if (!StoreDbSettingsInRegistry(cipher_, bytes, password)) throw std::runtime_error("settings not stored");
  // Proves that what was just stored can be loaded; the object itself lives only for this check.
  if (DatabaseSettingsStore settings; !settings.Load()) throw std::runtime_error("settings not loaded");
  if (FAILED(dataSource_.Open(db))) throw std::runtime_error("the database does not open");
  dataSource_.OpenSession(session_);
}

// A further session on the same data source, separate from session_, which the fixture's own
// methods use.
CSessionWrapper TestDatabase::OpenSession() {
  CSessionWrapper session;
  dataSource_.OpenSession(session);
  return session;
}

// The result means something only after an INSERT: for other statements SQLite still reports the
// connection's previous insert, or 0 if there was none. Rows that a query yields are dropped, as
// no callback is given.
int64_t TestDatabase::Exec(const std::string& sql) {
  sqlite3* db = session_.session->handle();
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, because the message is SQLite's memory and is freed before the throw.
    const std::string why = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(why + " in: " + sql);
  }
  return sqlite3_last_insert_rowid(db);
}

int64_t TestDatabase::Count(const std::string& tableAndCondition) {
  return GetRecordCount(session_, CString::FromUtf8(tableAndCondition));
}

// The argument is what follows FROM, such as "USysTable4 WHERE Field1=3". Only the first matching
// row is read, and no match gives an empty list. Encrypted columns come back as cipher text for
// the Dec functions.
std::vector<std::string> TestDatabase::StoredRow(const std::string& tableAndCondition) {
  CDynamicRecordSet row(&session_, CString::FromUtf8("SELECT * FROM " + tableAndCondition));
  std::vector<std::string> columns;
  if (row.MoveFirst() != S_OK) return columns;
  // Columns count from 1 but the list from 0, so column 18 is found at index 17.
  for (int i = 1; i <= row.GetColumnCount(); ++i) columns.push_back(row.GetText(i).ToUtf8());
  return columns;
}

// Gives column numbers counted from 1. A column that only one row has counts as changed: {a, b, c}
// against {a, x} gives {2, 3}.
std::vector<int> ChangedColumns(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<int> fields;
  for (size_t i = 0; i < before.size() || i < after.size(); ++i) {
    if (i >= before.size() || i >= after.size() || before[i] != after[i]) fields.push_back(static_cast<int>(i) + 1);
  }
  return fields;
}

// The Enc functions return a complete SQL literal, quotes included, ready to be joined into a
// statement for Exec. They escape nothing, so they rely on cipher text without a single quote.
std::string TestDatabase::Enc(const CString& text) { return "'" + EncryptedStrText(cipher_, text).ToUtf8() + "'"; }

std::string TestDatabase::EncInt(int32_t value) { return "'" + EncryptedIntText(cipher_, value).ToUtf8() + "'"; }

std::string TestDatabase::EncShort(int16_t value) {
  return "'" + EncryptedShortText(cipher_, value).ToUtf8() + "'";
}

std::string TestDatabase::EncDouble(double value) {
  return "'" + EncryptedDoubleText(cipher_, value).ToUtf8() + "'";
}

// The Dec functions take the bare cipher text, as StoredRow returns it, without the quotes that
// the Enc functions add.
int32_t TestDatabase::DecInt(const char* cipherText) { return cipher_.DecryptValueOrZero<int32_t>(cipherText); }
int16_t TestDatabase::DecShort(const char* cipherText) { return cipher_.DecryptValueOrZero<int16_t>(cipherText); }
double TestDatabase::DecDouble(const char* cipherText) { return cipher_.DecryptValueOrZero<double>(cipherText); }
CString TestDatabase::DecStr(const char* cipherText) { return cipher_.DecryptStr(cipherText); }

int64_t TestDatabase::AddAction(bool allow, bool log) {
  OLEDBCryptoRecordTable<CActionAccessor> action(&session_, &cipher_);
  // Marks every column as ignored, so that those not set below stay out of the insert. It has to
  // come before the setters, or it would undo the status of the columns they fill.
  action.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetEncryptedIntField2(action, allow ? 1 : 0);
  SetActionLogFlag(action, log ? 1 : 0);
  action.SetEncryptedText(CString(), action.Field4);
  action.SetEncryptedText(CString(), action.Field5);
  InsertAction(action);
  // Read straight after the insert and on the same session; another insert in between would change
  // the answer.
  return ReadLastIdentity(session_);
}

int64_t TestDatabase::AddPolicy(int64_t actionKnown, int64_t actionUnknown, int64_t actionIndefinite) {
  OLEDBCryptoRecordTable<CPolicyAccessor> policy(&session_, &cipher_);
  policy.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(policy.Field2, static_cast<int32_t>(actionKnown));
  SetIntColumn(policy.Field3, static_cast<int32_t>(actionUnknown));
  SetIntColumn(policy.Field4, 0);
  SetIntColumn(policy.Field5, 0);
  // The action for the indefinite case goes to Field9, apart from the other two in Field2 and
  // Field3.
  SetIntColumn(policy.Field9, static_cast<int32_t>(actionIndefinite));
  GUID id{};
  CoCreateGuid(&id);
  // A new GUID tells this policy from others, and PolicyGuid reads it back; the base GUID stays
  // null.
  SetPolicyGuid(policy, id);
  SetPolicyBaseGuid(policy, GUID_NULL);
  // All ten flags start at 0, so a test that needs one on has to change the row afterwards. The
  // setters must share one signature for this list to compile.
  for (auto setFlag : {SetPolicyDenyBanner, SetPolicyAllowCookies, SetPolicyStandard, SetPolicyViewHtmlInfo,
                       SetPolicyPostQuery, SetPolicyProcessingURL, SetPolicyDynamicFiltration,
                       SetPolicyContentFiltering, SetPolicyStealthMode, SetPolicySafeSearchRedirect}) {
    setFlag(policy, 0);
  }
  SetPolicyTextOnBlockPage(policy, CString());
  SetPolicyUrlRedirect(policy, CString());
  SetPolicyStandbyMode(policy, 0);
  SetPolicyStandbyTime(policy, 0.0);
  InsertPolicyRow(policy);
  return ReadLastIdentity(session_);
}

void TestDatabase::SetDefaultPolicy(int64_t policy) {
  StoreDefaultPolicy(static_cast<int32_t>(policy), session_, cipher_);
}

int64_t TestDatabase::AddGroup(int64_t policy, const CString& name) {
  OLEDBCryptoRecordTable<CGroupAccessor> group(&session_, &cipher_);
  // Opened here because this method calls Insert() itself; the action, policy and user rows go
  // through insert helpers instead.
  group.OpenDefault();
  group.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(group.Field2, static_cast<int32_t>(policy));
  SetGroupName(group, name);
  group.Insert();
  return ReadLastIdentity(session_);
}

int64_t TestDatabase::AddUser(const CString& sid, int64_t group, const CString& name) {
  OLEDBCryptoRecordTable<CUserAccessor> user(&session_, &cipher_);
  user.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetUserSid(user, sid);
  SetIntColumn(user.Field3, static_cast<int32_t>(group));
  SetUserName(user, name);
  InsertUser(user);
  return ReadLastIdentity(session_);
}

int64_t TestDatabase::AddCategory(int32_t code) {
  OLEDBCryptoRecordTable<CCategoryAccessor> category(&session_, &cipher_);
  category.OpenDefault();
  category.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetEncryptedIntField2(category, code);
  SetIntColumn(category.Field3, 0);
  category.Insert();
  return ReadLastIdentity(session_);
}

void TestDatabase::ListCategory(int64_t policy, int64_t category) {
  // Needs no cipher: both columns of the link are plain integers.
  QEB::OLEDB::OLEDBRecordTable<CPolicyCategoryAccessor> link(&session_);
  link.OpenDefault();
  link.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(link.Field1, static_cast<int32_t>(policy));
  SetIntColumn(link.Field2, static_cast<int32_t>(category));
  link.Insert();
}

int64_t TestDatabase::AddCacheRow(const CString& host, int32_t type, std::initializer_list<int64_t> categories) {
  // The row number is kept now, because each insert in the loop below replaces SQLite's last row
  // id. With no categories, the host row stands alone.
  const int64_t row = Exec("INSERT INTO USysTable15 (Field2,Field3,Field4) VALUES(" + Enc(host) + "," +
                           EncDouble(45000.0) + "," + EncInt(type) + ")");
  for (const int64_t category : categories) {
    Exec("INSERT INTO USysTable16 (Field1,Field2) VALUES(" + std::to_string(row) + "," + std::to_string(category) + ")");
  }
  return row;
}

// The policy is stored as a plain number in the last column, though it is the third argument; the
// entry, type and both times are encrypted.
int64_t TestDatabase::AddListRow(const CString& entry, int32_t type, int64_t policy, double start, double end) {
  return Exec("INSERT INTO USysTable17 (Field2,Field3,Field4,Field5,Field6) VALUES(" + Enc(entry) + "," + EncInt(type) +
              "," + EncDouble(start) + "," + EncDouble(end) + "," + std::to_string(policy) + ")");
}

GUID TestDatabase::PolicyGuid(int64_t policy) {
  const std::vector<std::string> row = StoredRow("USysTable4 WHERE Field1=" + std::to_string(policy));
  GUID guid{};
  // The size is tested before index 17 is read. An unknown policy gives an empty row and so ends
  // in the same exception as a GUID that does not parse.
  if (row.size() < 18 || !GuidFromRegistryString(DecStr(row[17].c_str()).str(), &guid)) {
    throw std::runtime_error("no policy " + std::to_string(policy));
  }
  return guid;
}

int64_t TestDatabase::AddServerRow() {
  // Stored unencrypted. Names under .invalid are reserved and never resolve, so the row cannot
  // lead to a real host.
  return Exec("INSERT INTO USysTable14(Field2,Field3,Field4) VALUES('gmb.test.invalid',80,1)");
}

void TestDatabase::AddSettingsRow(int32_t language, int32_t serverId) {
  OLEDBCryptoRecordTable<CManagerTRVAccessor> settings(&session_, &cipher_);
  settings.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  // Only the server number and the language vary between tests; the other arguments are fixed.
  FillDefaultSettingsRow(settings, serverId, 2, language, 0, 1);
  InsertSettingsRow(settings);
}

}  // namespace testing_support
