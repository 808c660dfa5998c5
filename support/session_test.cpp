/*
 * Exercises sessions and data sources against real SQLite files in a temporary folder. The fixture
 * creates a table, opens the data source and takes its first session; tests then change rows
 * through that session and count them through another connection, which tells committed work from
 * pending work. Further tests cover the lock between two writers, the reuse of prepared
 * statements, and files that cannot be opened.
 */
#include "support/session.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/exceptions.h"
#include "testing/temp_folder.h"

namespace {

using QEB::OLEDB::ExceptionDB;

// A database file with one table, and a second connection that sees only what was committed.
class Sessions : public ::testing::Test {
 protected:
  // The table is made over a plain SQLite connection because the data source refuses a missing
  // file. `session_` receives the session that Open made, so each later OpenSession in a test gets
  // a separate connection.
  void SetUp() override {
    path_ = folder_.File("policy.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(dataSource_.Open(CString::FromUtf8(path_)), S_OK);
    dataSource_.OpenSession(session_);
  }

  void Insert(int v) {
    const std::string sql = "INSERT INTO t VALUES(" + std::to_string(v) + ")";
    ASSERT_EQ(session_.session->Execute(sql.c_str(), IID_IUnknown), S_OK);
  }

  // Works while `session_` is inside a transaction: BEGIN IMMEDIATE keeps other writers out but
  // lets readers in, and they do not see its uncommitted rows.
  int CommittedRows() {
    CSessionWrapper other;
    dataSource_.OpenSession(other);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(other.session->handle(), "SELECT COUNT(*) FROM t", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

  testing_support::TempFolder folder_;
  std::string path_;
  CDataSourceWrapper dataSource_;
  CSessionWrapper session_;
};

TEST_F(Sessions, OnlyTheOutermostCommitCommits) {
  session_.BeginTrans();
  session_.BeginTrans();
  session_.BeginTrans();
  Insert(1);
  session_.CommitTrans();
  session_.CommitTrans();
  // Two commits took the depth from 3 to 1 without reaching the database, so the other connection
  // still counts 0 rows.
  EXPECT_EQ(session_.transactionDepth, 1);
  EXPECT_EQ(CommittedRows(), 0);
  session_.CommitTrans();
  EXPECT_EQ(session_.transactionDepth, 0);
  EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(Sessions, RollbackAtDepthTwoDiscardsAllSinceTheFirstBegin) {
  session_.BeginTrans();
  Insert(1);
  session_.BeginTrans();
  Insert(2);
  session_.RollbackTrans();
  EXPECT_EQ(session_.transactionDepth, 0);
  EXPECT_EQ(CommittedRows(), 0);
  session_.BeginTrans();  // a new database transaction
  Insert(3);
  session_.CommitTrans();
  // Only row 3 is there; a rollback that undid just the inner level would have left row 1 as well,
  // giving 2.
  EXPECT_EQ(CommittedRows(), 1);
}

// The depth drops to -1 before COMMIT runs, and SQLite itself refuses the commit, hence its
// message in the text. RollbackTrans then brings the depth back to 0, from where BeginTrans counts
// normally.
TEST_F(Sessions, CommitAtDepthZeroThrowsAndLeavesMinusOne) {
  try {
    session_.CommitTrans();
    FAIL() << "no exception";
  } catch (const ExceptionDB& e) {
    EXPECT_EQ(e.hr, E_FAIL);
    EXPECT_NE(e.text.Find(u"Source: \"brenvik.sqlite\""), -1) << e.text.ToUtf8();
    EXPECT_NE(e.text.Find(u"no transaction is active"), -1) << e.text.ToUtf8();
  }
  EXPECT_EQ(session_.transactionDepth, -1);
  session_.RollbackTrans();
  EXPECT_EQ(session_.transactionDepth, 0);
  session_.BeginTrans();
  EXPECT_EQ(session_.transactionDepth, 1);
  session_.RollbackTrans();
  session_.RollbackTrans();  // nothing open: harmless
  EXPECT_EQ(session_.transactionDepth, 0);
}

TEST_F(Sessions, AssignmentSharesTheSession) {
  CSessionWrapper copy;
  copy = session_;
  EXPECT_EQ(copy.session.get(), session_.session.get());
  const CSessionWrapper& self = copy;
  copy = self;  // assigning a wrapper its own session changes nothing
  EXPECT_EQ(copy.session.get(), session_.session.get());
  // Only the session is shared, not the count: `copy` stays at depth 0 until the assignment below
  // carries the 1 over.
  session_.BeginTrans();
  copy = session_;
  EXPECT_EQ(copy.transactionDepth, 1);
  session_.RollbackTrans();
}

TEST_F(Sessions, AWriterWaitsForAnotherWriterUpToTheBusyTimeout) {
  CSessionWrapper other;
  dataSource_.OpenSession(other);
  other.BeginTrans();
  EXPECT_THROW(session_.BeginTrans(), ExceptionDB);  // BEGIN IMMEDIATE finds the lock held
  // The depth is set only after BEGIN IMMEDIATE succeeds, so the failed attempt leaves nothing to
  // undo and the same session can begin once the lock is free.
  EXPECT_EQ(session_.transactionDepth, 0);
  other.RollbackTrans();
  session_.BeginTrans();
  session_.RollbackTrans();
}

TEST_F(Sessions, CachedStatementsAreReusedAndSurviveEvictionAndTwinLeases) {
  using QEB::OLEDB::StatementLease;
  QEB::OLEDB::SqliteSession& session = *session_.session;
  auto value = [&](const std::string& sql) {
    StatementLease lease;
    EXPECT_EQ(session.Prepare(sql, IID_IUnknown, &lease), S_OK);
    EXPECT_EQ(sqlite3_step(lease.get()), SQLITE_ROW);
    // The column is read before the lease ends and gives the statement back.
    return sqlite3_column_int(lease.get(), 0);
  };
  sqlite3_stmt* first = nullptr;
  {
    StatementLease lease;
    ASSERT_EQ(session.Prepare("SELECT 1", IID_IUnknown, &lease), S_OK);
    // Kept past its lease only to compare addresses with the next statement lent for the same
    // text.
    first = lease.get();
  }
  {
    StatementLease again, twin;
    ASSERT_EQ(session.Prepare("SELECT 1", IID_IUnknown, &again), S_OK);
    EXPECT_EQ(again.get(), first) << "a returned statement is lent again for its text";
    ASSERT_EQ(session.Prepare("SELECT 1", IID_IUnknown, &twin), S_OK);
    EXPECT_NE(twin.get(), again.get()) << "a text in use gets a statement of its own";
  }
  // More texts than the cache holds: the oldest go, and every text still answers.
  for (int round = 0; round < 2; ++round) {
    // The second round asks again for texts that the first round pushed out, so they must be
    // prepared anew.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(value("SELECT " + std::to_string(i)), i);
  }
}

TEST(DataSource, RefusesAMissingFileAndSaysWhy) {
  testing_support::TempFolder folder;
  CDataSourceWrapper ds;
  EXPECT_EQ(ds.Open(CString::FromUtf8(folder.File("missing.db"))), E_FAIL);
  EXPECT_FALSE(ds.IsOpen());
  // Built by hand, as a caller of Open would do it, to show that the exception picks up the error
  // Open reported.
  const ExceptionDB e(E_FAIL);
  EXPECT_NE(e.text.Find(u"unable to open database file"), -1) << e.text.ToUtf8();
  CSessionWrapper session;
  EXPECT_THROW(ds.OpenSession(session), ExceptionDB);
  EXPECT_EQ(ds.Open(CString()), E_FAIL);
}

// SQLite opens files lazily and notices foreign content only on the first read, so a failure here
// shows that Open reads the file before it reports success.
TEST(DataSource, RefusesAFileThatIsNotADatabase) {
  testing_support::TempFolder folder;
  const std::string path = folder.File("junk.db");
  FILE* f = fopen(path.c_str(), "w");
  fputs("this is not a database file, only some text that is long enough to hold a header", f);
  fclose(f);
  CDataSourceWrapper ds;
  EXPECT_EQ(ds.Open(CString::FromUtf8(path)), E_FAIL);
}

}  // namespace
