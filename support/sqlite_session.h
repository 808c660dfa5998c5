// The database engine: one SQLite connection per session, opened read-write on an existing
// file with the options the system's connection string names (busy time-out 1000 ms,
// synchronous NORMAL, real transactions, short column names), in WAL mode with temporary
// tables in memory.
//
// Failures set the calling thread's error object (one record: source "brenvik.sqlite", the
// engine's message, the failing interface's IID) and return an HRESULT: a statement that
// does not prepare DB_E_ERRORSINCOMMAND, a constraint DB_E_INTEGRITYVIOLATION, anything
// else (busy past the time-out, a file that does not open) E_FAIL.
//
// A session is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/com.h"
#include "platform/error_info.h"

namespace QEB::OLEDB {

inline constexpr int kBusyTimeoutMs = 1000;

class SqliteSession;

// A prepared statement lent from its session's cache; returned (reset, bindings cleared)
// when the lease ends, so that no statement stays open between uses.
class StatementLease {
 public:
  StatementLease() = default;
  StatementLease(StatementLease&& other) noexcept;
  StatementLease& operator=(StatementLease&& other) noexcept;
  ~StatementLease();

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  void Release();

 private:
  friend class SqliteSession;
  SqliteSession* owner_ = nullptr;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteSession final : public UnknownImpl<SqliteSession, SupportErrorInfoImpl> {
 public:
  // Opens the file at `path` (UTF-8); fails, reporting an error record, when it is missing.
  static HRESULT Open(const std::string& path, const IID& iid, ComPtr<SqliteSession>* out);

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

  // Prepares `sql` (UTF-8), reusing a cached statement of the same text when one is free.
  HRESULT Prepare(std::string_view sql, const IID& iid, StatementLease* out);
  // Runs statements without rows (BEGIN, COMMIT, ...).
  HRESULT Execute(const char* sql, const IID& iid);
  // Like Execute, but leaves no error record behind.
  bool ExecuteQuietly(const char* sql);

  // Records the connection's last error on the thread and returns its HRESULT.
  HRESULT ReportError(int rc, const IID& iid, bool preparing = false);

 private:
  friend class StatementLease;
  friend class UnknownImpl<SqliteSession, SupportErrorInfoImpl>;  // deletes it at the last Release
  explicit SqliteSession(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteSession();
  void Return(std::string sql, sqlite3_stmt* stmt) noexcept;

  static constexpr size_t kCacheLimit = 64;

  sqlite3* db_;
  std::string path_;
  struct FreeStatement {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  // Free statements, most recently returned first, found by their text: each key views the
  // text of its own entry, which a list node keeps in place.
  std::list<FreeStatement> order_;
  std::unordered_map<std::string_view, std::list<FreeStatement>::iterator> cache_;
};

// Maps an engine result code to the HRESULT the database layer reports.
HRESULT HresultFromSqlite(int rc, bool preparing);

// The error record of a failure that has no connection (a file that does not open).
void ReportEngineError(const std::u16string& description, const IID& iid);

}  // namespace QEB::OLEDB
