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

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "platform/com.h"
#include "platform/error_info.h"

namespace QEB::OLEDB {

inline constexpr int kBusyTimeoutMs = 1000;

class SqliteSession;

// The header of a database's WAL index (its first copy): every commit of any connection, in
// any process, rewrites it before a reader can see the commit.
struct WalIndexHeader {
  uint32_t words[12] = {};
  // The counter every commit moves on by one (SQLite's iChange), kept across restarts of
  // the WAL while any connection has the index open; it wraps at 2^32.
  uint32_t commits() const { return words[2]; }
  friend bool operator==(const WalIndexHeader&, const WalIndexHeader&) = default;
};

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

  // The WAL index header as the connection's own map of the shared-memory file shows it now,
  // read without a lock or a system call. False when the database is not in WAL mode, its
  // index is not mapped yet, or a writer is rewriting the header this moment. The caller
  // uses the connection alone, as for any other call.
  bool ReadWalIndexHeader(WalIndexHeader* out) const;

 private:
  friend class StatementLease;
  friend class UnknownImpl<SqliteSession, SupportErrorInfoImpl>;  // deletes it at the last Release
  SqliteSession(sqlite3* db, std::string path, bool wal) : db_(db), path_(std::move(path)), wal_(wal) {}
  ~SqliteSession();
  void Return(std::string sql, sqlite3_stmt* stmt) noexcept;

  static constexpr size_t kCacheLimit = 64;

  sqlite3* db_;
  std::string path_;
  bool wal_;  // the connection runs in WAL mode
  // The connection's map of the first region of the WAL index, once asked for.
  mutable const volatile uint32_t* walIndex_ = nullptr;
  struct FreeStatement {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  // Free statements, most recently returned first, found by their text. A short list
  // searched by length and then by content costs less than hashing texts of a kilobyte.
  std::vector<FreeStatement> free_;
};

// A value read from a statement and kept past it, with its storage class, so that bound
// back it compares exactly as the value it was read as. Copies are deep.
class SqliteValue {
 public:
  SqliteValue() = default;
  // A copy of `value` (null for none). Throws std::bad_alloc when it cannot be copied.
  explicit SqliteValue(sqlite3_value* value);
  SqliteValue(const SqliteValue& other);
  SqliteValue& operator=(const SqliteValue& other);
  SqliteValue(SqliteValue&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  SqliteValue& operator=(SqliteValue&& other) noexcept;
  ~SqliteValue() { sqlite3_value_free(value_); }

  // Binds it at `index` of `statement`: NULL when there is no value.
  int Bind(sqlite3_stmt* statement, int index) const;
  bool IsNull() const { return value_ == nullptr || sqlite3_value_type(value_) == SQLITE_NULL; }
  // True for a value of the integer class, with the number in `out`.
  bool IsInteger(int64_t* out) const;

 private:
  sqlite3_value* value_ = nullptr;
};

// Maps an engine result code to the HRESULT the database layer reports.
HRESULT HresultFromSqlite(int rc, bool preparing);

// The error record of a failure that has no connection (a file that does not open).
void ReportEngineError(const std::u16string& description, const IID& iid);

}  // namespace QEB::OLEDB
