/*
 * Turns values into SQL text and reads the results back from SQLite statements. The placeholder,
 * quoting and SET clause helpers edit a text held by the caller. A record set then runs the
 * finished text on a session, and its getters need a successful move first: without a current row
 * they give zero or an empty text.
 */
#include "support/sql_helpers.h"

#include <algorithm>
#include <vector>

#include "platform/text.h"
#include "support/string_helpers.h"

void ReplacePlaceholder(CString& text, const char16_t* token, const CString& value) {
  text.Replace(token, value.GetString());
}

void FillPlaceholders(CString& text, std::initializer_list<std::pair<const char16_t*, CString>> values) {
  // Copied because the elements of an initializer list are const and cannot be sorted in place.
  std::vector<std::pair<const char16_t*, CString>> ordered(values);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    // Longer tokens go first: were ?URL (4 characters) filled before ?URLNOTFOUND (12), the longer
    // token would be left as a value followed by "NOTFOUND".
    return std::u16string_view(a.first).size() > std::u16string_view(b.first).size();
  });
  for (const auto& [token, value] : ordered) ReplacePlaceholder(text, token, value);
}

CString QuoteSqlText(const CString& text) {
  CString quoted = text;
  quoted.Replace(u"'", u"''");
  return quoted;
}

CDynamicRecordSet::CDynamicRecordSet(CSessionWrapper* session, const CString& text) {
  rowset_.Run(session, text, 0, false, false, 0);
}

HRESULT CDynamicRecordSet::MoveFirst() {
  positioned_ = rowset_.First();
  return positioned_ ? S_OK : DB_S_ENDOFROWSET;
}

HRESULT CDynamicRecordSet::MoveNext() {
  positioned_ = rowset_.Next();
  return positioned_ ? S_OK : DB_S_ENDOFROWSET;
}

int CDynamicRecordSet::GetColumnCount() const { return rowset_.row() ? sqlite3_column_count(rowset_.row()) : 0; }

bool CDynamicRecordSet::IsNull(int ordinal) const {
  // The order matters: SQLite is asked for the type only with a current row and an ordinal in
  // range. SQLite counts columns from 0, hence the minus one here and in the getters.
  return !positioned_ || ordinal < 1 || ordinal > GetColumnCount() ||
         sqlite3_column_type(rowset_.row(), ordinal - 1) == SQLITE_NULL;
}

int32_t CDynamicRecordSet::GetInt(int ordinal) const {
  return IsNull(ordinal) ? 0 : sqlite3_column_int(rowset_.row(), ordinal - 1);
}

double CDynamicRecordSet::GetDouble(int ordinal) const {
  return IsNull(ordinal) ? 0.0 : sqlite3_column_double(rowset_.row(), ordinal - 1);
}

CString CDynamicRecordSet::GetText(int ordinal) const {
  if (IsNull(ordinal)) return CString();
  const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(rowset_.row(), ordinal - 1));
  // The byte count is asked for after the UTF-16 conversion above, so it measures that form; 6
  // bytes make 3 code units.
  return CString(std::u16string_view(p, static_cast<size_t>(sqlite3_column_bytes16(rowset_.row(), ordinal - 1)) / 2));
}

int32_t GetRecordCount(CSessionWrapper& session, const CString& clause) {
  CDynamicRecordSet counter(&session, CString(u"SELECT COUNT(*) AS LEN FROM ") + clause);
  if (counter.MoveFirst() != S_OK) return 0;
  return counter.GetInt(1);
}

int32_t ReadLastIdentity(CSessionWrapper& session) {
  QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> identity(&session, true);
  return identity.MoveFirst() ? identity.id.value : 0;
}

void GuidToString(CString& out, const GUID& guid) { out = GuidToRegistryString(guid); }

void AppendSetClause(CString& sql, const QEB::OLEDB::I4Column& column, const char16_t* name, bool& written) {
  // Leaves `written` untouched, so a skipped column never causes a stray comma before the next
  // pair.
  if (column.status == QEB::OLEDB::DBSTATUS_S_IGNORE) return;
  if (written) sql += u",";
  sql += name;
  sql += u"=";
  sql += IntToDecimalStr(column.value);
  written = true;
}

int32_t ChangedRowCount(CSessionWrapper& session) {
  return session.session ? sqlite3_changes(session.session->handle()) : 0;
}
