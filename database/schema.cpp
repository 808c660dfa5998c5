#include "database/schema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sqlite_config.h"

namespace {

// The number of schema objects, or -1 with the engine's reason.
int SchemaObjects(sqlite3* db, std::string* why) {
  sqlite3_stmt* stmt = nullptr;
  int n = -1;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    n = sqlite3_column_int(stmt, 0);
  }
  if (n < 0) *why = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return n;
}

// Writes the schema into a database that holds no table yet; false with the engine's reason.
// A database in use keeps its readers: the write lock is taken only for a file without tables.
bool WriteSchemaIfNone(sqlite3* db, bool* written, std::string* why) {
  *written = false;
  const int found = SchemaObjects(db, why);
  if (found != 0) return found > 0;
  auto fail = [&](char* message) {
    *why = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  char* message = nullptr;
  // Under the write lock the file is looked at again: another installer may have been first.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &message) != SQLITE_OK) return fail(message);
  const int again = SchemaObjects(db, why);
  if (again < 0) return fail(nullptr);
  if (again == 0 && sqlite3_exec(db, kDatabaseSchemaSql, nullptr, nullptr, &message) != SQLITE_OK) return fail(message);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) return fail(message);
  *written = again == 0;
  return true;
}

bool Prepare(const std::string& path, bool mustBeNew, bool* schemaWritten, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  };
  // O_EXCL: a file made here is ours to remove; an existing one is never truncated.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  const bool made = fd >= 0;
  if (made) {
    fchmod(fd, 0660);
    close(fd);
  } else if (errno != EEXIST || mustBeNew) {
    return fail(std::strerror(errno));
  }
  ConfigureSqlite();
  sqlite3* db = nullptr;
  std::string why;
  bool written = false;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (!ok) {
    why = sqlite3_errmsg(db);
  } else {
    sqlite3_busy_timeout(db, 1000);
    ok = WriteSchemaIfNone(db, &written, &why);
  }
  sqlite3_close_v2(db);
  if (!ok) {
    if (made) unlink(path.c_str());
    return fail(why);
  }
  if (schemaWritten != nullptr) *schemaWritten = written;
  return true;
}

}  // namespace

bool EnsureDatabaseSchema(const std::string& path, bool* schemaWritten, std::string* error) {
  return Prepare(path, false, schemaWritten, error);
}

bool CreateDatabaseFile(const std::string& path, std::string* error) { return Prepare(path, true, nullptr, error); }
