// The data source of one COM object and the sessions opened on it. A session counts nested
// transactions: only the outermost BeginTrans starts a database transaction (BEGIN
// IMMEDIATE, so that a transaction that reads and then writes never meets a stale
// snapshot), only the CommitTrans that brings the depth back to 0 commits, and
// RollbackTrans at any depth discards everything since the outermost begin.
//
// A data source and its sessions belong to one owner and are used by one thread at a time.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "support/sqlite_session.h"

namespace QEB::OLEDB {
class SqliteDataSource;
}  // namespace QEB::OLEDB

class CSessionWrapper {
 public:
  CSessionWrapper() = default;
  CSessionWrapper(const CSessionWrapper& other) = default;
  // Shares the other's session and copies its depth; the new session is referenced before
  // the old one is released.
  CSessionWrapper& operator=(const CSessionWrapper& other) = default;

  // Throws ExceptionDB when the transaction cannot be started (the depth is unchanged).
  void BeginTrans();
  // Throws ExceptionDB when the commit fails, leaving the depth decremented (at depth 0 the
  // commit of no transaction fails and leaves -1).
  void CommitTrans();
  // Never throws and reports nothing.
  void RollbackTrans();

  ComPtr<QEB::OLEDB::SqliteSession> session;
  int32_t transactionDepth = 0;
};

class CDataSourceWrapper {
 public:
  CDataSourceWrapper();
  ~CDataSourceWrapper();
  CDataSourceWrapper(const CDataSourceWrapper&) = delete;
  CDataSourceWrapper& operator=(const CDataSourceWrapper&) = delete;

  // Opens the database file at `databasePath` (read-write; a missing file fails). Never
  // throws; the caller decides what a failure means.
  HRESULT Open(const CString& databasePath);
  // Fills `out` with a new session at depth 0; throws ExceptionDB (the data source,
  // IID_IDBInitialize) when it cannot be opened.
  void OpenSession(CSessionWrapper& out);
  // The database file it was opened on (UTF-8); empty when it is not open.
  const std::string& path() const;

  bool IsOpen() const { return static_cast<bool>(dataSource); }
  // Drops the data source; sessions opened on it stay usable until they go.
  void Close();

  ComPtr<QEB::OLEDB::SqliteDataSource> dataSource;
};

// A read transaction on a session at depth 0: every statement run until End sees one
// snapshot of the database, taken by the first read after the start, and the session opens
// and closes its read locks once rather than around each statement. A session already inside
// a transaction is left as it is. Throws ExceptionDB when the transaction cannot start; End
// (and the destructor) never throw.
class ReadTransaction {
 public:
  explicit ReadTransaction(CSessionWrapper& session);
  ~ReadTransaction() { End(); }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  void End() noexcept;

 private:
  CSessionWrapper& session_;
  bool open_ = false;
};
