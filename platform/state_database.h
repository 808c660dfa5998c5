// A SQLite file of the state folder (registry.db, eventlog.db) shared by every process of
// the product: opened on first use in WAL mode with a busy time-out, kept at mode 0660, and
// opened again when the state folder changes or after fork() (a child never uses its
// parent's connection). Callers serialise their use with their own lock.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <string>
#include <string_view>

class StateDatabase {
 public:
  StateDatabase(const char* fileName, const char* schema) : fileName_(fileName), schema_(schema) {}
  StateDatabase(const StateDatabase&) = delete;
  StateDatabase& operator=(const StateDatabase&) = delete;

  // The open connection, or null when the file cannot be opened (error() says why).
  // `opened` is set when this call opened it. A reader (`write` false) of a file that is not
  // there gets null with error() empty: nothing is stored yet, and nothing is made for it.
  sqlite3* Get(bool write, bool* opened = nullptr);
  // Why the last Get failed: the state folder's trouble, or the file's path and what the
  // engine said of it ("file is not a database").
  const std::string& error() const { return error_; }

 private:
  const char* fileName_;
  const char* schema_;
  std::string error_;
  sqlite3* db_ = nullptr;
  std::string path_;
  pid_t pid_ = 0;
};

// The state files hold text as UTF-8; the system's text is UTF-16. Neither step fails: an
// undecodable unit becomes U+FFFD.
bool BindUtf16(sqlite3_stmt* stmt, int index, std::u16string_view text);
std::u16string ColumnUtf16(sqlite3_stmt* stmt, int index);
