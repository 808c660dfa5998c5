// The helpers every SQL text of the system goes through: "?NAME" placeholders, row counts,
// the id of a new row, GUID texts and the SET clause of an update of marked columns.
//
// Values put into a text are cipher texts (Base64: no quote), signed decimal numbers, or
// plain outside text with its single quotes doubled (QuoteSqlText); nothing else.
#pragma once

#include <initializer_list>
#include <utility>

#include "platform/cstring.h"
#include "platform/guid.h"
#include "platform/sid.h"
#include "support/record_set.h"

// Replaces every occurrence of `token` by `value`; the inserted text is not searched again.
void ReplacePlaceholder(CString& text, const char16_t* token, const CString& value);
// Several tokens at once, a token that another begins with (as ?URL and ?URLNOTFOUND) after
// the longer one.
void FillPlaceholders(CString& text, std::initializer_list<std::pair<const char16_t*, CString>> values);

// A plain text for a quoted SQL literal: every single quote doubled.
CString QuoteSqlText(const CString& text);

// The rows that "SELECT COUNT(*) AS LEN FROM " + clause counts; the clause is a table name,
// optionally followed by " WHERE " and a condition. Throws ExceptionDB.
int32_t GetRecordCount(CSessionWrapper& session, const CString& clause);

// A read-only statement whose columns are read by ordinal with their own types.
class CDynamicRecordSet {
 public:
  // Opens the text at once; throws ExceptionDB (the session, IID_ICommand).
  CDynamicRecordSet(CSessionWrapper* session, const CString& text);

  HRESULT MoveFirst();
  HRESULT MoveNext();
  int GetColumnCount() const;
  // Ordinals count from 1; NULL reads as 0 or the empty text.
  int32_t GetInt(int ordinal) const;
  double GetDouble(int ordinal) const;
  CString GetText(int ordinal) const;
  bool IsNull(int ordinal) const;

 private:
  QEB::OLEDB::Rowset rowset_;
  bool positioned_ = false;
};

// The id of a new row: "SELECT @@IDENTITY" (the row last inserted on the session), or a
// text such as "SELECT MAX(Field1) FROM USysTable12".
class CLastIdentityAccessor : public CKRDViewAccessor<CLastIdentityAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT @@IDENTITY";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::I4Column id;
  COLUMN_MAP(id)
};

// The id the last insert on the session got; 0 when none can be read.
int32_t ReadLastIdentity(CSessionWrapper& session);

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a GUID.
void GuidToString(CString& out, const GUID& guid);

// A column's cipher text (ASCII up to its terminator), widened.
template <size_t W>
CString ColumnText(const QEB::OLEDB::StrColumn<W>& column) {
  CString text;
  for (size_t i = 0; i < W && column.value[i] != 0; ++i) text += static_cast<char16_t>(column.value[i]);
  return text;
}

// Appends ",name='cipher text'" (no comma for the first pair) when the column is set; for the
// dirty-column UPDATE builders.
template <size_t W>
void AppendSetClause(CString& sql, const QEB::OLEDB::StrColumn<W>& column, const char16_t* name, bool& written) {
  if (column.status == QEB::OLEDB::DBSTATUS_S_IGNORE) return;
  if (written) sql += u",";
  sql += name;
  sql += u"='";
  sql += ColumnText(column);
  sql += u"'";
  written = true;
}
// The same for a plain integer column: ",name=decimal", unquoted.
void AppendSetClause(CString& sql, const QEB::OLEDB::I4Column& column, const char16_t* name, bool& written);

// The pairs of every set column of a record, in ordinal order: `names` gives the column name
// of each ordinal (null for a column that is never written).
template <class A>
void AppendSetClauses(CString& sql, A& record, std::initializer_list<const char16_t*> names, bool& written) {
  const char16_t* const* name = names.begin();
  record.ForEachColumn([&](int ordinal, const auto& column) {
    if (ordinal <= static_cast<int>(names.size()) && name[ordinal - 1] != nullptr) {
      AppendSetClause(sql, column, name[ordinal - 1], written);
    }
  });
}

// The rows that the last INSERT, UPDATE or DELETE run on the session changed.
int32_t ChangedRowCount(CSessionWrapper& session);

// Whom an object acts for in its event-log entries.
struct CallerIdentity {
  CString sidText;
  CString moduleId;
  CSid sid;
};
