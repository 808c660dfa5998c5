/*
 * Runs one SQLite statement for a record set, steps through its rows and writes rows back with
 * statements of its own. RunUtf8 prepares the text, binds the parameters and takes the first step
 * at once, so errors show on opening; the result waits in pending_ until First or Next consumes
 * it. For updatable sets it tries to put the row id ahead of the record's columns, and offset_
 * tells how many columns to skip. Insert and Update take table and column names from the open
 * statement, so it has to stay open while they work.
 */
#include "support/rowset.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/text.h"
#include "support/exceptions.h"
#include "support/oledb_ids.h"

namespace QEB::OLEDB {
namespace {

// Texts of the system's OLE DB dialect that SQLite spells differently.
std::string EngineText(const CString& text) {
  std::u16string_view sql = text;
  // The trimming serves only the comparison; other texts go on unchanged. The 0x80 test comes
  // before the cast, which would otherwise turn a character such as U+0120 into 0x20, a space.
  while (!sql.empty() && sql.back() < 0x80 && std::isspace(static_cast<unsigned char>(sql.back()))) {
    sql.remove_suffix(1);
  }
  // The id of the row last inserted on the session.
  if (text::EqualsIgnoreAsciiCase(sql, u"SELECT @@IDENTITY")) return "SELECT last_insert_rowid()";
  return text.ToUtf8();
}

// "SELECT a, b FROM t ..." becomes "SELECT "t".rowid, a, b FROM t ...", so that the row can be
// written back; texts of other shapes are left alone.
bool WithRowId(const std::string& sql, const std::string& table, std::string* out) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  // Seven characters are the least that hold SELECT and the white space after it, so sql[i + 6] is
  // within the text.
  if (sql.size() - i < 7 || strncasecmp(sql.c_str() + i, "SELECT", 6) != 0 ||
      !std::isspace(static_cast<unsigned char>(sql[i + 6]))) {
    return false;
  }
  size_t rest = i + 6;
  while (rest < sql.size() && std::isspace(static_cast<unsigned char>(sql[rest]))) ++rest;
  // With the row id added, no two rows would be equal, and DISTINCT would drop nothing.
  if (strncasecmp(sql.c_str() + rest, "DISTINCT", 8) == 0) return false;
  *out = sql.substr(0, i) + "SELECT \"" + table + "\".rowid," + sql.substr(rest);
  return true;
}

// Null when the result column is an expression, such as COUNT(*), and so belongs to no table.
const char* TableOf(sqlite3_stmt* stmt, int index) { return sqlite3_column_table_name(stmt, index); }

}  // namespace

void Rowset::Close() {
  statement_.Release();
  offset_ = 0;
  pending_ = 0;
  positioned_ = false;
  stepError_ = S_OK;
  rowid_ = 0;
}

// The reason is not handed to the exception, so it is reported on the thread before the exception
// is built.
void Rowset::Fail(HRESULT hr, const std::u16string& why) {
  ReportEngineError(why, IID_IRowset);
  throw ExceptionDB(hr, session_ != nullptr ? session_->session.get() : nullptr, IID_IRowset);
}

void Rowset::FailWrite(int rc) {
  const HRESULT hr = session_->session->ReportError(rc, IID_IRowset);
  throw ExceptionDB(hr, session_->session.get(), IID_IRowset);
}

void Rowset::Run(CSessionWrapper* session, const CString& text, int32_t param, bool bind, bool updatable,
                 int columns, const NamedTexts* texts) {
  RunUtf8(session, EngineText(text), param, bind, updatable, columns, texts);
}

void Rowset::RunUtf8(CSessionWrapper* session, const std::string& sql, int32_t param, bool bind, bool updatable,
                     int columns, const NamedTexts* texts, const NamedIntegers* integers, int leading) {
  // Closing first means that a failure further down cannot leave the previous statement or its
  // position in use.
  Close();
  session_ = session;
  updatable_ = updatable;
  if (session == nullptr || !session->session) {
    ReportEngineError(u"the record set has no open session", IID_ICommand);
    throw ExceptionDB(E_FAIL);
  }
  SqliteSession& db = *session->session;
  HRESULT hr = db.Prepare(sql, IID_ICommand, &statement_);
  if (FAILED(hr)) throw ExceptionDB(hr);
  sqlite3_stmt* stmt = statement_.get();
  int resultColumns = sqlite3_column_count(stmt);

  if (updatable && resultColumns > 0 && TableOf(stmt, 0) != nullptr) {
    std::string rewritten;
    StatementLease withRowId;
    // The rewritten text may fail to prepare, for instance when the query gives the table an alias
    // and its real name is unknown there. The plain statement is still held for that case.
    if (WithRowId(sql, TableOf(stmt, 0), &rewritten) && SUCCEEDED(db.Prepare(rewritten, IID_ICommand, &withRowId))) {
      statement_ = std::move(withRowId);
      // stmt has to follow statement_, or the parameters below would be bound to the plain
      // statement.
      stmt = statement_.get();
      offset_ = 1;
      resultColumns = sqlite3_column_count(stmt);
    } else {
      SetErrorInfo(0, nullptr);  // the plain text serves; only updates of rows are lost
    }
  } else if (!updatable) {
    offset_ = leading;
  }
  const int parameters = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= parameters; ++i) {
    // Named and numbered parameters have a name here and are skipped. Only the first nameless one
    // gets param, wherever it stands: in "Field4=:NAME AND Field2<>?" that is index 2.
    if (sqlite3_bind_parameter_name(stmt, i) == nullptr) {
      sqlite3_bind_int(stmt, i, param);
      break;
    }
  }
  if (texts != nullptr) {
    for (const auto& [name, value] : *texts) {
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
      // text, so the caller's list need not outlive this call.
      if (index > 0) sqlite3_bind_text16(stmt, index, value.GetString(), value.GetLength() * 2, SQLITE_TRANSIENT);
    }
  }
  if (integers != nullptr) {
    for (const auto& [name, value] : *integers) {
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index > 0) sqlite3_bind_int64(stmt, index, value);
    }
  }

  // A statement without result columns, such as a DELETE, is finished here. The bind check comes
  // after it has run, so its changes stay even when the exception is thrown.
  if (resultColumns == 0) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      hr = db.ReportError(rc, IID_ICommand);
      Close();
      throw ExceptionDB(hr);
    }
    Close();
    if (bind) {
      ReportEngineError(u"the statement gives no rows to bind", IID_ICommand);
      throw ExceptionDB(E_FAIL);
    }
    return;
  }
  if (bind && resultColumns - offset_ < columns) {
    // Formatted before Close, which sets offset_ back to 0. With a row id and five columns for a
    // record of six, the message says 5; after Close it would say 6.
    const std::u16string why = text::Format(u"the statement gives %d columns, the record binds %d",
                                            resultColumns - offset_, columns);
    Close();
    ReportEngineError(why, IID_ICommand);
    throw ExceptionDB(E_FAIL);
  }
  // Taken now so that a failing first step throws from here, not from a later move. No rows is not
  // a failure: SQLITE_DONE is kept in pending_ as well.
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    hr = db.ReportError(rc, IID_ICommand);
    Close();
    throw ExceptionDB(hr);
  }
  pending_ = rc;
}

bool Rowset::First() {
  positioned_ = false;
  stepError_ = S_OK;
  sqlite3_stmt* stmt = statement_.get();
  if (stmt == nullptr) return false;
  int rc = pending_;
  pending_ = 0;
  // Zero means that the step made while running is already used up. The reset starts the statement
  // over and keeps its bound parameters, so the same query runs again.
  if (rc == 0) {
    sqlite3_reset(stmt);
    rc = sqlite3_step(stmt);
  }
  if (rc != SQLITE_ROW) {
    if (rc != SQLITE_DONE) stepError_ = session_->session->ReportError(rc, IID_IRowset);
    return false;
  }
  positioned_ = true;
  rowid_ = updatable_ && offset_ == 1 ? sqlite3_column_int64(stmt, 0) : 0;
  return true;
}

bool Rowset::Next() {
  // With SQLITE_DONE pending, or nothing pending, this gives false without touching the statement,
  // so repeated calls at the end are harmless.
  if (!positioned_) {
    // A fresh rowset fetches its first row; one past its end stays there.
    return pending_ == SQLITE_ROW && First();
  }
  stepError_ = S_OK;
  sqlite3_stmt* stmt = statement_.get();
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) {
    positioned_ = false;  // no stepping past the end: the engine would start again
    if (rc != SQLITE_DONE) stepError_ = session_->session->ReportError(rc, IID_IRowset);
    return false;
  }
  rowid_ = updatable_ && offset_ == 1 ? sqlite3_column_int64(stmt, 0) : 0;
  return true;
}

std::string Rowset::ColumnName(int ordinal) {
  // Ordinals count from 1, SQLite's columns from 0: with the row id in front, ordinal 1 is result
  // column 1. The origin name is the table's own column name even where the query renames it.
  const char* name = sqlite3_column_origin_name(statement_.get(), offset_ + ordinal - 1);
  if (name == nullptr) Fail(E_FAIL, text::Format(u"column %d is not a column of a table", ordinal));
  return std::string("\"") + name + "\"";
}

// The columns to write have to belong to one table, since a statement writes only one. With no
// ordinals, the record's first column decides.
std::string Rowset::TargetTable(const std::vector<int>& ordinals) {
  sqlite3_stmt* stmt = statement_.get();
  const char* table = nullptr;
  for (int ordinal : ordinals) {
    const char* t = TableOf(stmt, offset_ + ordinal - 1);
    if (t == nullptr || (table != nullptr && std::strcmp(t, table) != 0)) {
      Fail(E_FAIL, u"the columns to write are not of one table");
    }
    table = t;
  }
  if (table == nullptr) table = TableOf(stmt, offset_);
  if (table == nullptr) Fail(E_FAIL, u"the record set reads no table");
  return std::string("\"") + table + "\"";
}

// Needs an open updatable statement but no current row. Columns not listed are left out of the
// statement and get the table's defaults.
void Rowset::Insert(const std::vector<int>& ordinals, const Binder& bind) {
  if (!updatable_) Fail(E_NOINTERFACE, u"the record set is read-only");
  if (!statement_) Fail(E_FAIL, u"the record set is not open");
  std::string sql = "INSERT INTO " + TargetTable(ordinals);
  if (ordinals.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (size_t i = 0; i < ordinals.size(); ++i) {
      names += (i > 0 ? "," : "") + ColumnName(ordinals[i]);
      marks += i > 0 ? ",?" : "?";
    }
    sql += "(" + names + ") VALUES(" + marks + ")";
  }
  StatementLease insert;
  const HRESULT hr = session_->session->Prepare(sql, IID_IRowset, &insert);
  if (FAILED(hr)) throw ExceptionDB(hr, session_->session.get(), IID_IRowset);
  // Parameters are numbered by place in the list, not by ordinal: for ordinals 2 and 5, column 2
  // goes to index 1 and column 5 to index 2.
  for (size_t i = 0; i < ordinals.size(); ++i) bind(insert.get(), static_cast<int>(i + 1), ordinals[i]);
  const int rc = sqlite3_step(insert.get());
  if (rc != SQLITE_DONE) FailWrite(rc);
}

void Rowset::Update(const std::vector<int>& ordinals, const Binder& bind) {
  if (!updatable_) Fail(E_NOINTERFACE, u"the record set is read-only");
  // Comes before the row check, so an update with nothing marked succeeds quietly even without a
  // current row.
  if (ordinals.empty()) return;
  // Besides a position this needs the row id in the result; without it rowid_ is 0 and names no
  // fetched row.
  if (!positioned_ || offset_ != 1) Fail(E_FAIL, u"there is no current row to update");
  std::string sql = "UPDATE " + TargetTable(ordinals) + " SET ";
  for (size_t i = 0; i < ordinals.size(); ++i) sql += (i > 0 ? "," : "") + ColumnName(ordinals[i]) + "=?";
  sql += " WHERE rowid=?";
  StatementLease update;
  const HRESULT hr = session_->session->Prepare(sql, IID_IRowset, &update);
  if (FAILED(hr)) throw ExceptionDB(hr, session_->session.get(), IID_IRowset);
  for (size_t i = 0; i < ordinals.size(); ++i) bind(update.get(), static_cast<int>(i + 1), ordinals[i]);
  // The row id takes the last "?", after one for each written column: index 3 when two are
  // written.
  sqlite3_bind_int64(update.get(), static_cast<int>(ordinals.size() + 1), rowid_);
  const int rc = sqlite3_step(update.get());
  if (rc != SQLITE_DONE) FailWrite(rc);
}

}  // namespace QEB::OLEDB
