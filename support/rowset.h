// The engine under the record sets: one statement run on a session, positioned on one row.
// SQLite has no updatable cursor, so the updatable kind selects the row id beside the
// accessor's columns and writes through the table: an insert names the columns that are set,
// an update the set columns of the current row.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "support/session.h"
#include "support/sqlite_session.h"

namespace QEB::OLEDB {

// Plain texts bound to a statement's named parameters (":NAME"), by name.
using NamedTexts = std::vector<std::pair<std::string, CString>>;
// Integers bound to a statement's named parameters, by name.
using NamedIntegers = std::vector<std::pair<std::string, int64_t>>;

class Rowset {
 public:
  // Runs `text` with `param` bound to its one nameless "?" (when it has one) and each of `texts` to
  // the named parameter of its name (names the text lacks are skipped). With `bind`, the
  // statement must give at least `columns` result columns. A statement without rows runs
  // to its end here. Throws ExceptionDB.
  void Run(CSessionWrapper* session, const CString& text, int32_t param, bool bind, bool updatable, int columns,
           const NamedTexts* texts = nullptr);
  // The same with the text as the engine reads it (UTF-8, no dialect to translate), for a
  // statement run often enough that converting its text each time would count; `integers`
  // are bound by name too, and the first `leading` result columns of a read-only rowset come
  // ahead of the `columns` of the record.
  void RunUtf8(CSessionWrapper* session, const std::string& sql, int32_t param, bool bind, bool updatable, int columns,
               const NamedTexts* texts = nullptr, const NamedIntegers* integers = nullptr, int leading = 0);
  void Close();

  // Moves to the first row (restarting the statement) or to the next one; false at the end
  // or when the row cannot be read, which stepError() then tells. Throws nothing.
  bool First();
  bool Next();
  // S_OK, or the failure of the last move (its error record set on the thread).
  HRESULT stepError() const { return stepError_; }
  // The current row's statement and the index of the accessor's first column in it.
  sqlite3_stmt* row() const { return statement_.get(); }
  int columnOffset() const { return offset_; }

  // Writes through the table: `ordinals` are the accessor's columns to write and `bind`
  // binds the value of ordinal o at statement index i. Throws ExceptionDB (the session,
  // IID_IRowset); E_NOINTERFACE on a read-only rowset.
  using Binder = std::function<int(sqlite3_stmt*, int index, int ordinal)>;
  void Insert(const std::vector<int>& ordinals, const Binder& bind);
  void Update(const std::vector<int>& ordinals, const Binder& bind);

 private:
  [[noreturn]] void Fail(HRESULT hr, const std::u16string& why);
  [[noreturn]] void FailWrite(int rc);
  std::string TargetTable(const std::vector<int>& ordinals);
  std::string ColumnName(int ordinal);

  CSessionWrapper* session_ = nullptr;
  StatementLease statement_;
  bool updatable_ = false;
  int offset_ = 0;      // the columns ahead of the record's: 1 when the row id leads the result
  int pending_ = 0;     // the result of the step made while running, not yet consumed
  bool positioned_ = false;
  HRESULT stepError_ = S_OK;
  int64_t rowid_ = 0;
};

}  // namespace QEB::OLEDB
