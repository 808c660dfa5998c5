#include "database/schema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/sqlite_config.h"
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool CreateDatabaseFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // O_EXCL: an existing database is never overwritten, whoever made it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0660);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  fchmod(fd, 0660);
  close(fd);
  ConfigureSqlite();
  sqlite3* db = nullptr;
  std::string why;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(db);
  } else {
    char* message = nullptr;
    const std::string script = std::string("BEGIN;") + kDatabaseSchemaSql + "COMMIT;";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      why = message != nullptr ? message : "the schema does not run";
      sqlite3_free(message);
    }
  }
  sqlite3_close_v2(db);
  if (!why.empty()) {
    unlink(path.c_str());
    return fail(path + ": " + why);
  }
  return true;
}
