#include "support/sqlite_session.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/sqlite_config.h"
#include "platform/text.h"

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
  record.source = u"brenvik.sqlite";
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
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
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
  auto* session = new SqliteSession(db, path);
  owned.release();
  *out = ComPtr<SqliteSession>(session);
  return S_OK;
}

SqliteSession::~SqliteSession() {
  for (FreeStatement& free : order_) sqlite3_finalize(free.stmt);
  sqlite3_close_v2(db_);
}

HRESULT SqliteSession::ReportError(int rc, const IID& iid, bool preparing) {
  ReportEngineError(text::FromUtf8Lossy(sqlite3_errmsg(db_)), iid);
  return HresultFromSqlite(rc, preparing);
}

HRESULT SqliteSession::Prepare(std::string_view sql, const IID& iid, StatementLease* out) {
  out->Release();
  if (auto it = cache_.find(sql); it != cache_.end()) {
    const auto free = it->second;
    cache_.erase(it);
    out->sql_ = std::move(free->sql);
    out->stmt_ = free->stmt;
    order_.erase(free);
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
  if (cache_.count(sql) != 0) {
    sqlite3_finalize(stmt);  // a second copy of a text in use at the same time
    return;
  }
  try {
    order_.push_front(FreeStatement{std::move(sql), stmt});
    try {
      cache_.emplace(order_.front().sql, order_.begin());
    } catch (...) {
      order_.pop_front();
      throw;
    }
  } catch (...) {
    // Returned from a lease's destructor: a statement that cannot be kept is finalized.
    sqlite3_finalize(stmt);
    return;
  }
  while (cache_.size() > kCacheLimit) {
    cache_.erase(order_.back().sql);
    sqlite3_finalize(order_.back().stmt);
    order_.pop_back();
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

}  // namespace QEB::OLEDB
