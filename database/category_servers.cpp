#include "database/category_servers.h"

void InsertGmbServer(QEB::OLEDB::IOLEDBRecordSet<CServerGmbAccessor>& set) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable14 (Field2,Field3,Field4) VALUES(:ADDRESS,'%d','%d')", set.Field3.value,
             set.Field4.value);
  set.Open(SqlText{sql, {}}.Bind(":ADDRESS", GetGmbServerAddress(set)), false);
}

CString GetGmbServerAddress(const CServerGmbAccessor& record) { return CString(record.Field2.value); }

void SetGmbServerAddress(CServerGmbAccessor& record, const CString& address) {
  static_assert(decltype(record.Field2)::kChars - 1 == kMaxServerAddressChars);
  QEB::OLEDB::SetWideText(record.Field2, address.GetString(), static_cast<size_t>(address.GetLength()));
}
