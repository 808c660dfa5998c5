#include "platform/state_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/sqlite_config.h"
#include "platform/state_folder.h"
#include "platform/text.h"

sqlite3* StateDatabase::Get(bool write, bool* opened) {
  ConfigureSqlite();
  if (opened != nullptr) *opened = false;
  const std::string root = state::ConfiguredStateFolder();
  if (!write && !root.empty() && (db_ == nullptr || path_ != root + "/" + fileName_ || pid_ != getpid())) {
    struct stat st{};
    if (stat((root + "/" + fileName_).c_str(), &st) != 0 && errno == ENOENT) {
      error_.clear();
      return nullptr;
    }
  }
  const std::string path = state::StateFilePath(fileName_);
  if (path.empty()) {
    error_ = state::LastStateError();
    return nullptr;
  }
  if (db_ != nullptr && path == path_ && pid_ == getpid()) return db_;
  // A connection inherited across fork() must not be used or closed by the child.
  if (db_ != nullptr && pid_ == getpid()) sqlite3_close_v2(db_);
  db_ = nullptr;
  const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") + schema_;
  sqlite3* made = nullptr;
  const int openRc =
      sqlite3_open_v2(path.c_str(), &made, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Closed on every way out until it is kept, a throw included.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(made, sqlite3_close_v2);
  sqlite3* db = owned.get();
  auto fail = [&] {
    error_ = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
    return nullptr;
  };
  if (openRc != SQLITE_OK) return fail();
  sqlite3_busy_timeout(db, 5000);
  // Processes that open a new file at once race to make it WAL, and SQLite answers the
  // loser busy without waiting; every setup statement may run again.
  int rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  for (int attempt = 0; rc == SQLITE_BUSY && attempt < 500; ++attempt) {
    usleep(10000);
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return fail();
  state::RestrictFileMode(path);
  path_ = path;
  pid_ = getpid();
  db_ = owned.release();
  if (opened != nullptr) *opened = true;
  return db_;
}

bool BindUtf16(sqlite3_stmt* stmt, int index, std::u16string_view text) {
  const std::string utf8 = text::ToUtf8Lossy(text);
  return sqlite3_bind_text(stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

std::u16string ColumnUtf16(sqlite3_stmt* stmt, int index) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return p != nullptr ? text::FromUtf8Lossy(std::string_view(p, sqlite3_column_bytes(stmt, index))) : std::u16string();
}
