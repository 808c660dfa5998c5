#include "support/sqlite_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/sqlite_config.h"
#include "platform/text.h"
#include "support/exceptions.h"

namespace QEB::OLEDB {

HRESULT HresultFromSqlite(int rc, bool preparing) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return S_OK;
    case SQLITE_CONSTRAINT: return DB_E_INTEGRITYVIOLATION;
    case SQLITE_NOMEM: return E_OUTOFMEMORY;
    default: return preparing ? DB_E_ERRORSINCOMMAND : E_FAIL;
  }
}

namespace {

// Waits out a lock another connection holds, for up to kBusyTimeoutMs. SQLite's own time-out
// sleeps up to 100 ms at a time, so a writer whose peer commits and begins again between two
// of its polls can spend its whole time-out without once finding the lock free; polling every
// millisecond takes the gaps. A connection is used by one thread at a time, so the start of
// the wait can be the thread's.
int WaitOutLock(void*, int count) {
  thread_local std::chrono::steady_clock::time_point start;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

void ReportEngineError(const std::u16string& description, const IID& iid) {
  ErrorRecord record;
  record.guid = iid;
  record.source = kEngineErrorSource;
  record.description = description;
  SetThreadErrorRecords({std::move(record)});
}

HRESULT SqliteSession::Open(const std::string& path, const IID& iid, ComPtr<SqliteSession>* out) {
  *out = nullptr;
  ConfigureSqlite();
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Closed on every way out until the session owns it, a throw included.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(opened, sqlite3_close_v2);
  sqlite3* db = owned.get();
  if (rc != SQLITE_OK) {
    ReportEngineError(text::FromUtf8Lossy(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + u": " +
                          text::FromUtf8Lossy(path),
                      iid);
    return E_FAIL;
  }
  sqlite3_busy_handler(db, WaitOutLock, nullptr);
  sqlite3_extended_result_codes(db, 1);
  // WAL lets readers run beside a writer; temporary tables stay in memory, which the
  // decision query's UNION and ORDER BY need to be fast.
  bool wal = false;
  sqlite3_exec(
      db, "PRAGMA journal_mode=WAL",
      [](void* wal, int columns, char** values, char**) {
        *static_cast<bool*>(wal) = columns == 1 && values[0] != nullptr && sqlite3_stricmp(values[0], "wal") == 0;
        return 0;
      },
      &wal, nullptr);
  // Cipher texts differ by case, and LIKE would ignore it: the system only compares them
  // with LIKE patterns that hold no wildcard.
  // Reads through a shared memory map: the pages of a large cache table stay in the
  // system's page cache for every connection instead of being copied into each.
  const char* setup =
      "PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA case_sensitive_like=ON;"
      " PRAGMA mmap_size=268435456;";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    // A file that is not a database fails here, at its first read.
    ReportEngineError(text::FromUtf8Lossy(sqlite3_errmsg(db)) + u": " + text::FromUtf8Lossy(path), iid);
    return E_FAIL;
  }
  auto* session = new SqliteSession(db, path, wal);
  owned.release();
  *out = ComPtr<SqliteSession>(session);
  return S_OK;
}

SqliteSession::~SqliteSession() {
  for (FreeStatement& free : free_) sqlite3_finalize(free.stmt);
  sqlite3_close_v2(db_);
}

HRESULT SqliteSession::ReportError(int rc, const IID& iid, bool preparing) {
  ReportEngineError(text::FromUtf8Lossy(sqlite3_errmsg(db_)), iid);
  return HresultFromSqlite(rc, preparing);
}

bool SqliteSession::ReadWalIndexHeader(WalIndexHeader* out) const {
  // Once in WAL mode the connection keeps a shared lock on the database file, so no other
  // connection can leave WAL mode, and the map stays, while this one is open.
  if (!wal_) return false;
  if (walIndex_ == nullptr) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
      return false;
    }
    // The first region, as the connection mapped it; never made or grown from here. Like
    // SQLite's own pages of the index, it stays mapped as long as the connection is open,
    // so it is asked for once (the call takes a lock that all connections share).
    void volatile* region = nullptr;
    constexpr int kRegionBytes = 32768;
    if (file->pMethods->xShmMap(file, 0, kRegionBytes, 0, &region) != SQLITE_OK || region == nullptr) return false;
    walIndex_ = static_cast<const volatile uint32_t*>(region);
  }
  // A writer writes the second copy, then the first; a reader that finds both alike read a
  // whole header (SQLite's own readers take it so).
  const volatile uint32_t* words = walIndex_;
  constexpr size_t kWords = std::size(WalIndexHeader{}.words);
  WalIndexHeader first, second;
  for (size_t i = 0; i < kWords; ++i) first.words[i] = words[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  for (size_t i = 0; i < kWords; ++i) second.words[i] = words[kWords + i];
  // The byte after the change counter says whether the index is built; one that is not says
  // nothing.
  const bool built = reinterpret_cast<const unsigned char*>(&first.words[3])[0] != 0;
  if (!(first == second) || !built) return false;
  *out = first;
  return true;
}

HRESULT SqliteSession::Prepare(std::string_view sql, const IID& iid, StatementLease* out) {
  out->Release();
  const auto kept = std::find_if(free_.begin(), free_.end(), [&](const FreeStatement& free) {
    return free.sql.size() == sql.size() && std::string_view(free.sql) == sql;
  });
  if (kept != free_.end()) {
    out->sql_ = std::move(kept->sql);
    out->stmt_ = kept->stmt;
    free_.erase(kept);
  } else {
    // Copied before the statement exists: an unfinalized statement would keep the
    // connection from ever closing.
    std::string text(sql);
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return ReportError(rc, iid, true);
    if (stmt == nullptr) {  // only blanks or comments
      ReportEngineError(u"empty statement", iid);
      return DB_E_ERRORSINCOMMAND;
    }
    out->sql_ = std::move(text);
    out->stmt_ = stmt;
  }
  out->owner_ = this;
  AddRef();  // the lease keeps its session alive
  return S_OK;
}

void SqliteSession::Return(std::string sql, sqlite3_stmt* stmt) noexcept {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const bool twice = std::any_of(free_.begin(), free_.end(), [&](const FreeStatement& free) {
    return free.sql.size() == sql.size() && free.sql == sql;
  });
  if (twice) {
    sqlite3_finalize(stmt);  // a second copy of a text in use at the same time
    return;
  }
  try {
    free_.insert(free_.begin(), FreeStatement{std::move(sql), stmt});
  } catch (...) {
    // Returned from a lease's destructor: a statement that cannot be kept is finalized.
    sqlite3_finalize(stmt);
    return;
  }
  while (free_.size() > kCacheLimit) {
    sqlite3_finalize(free_.back().stmt);
    free_.pop_back();
  }
}

HRESULT SqliteSession::Execute(const char* sql, const IID& iid) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? S_OK : ReportError(rc, iid);
}

bool SqliteSession::ExecuteQuietly(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

StatementLease::StatementLease(StatementLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)), stmt_(std::exchange(other.stmt_, nullptr)) {}

StatementLease& StatementLease::operator=(StatementLease&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    sql_ = std::move(other.sql_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

StatementLease::~StatementLease() { Release(); }

void StatementLease::Release() {
  if (stmt_ != nullptr && owner_ != nullptr) {
    owner_->Return(std::move(sql_), stmt_);
    owner_->Release();
  }
  owner_ = nullptr;
  stmt_ = nullptr;
  sql_.clear();
}

SqliteValue::SqliteValue(sqlite3_value* value) : value_(value != nullptr ? sqlite3_value_dup(value) : nullptr) {
  if (value != nullptr && value_ == nullptr) throw std::bad_alloc();
}

SqliteValue::SqliteValue(const SqliteValue& other) : SqliteValue(other.value_) {}

SqliteValue& SqliteValue::operator=(const SqliteValue& other) {
  if (this != &other) *this = SqliteValue(other);
  return *this;
}

SqliteValue& SqliteValue::operator=(SqliteValue&& other) noexcept {
  if (this != &other) {
    sqlite3_value_free(value_);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

int SqliteValue::Bind(sqlite3_stmt* statement, int index) const {
  return value_ != nullptr ? sqlite3_bind_value(statement, index, value_) : sqlite3_bind_null(statement, index);
}

bool SqliteValue::IsInteger(int64_t* out) const {
  if (value_ == nullptr || sqlite3_value_type(value_) != SQLITE_INTEGER) return false;
  *out = sqlite3_value_int64(value_);
  return true;
}

}  // namespace QEB::OLEDB
