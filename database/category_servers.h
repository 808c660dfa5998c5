// The servers of the category service (USysTable14), in their fixed order (Field4). The
// settings row names the current one by its Field1 (USysTable1.Field9).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "support/record_set.h"

// Addresses are stored with at most this many characters.
inline constexpr int kMaxServerAddressChars = 511;

class CServerGmbAccessor : public CKRDViewAccessor<CServerGmbAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1, Field2, Field3, Field4 FROM USysTable14 ORDER BY Field4";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1, Field2, Field3, Field4 FROM USysTable14 WHERE Field1 = ?";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<1024> Field2;  // address
  QEB::OLEDB::I4Column Field3;          // port
  QEB::OLEDB::I4Column Field4;          // position in the server order
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

// Inserts a server row from the record's Field2, Field3 and Field4; the address is bound.
void InsertGmbServer(QEB::OLEDB::IOLEDBRecordSet<CServerGmbAccessor>& set);
CString GetGmbServerAddress(const CServerGmbAccessor& record);
// Field2 := the first kMaxServerAddressChars characters of `address`, marked as set.
void SetGmbServerAddress(CServerGmbAccessor& record, const CString& address);

// One server of the list.
struct CategoryServerRow {
  int32_t id;
  CString address;
  int32_t port;
  int32_t order;
};
// The whole list in its order; rows of one place in the order they were added. Throws
// ExceptionDB.
std::vector<CategoryServerRow> ReadCategoryServers(CSessionWrapper& session);
