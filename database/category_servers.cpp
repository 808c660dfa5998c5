/*
 * Writes and reads the server rows. An insert takes its values from the record's fields, so
 * SetGmbServerAddress and the numeric fields must be filled before InsertGmbServer.
 */
#include "database/category_servers.h"

void InsertGmbServer(QEB::OLEDB::IOLEDBRecordSet<CServerGmbAccessor>& set) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable14 (Field2,Field3,Field4) VALUES(:ADDRESS,'%d','%d')", set.Field3.value,
             set.Field4.value);
  // Binding keeps quotes in the address as data; only the two integers are formatted into the
  // statement.
  set.Open(SqlText{sql, {}}.Bind(":ADDRESS", GetGmbServerAddress(set)), false);
}

CString GetGmbServerAddress(const CServerGmbAccessor& record) { return CString(record.Field2.value); }

void SetGmbServerAddress(CServerGmbAccessor& record, const CString& address) {
  static_assert(decltype(record.Field2)::kChars - 1 == kMaxServerAddressChars);
  QEB::OLEDB::SetWideText(record.Field2, address.GetString(), static_cast<size_t>(address.GetLength()));
}

std::vector<CategoryServerRow> ReadCategoryServers(CSessionWrapper& session) {
  QEB::OLEDB::OLEDBRecordSet<CServerGmbAccessor> rows(
      &session, u"SELECT Field1, Field2, Field3, Field4 FROM USysTable14 ORDER BY Field4, Field1");
  std::vector<CategoryServerRow> servers;
  for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
    servers.push_back({rows.Field1.value, GetGmbServerAddress(rows), rows.Field3.value, rows.Field4.value});
  }
  // The loop ends on a failed step as well as on the last row; this check keeps a partial list
  // from being returned as whole.
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  return servers;
}
