// The settings row: the one row of USysTable1 (language of the database texts, event-log
// switch, filter status and its pause, current category server, proxies, identification
// mode), and the module ids of USysTable11 that the module login accepts besides its own.
//
// Readers take the first row. Writers: the database initialisation fills and inserts the row
// once (FillDefaultSettingsRow, InsertSettingsRow); the settings methods load it through an
// updatable CManagerTRV_Data_Accessor set, SetStatus(DBSTATUS_S_IGNORE), set their columns and
// call UpdateSettingsRow, which writes only the set columns. Field9 (the server row id) is
// written through the record set's Update instead. Failures throw ExceptionDB or
// ExceptionCrypto; nothing is caught here.
#pragma once

#include <cstdint>

#include "platform/sid.h"
#include "support/event_log_writer.h"
#include "support/record_set.h"

// The component version of a new database's settings row.
inline constexpr int32_t kSettingsComponentVersion = 0x02000000;
// The longest proxy address the row keeps; longer ones are cut.
inline constexpr int kMaxProxyAddressChars = 511;

// The whole row, for the initialisation.
class CManagerTRVAccessor : public CCryptoViewAccessor<CManagerTRVAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field9,Field13,Field14,Field15,Field16,Field17,Field19,"
      u"Field20,Field21,Field22 FROM USysTable1";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::StrColumn<199> Field2;   // product GUID text
  QEB::OLEDB::StrColumn<679> Field3;   // port list: up to 100 4-byte ints as one value
  QEB::OLEDB::StrColumn<45> Field4;    // event-log switch (DebugLog)
  QEB::OLEDB::StrColumn<45> Field5;    // component version
  QEB::OLEDB::StrColumn<45> Field6;    // language code (Locality): 1 Russian, 2 English
  QEB::OLEDB::I4Column Field9;         // current category server row (USysTable14.Field1)
  QEB::OLEDB::StrColumn<45> Field13;   // filter status (StatusFilter)
  QEB::OLEDB::StrColumn<52> Field14;   // pause period in minutes, double
  QEB::OLEDB::StrColumn<52> Field15;   // local time of the last status change, DATE
  QEB::OLEDB::StrColumn<45> Field16;   // safe-search flag of the initialisation, 1 byte
  QEB::OLEDB::StrColumn<42> Field17;   // identification mode (UserIdentificationModes), 2 bytes
  QEB::OLEDB::StrColumn<1677> Field19; // HTTP proxy address
  QEB::OLEDB::StrColumn<45> Field20;   // HTTP proxy port
  QEB::OLEDB::StrColumn<1677> Field21; // HTTPS proxy address
  QEB::OLEDB::StrColumn<45> Field22;   // HTTPS proxy port
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6, Field9, Field13, Field14, Field15, Field16, Field17,
             Field19, Field20, Field21, Field22)
};

// The columns the objects read and change.
class CManagerTRV_Data_Accessor : public CCryptoViewAccessor<CManagerTRV_Data_Accessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field3,Field4,Field5,Field6,Field9,Field13,Field14,Field15,Field16,Field17,Field19,Field20,Field21,"
      u"Field22 FROM USysTable1";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::StrColumn<679> Field3;
  QEB::OLEDB::StrColumn<45> Field4;
  QEB::OLEDB::StrColumn<45> Field5;
  QEB::OLEDB::StrColumn<45> Field6;
  QEB::OLEDB::I4Column Field9;
  QEB::OLEDB::StrColumn<45> Field13;
  QEB::OLEDB::StrColumn<52> Field14;
  QEB::OLEDB::StrColumn<52> Field15;
  QEB::OLEDB::StrColumn<45> Field16;
  QEB::OLEDB::StrColumn<42> Field17;
  QEB::OLEDB::StrColumn<1677> Field19;
  QEB::OLEDB::StrColumn<45> Field20;
  QEB::OLEDB::StrColumn<1677> Field21;
  QEB::OLEDB::StrColumn<45> Field22;
  COLUMN_MAP(Field3, Field4, Field5, Field6, Field9, Field13, Field14, Field15, Field16, Field17, Field19, Field20,
             Field21, Field22)

  // The proxy address (cut to kMaxProxyAddressChars; empty stays empty) and its port.
  void SetHttpProxy(const CString& address, int32_t port);
  void SetHttpsProxy(const CString& address, int32_t port);
};

// One encrypted 4-byte column of the row: "SELECT Field6 FROM USysTable1" (the language) by
// default, or the text given to the record set ("SELECT Field13 FROM USysTable1", the filter
// status). T is the type its reader wants the value in.
template <typename T>
class CManagerTRVLongAccessor : public CCryptoViewAccessor<CManagerTRVLongAccessor<T>> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field6 FROM USysTable1";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<45> value;
  COLUMN_MAP(value)

  // The 4-byte value decrypted with the record set's cipher; 0 for an empty column.
  T Decrypted() { return static_cast<T>(this->cipher->template DecryptValueOrZero<int32_t>(value.value)); }
};

// The module ids of USysTable11: each row's text is compared with the caller's id exactly.
class CAuthorizeAccessor : public CCryptoViewAccessor<CAuthorizeAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1 FROM USysTable11";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::StrColumn<154> Field1;
  COLUMN_MAP(Field1)
};

// Fills every column but Field1 with a new database's value, each with status OK: empty
// product GUID and proxies, the port list of one 0, logging off, the version, `locality`,
// `serverId`, `statusFilter`, pause 0.0, the current local time, the safe-search flag as one
// byte, `identificationMode`, proxy ports 0.
OLEDBCryptoRecordTable<CManagerTRVAccessor>& FillDefaultSettingsRow(OLEDBCryptoRecordTable<CManagerTRVAccessor>& record,
                                                                    int32_t serverId, int32_t statusFilter,
                                                                    int32_t locality, uint8_t safeSearch,
                                                                    int16_t identificationMode);

// Inserts the row from the record, every column whatever its status.
void InsertSettingsRow(CManagerTRVAccessor& record);

// True when the settings row exists and its encrypted values (version, language, filter
// status, time of the last status change) decrypt under `cipher`: the cipher is keyed as the
// database's rows were written. Throws ExceptionDB when the row cannot be read.
bool SettingsRowOpensWith(CSessionWrapper& session, CFieldCipher& cipher);

// Writes the record's set columns into the row; a record with none set is rejected by the
// database.
void UpdateSettingsRow(CManagerTRV_Data_Accessor& record);

// What the free-threaded objects do first at construction, with their keyed cipher: opens the
// data source at `databasePath` (when it does not open: a forced error entry "Невозможно
// подключится к базе данных" of `user`, and the open's HRESULT), the object's session, and
// registers `writer` when the settings row's event-log switch is 1, deregisters it for any
// other value, leaves it without a row. Throws ExceptionDB or ExceptionCrypto after the open.
HRESULT OpenObjectDatabase(const CString& databasePath, CDataSourceWrapper& dataSource, CSessionWrapper& session,
                           CFieldCipher& cipher, CEventLogWriter& writer, const CSid& user);
