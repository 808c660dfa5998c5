/*
 * Fills, inserts, checks and updates the settings row, and opens a database for an object that
 * depends on it. A new row is first filled in a record and then inserted from it; the fill must
 * come first, because the insert sends its columns without looking at their status. Later changes
 * go through the data accessor, whose set columns become an UPDATE. Opening a database reads the
 * same row to decide whether the event-log writer is registered.
 */
#include "database/settings_row.h"

#include "database/sql_values.h"
#include "platform/ole_date.h"
#include "support/exceptions.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// W is deduced from the address column, so both proxies share this code and the address limit. The
// port column's width is fixed at 45.
template <class A, size_t W>
void SetProxy(CCryptoAccessor<A>& record, const CString& address, int32_t port, QEB::OLEDB::StrColumn<W>& addressColumn,
              QEB::OLEDB::StrColumn<45>& portColumn) {
  record.template SetEncryptedTextLimited<kMaxProxyAddressChars>(address, addressColumn);
  record.SetEncryptedInt(port, portColumn);
}

}  // namespace

void CManagerTRV_Data_Accessor::SetHttpProxy(const CString& address, int32_t port) {
  SetProxy(*this, address, port, Field19, Field20);
}

void CManagerTRV_Data_Accessor::SetHttpsProxy(const CString& address, int32_t port) {
  SetProxy(*this, address, port, Field21, Field22);
}

// The width each setter writes is the one the readers ask for: ReadIdentificationMode decrypts
// Field17 as 16 bits, and the pause fields are read as doubles. Setter and reader must change
// together.
OLEDBCryptoRecordTable<CManagerTRVAccessor>& FillDefaultSettingsRow(OLEDBCryptoRecordTable<CManagerTRVAccessor>& record,
                                                                    int32_t serverId, int32_t statusFilter,
                                                                    int32_t locality, uint8_t safeSearch,
                                                                    int16_t identificationMode) {
  record.SetEncryptedText(CString(), record.Field2);
  record.SetEncryptedInt(0, record.Field4);
  record.SetEncryptedInt(kSettingsComponentVersion, record.Field5);
  record.SetEncryptedInt(locality, record.Field6);
  // The port list is stored as one value made of 4-byte integers, so a single encrypted 0 is a
  // list with one entry.
  record.SetEncryptedInt(0, record.Field3);
  // A server row id, kept as a plain integer unlike the encrypted columns around it.
  SetIntColumn(record.Field9, serverId);
  record.SetEncryptedInt(statusFilter, record.Field13);
  record.SetEncryptedDouble(0.0, record.Field14);
  // SettingsRowOpensWith decrypts this column as a double, so it needs a value even though no
  // pause is running.
  record.SetEncryptedDouble(CurrentLocalDate(), record.Field15);
  record.SetEncryptedByte(safeSearch, record.Field16);
  record.SetEncryptedShort(identificationMode, record.Field17);
  record.SetEncryptedText(CString(), record.Field19);
  record.SetEncryptedInt(0, record.Field20);
  record.SetEncryptedText(CString(), record.Field21);
  record.SetEncryptedInt(0, record.Field22);
  return record;
}

void InsertSettingsRow(CManagerTRVAccessor& record) {
  CString sql(
      u"INSERT INTO USysTable1 (Field2,Field3,Field4,Field5,Field6,Field9,Field13,Field14,Field15,Field16,Field17,"
      u"Field19,Field20,Field21,Field22) VALUES('");
  // The order must match the column list above, 15 entries in each; a swap would still be valid
  // SQL and put values in the wrong columns. Field1 is left to the database.
  const CString values[] = {ColumnText(record.Field2),  ColumnText(record.Field3),  ColumnText(record.Field4),
                            ColumnText(record.Field5),  ColumnText(record.Field6),  IntToDecimalStr(record.Field9.value),
                            ColumnText(record.Field13), ColumnText(record.Field14), ColumnText(record.Field15),
                            ColumnText(record.Field16), ColumnText(record.Field17), ColumnText(record.Field19),
                            ColumnText(record.Field20), ColumnText(record.Field21), ColumnText(record.Field22)};
  // The statement already ends in an opening quote, and each separator closes one value and opens
  // the next: a and b become 'a','b'.
  for (size_t i = 0; i < std::size(values); ++i) {
    if (i > 0) sql += u"','";
    sql += values[i];
  }
  sql += u"')";
  record.Open(sql.GetString(), false);
}

bool SettingsRowOpensWith(CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session, &cipher);
  if (!row.MoveFirst()) return false;
  // The decrypted values are dropped; only whether a decryption throws matters. Database
  // exceptions are not caught, so a row that cannot be read is not mistaken for a wrong key.
  try {
    // Under other keys each of these fails its padding check but for a chance of about one
    // in 255 cubed.
    cipher.DecryptValue<int32_t>(row.Field5.value);
    cipher.DecryptValue<int32_t>(row.Field6.value);
    cipher.DecryptValue<int32_t>(row.Field13.value);
    cipher.DecryptValue<double>(row.Field15.value);
  } catch (const QEB::ExceptionCrypto&) {
    return false;
  }
  return true;
}

void UpdateSettingsRow(CManagerTRV_Data_Accessor& record) {
  // There is no WHERE clause: the statement changes every row and relies on the table holding just
  // one.
  CString sql(u"UPDATE USysTable1 SET ");
  bool written = false;
  AppendSetClauses(sql, record,
                   {u"Field3", u"Field4", u"Field5", u"Field6", u"Field9", u"Field13", u"Field14", u"Field15",
                    u"Field16", u"Field17", u"Field19", u"Field20", u"Field21", u"Field22"},
                   written);
  record.Open(sql.GetString(), false);
}

HRESULT OpenObjectDatabase(const CString& databasePath, CDataSourceWrapper& dataSource, CSessionWrapper& session,
                           CFieldCipher& cipher, CEventLogWriter& writer, const CSid& user) {
  const HRESULT opened = dataSource.Open(databasePath);
  if (FAILED(opened)) {
    // Forced: the switch that would register the writer lies in the database that failed.
    writer.Report(EventLogEntry(u"Невозможно подключится к базе данных", kEventError, true, user));
    return opened;
  }
  // The record set below reads through this session, so it must be opened first.
  dataSource.OpenSession(session);
  OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session, &cipher);
  // A database that has its schema but no settings row yet is accepted: the writer's registration
  // stays as it was and the call succeeds.
  if (row.MoveFirst()) {
    if (cipher.DecryptValue<int32_t>(row.Field4.value) == 1) {
      writer.Register();
    } else {
      writer.Deregister();
    }
  }
  return S_OK;
}
