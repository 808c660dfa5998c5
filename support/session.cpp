/*
 * Opens a SQLite file, hands out sessions on it, and runs counted write transactions and snapshot
 * reads over them. Opening the data source already opens one session, which proves the file
 * usable; the first caller gets that one, later callers get connections of their own. An error is
 * reported before ExceptionDB is built, because the exception picks up its text from that report.
 */
#include "support/session.h"

#include <mutex>

#include "support/exceptions.h"
#include "support/oledb_ids.h"

namespace QEB::OLEDB {

// The data source: the database file, and the connection opened to check it, which the
// first session takes over.
class SqliteDataSource final : public UnknownImpl<SqliteDataSource, SupportErrorInfoImpl> {
 public:
  explicit SqliteDataSource(std::string path, ComPtr<SqliteSession> first)
      : path_(std::move(path)), first_(std::move(first)) {}

  // Free-threaded objects open sessions on one data source from several threads at once.
  const std::string& path() const { return path_; }

  // The lock covers only the handover of `first_`, so a slow open does not hold up other threads.
  // The move leaves `first_` null, which sends the next call to Open.
  HRESULT CreateSession(ComPtr<SqliteSession>* out) {
    {
      std::lock_guard lock(mutex_);
      if (first_) {
        *out = std::move(first_);
        return S_OK;
      }
    }
    return SqliteSession::Open(path_, IID_IDBInitialize, out);
  }

 private:
  std::string path_;
  std::mutex mutex_;
  ComPtr<SqliteSession> first_;
};

}  // namespace QEB::OLEDB

using QEB::OLEDB::ExceptionDB;
using QEB::OLEDB::ReportEngineError;
using QEB::OLEDB::SqliteDataSource;
using QEB::OLEDB::SqliteSession;

CDataSourceWrapper::CDataSourceWrapper() = default;
CDataSourceWrapper::~CDataSourceWrapper() = default;

HRESULT CDataSourceWrapper::Open(const CString& databasePath) {
  // Dropped before any check, so a failed reopen leaves the data source closed rather than on the
  // old file.
  dataSource = nullptr;
  if (databasePath.IsEmpty()) {
    ReportEngineError(u"no database file is configured", IID_IDBInitialize);
    return E_FAIL;
  }
  const std::string path = databasePath.ToUtf8();
  ComPtr<SqliteSession> first;
  const HRESULT hr = SqliteSession::Open(path, IID_IDBInitialize, &first);
  if (FAILED(hr)) return hr;
  dataSource = ComPtr<SqliteDataSource>(new SqliteDataSource(path, std::move(first)));
  return S_OK;
}

void CDataSourceWrapper::Close() { dataSource = nullptr; }

const std::string& CDataSourceWrapper::path() const {
  static const std::string none;
  return dataSource ? dataSource->path() : none;
}

void CDataSourceWrapper::OpenSession(CSessionWrapper& out) {
  if (!dataSource) {
    ReportEngineError(u"the data source is not open", IID_IDBInitialize);
    throw ExceptionDB(E_FAIL);
  }
  ComPtr<SqliteSession> session;
  const HRESULT hr = dataSource->CreateSession(&session);
  if (FAILED(hr)) throw ExceptionDB(hr, dataSource.get(), IID_IDBInitialize);
  out.session = std::move(session);
  out.transactionDepth = 0;
}

void CSessionWrapper::BeginTrans() {
  if (transactionDepth > 0) {
    ++transactionDepth;
    return;
  }
  if (!session) {
    ReportEngineError(u"no open session", IID_ITransactionLocal);
    throw ExceptionDB(E_FAIL);
  }
  const HRESULT hr = session->Execute("BEGIN IMMEDIATE", IID_ITransactionLocal);
  if (FAILED(hr)) throw ExceptionDB(hr);
  // Set, not incremented: a depth of -1 left by a failed commit also becomes 1.
  transactionDepth = 1;
}

void CSessionWrapper::CommitTrans() {
  // From depth 3 the calls give 2, 1 and 0, and only the last goes on to COMMIT.
  --transactionDepth;
  if (transactionDepth >= 1) return;
  if (!session) {
    ReportEngineError(u"no open session", IID_ITransaction);
    throw ExceptionDB(E_FAIL);
  }
  const HRESULT hr = session->Execute("COMMIT", IID_ITransaction);
  if (FAILED(hr)) throw ExceptionDB(hr);
  transactionDepth = 0;
}

void CSessionWrapper::RollbackTrans() {
  transactionDepth = 0;
  // Asks SQLite rather than the depth: a failed COMMIT can leave a transaction open at depth 0,
  // and some errors make SQLite roll back by itself.
  if (session && !sqlite3_get_autocommit(session->handle())) session->ExecuteQuietly("ROLLBACK");
}

namespace {

// Runs one of the statements without rows that a session keeps prepared.
HRESULT StepKept(SqliteSession& session, const char* sql, const IID& iid) {
  QEB::OLEDB::StatementLease statement;
  HRESULT hr = session.Prepare(sql, iid, &statement);
  if (FAILED(hr)) return hr;
  const int rc = sqlite3_step(statement.get());
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? S_OK : session.ReportError(rc, iid);
}

}  // namespace

ReadTransaction::ReadTransaction(CSessionWrapper& session) : session_(session) {
  if (!session_.session) {
    ReportEngineError(u"no open session", IID_ITransactionLocal);
    throw ExceptionDB(E_FAIL);
  }
  // `open_` stays false here, so End leaves a transaction that someone else began alone.
  if (session_.transactionDepth > 0 || !sqlite3_get_autocommit(session_.session->handle())) return;
  // Plain BEGIN takes no write lock, unlike the BEGIN IMMEDIATE of BeginTrans.
  const HRESULT hr = StepKept(*session_.session, "BEGIN", IID_ITransactionLocal);
  if (FAILED(hr)) throw ExceptionDB(hr);
  open_ = true;
}

// The wrapper must outlive this object and keep its session until here. Clearing `open_` first
// makes a second call, such as the destructor's, do nothing.
void ReadTransaction::End() noexcept {
  if (!open_) return;
  open_ = false;
  if (sqlite3_get_autocommit(session_.session->handle())) return;
  // A read transaction has nothing to keep: when COMMIT fails, ROLLBACK ends it all the same.
  if (FAILED(StepKept(*session_.session, "COMMIT", IID_ITransaction))) session_.session->ExecuteQuietly("ROLLBACK");
}
