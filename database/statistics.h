// The statistics tables: the URL log (USysTable12) with the categories of each visit
// (USysTable18), the search-terms log (USysTable13), the unblock requests (USysTable24), the
// daily traffic totals (USysTable26) and the daily traffic per user (USysTable27), and the
// category names in the settings row's language.
//
// The log tables hold plain values; their readers and writers are plain accessors. The
// unblock requests and the category names are cipher texts. The URL log's Field9 is a Unix
// time in seconds (read as a 64-bit integer by the full reader, as R8 by the short one); the
// terms log's Field7 and the traffic tables' hours are DATEs. Traffic volumes are unsigned
// 32-bit values held in 64-bit columns, so that sums never wrap.
#pragma once

#include "platform/cstring.h"
#include "support/record_set.h"

// Plain texts are stored with at most these many characters (the writers cut them).
inline constexpr int kMaxLogUrlUserChars = 511;      // USysTable12.Field2
inline constexpr int kMaxLogTermsUserChars = 255;    // USysTable13.Field2
inline constexpr int kMaxTrafficUserChars = 255;     // USysTable27.Field2
inline constexpr int kMaxUnblockAddressChars = 512;  // USysTable24.Field2, before encryption
inline constexpr int kMaxUnblockAccountChars = 100;  // USysTable24.Field3, before encryption

class CLogUrlAccessor : public CKRDViewAccessor<CLogUrlAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12 FROM USysTable12"
      u" ORDER BY Field9 DESC";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<1024> Field2;  // user name
  QEB::OLEDB::WStrColumn<1024> Field3;  // domain
  QEB::OLEDB::WStrColumn<1024> Field4;  // page
  QEB::OLEDB::WStrColumn<2048> Field5;  // parameters of the request
  QEB::OLEDB::WStrColumn<512> Field6;   // process
  QEB::OLEDB::I4Column Field7;          // allowed
  QEB::OLEDB::I4Column Field8;          // traffic
  QEB::OLEDB::I8Column Field9;          // time, Unix seconds
  QEB::OLEDB::I4Column Field10;         // sent
  QEB::OLEDB::I4Column Field11;         // search
  QEB::OLEDB::I4Column Field12;         // scheme
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9, Field10, Field11, Field12)
};

// The URL log without user and process; the constructor's text becomes the stored query.
class CShortLogUrlAccessor : public CKRDViewAccessor<CShortLogUrlAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field3,Field4,Field5,Field7,Field9,Field11,Field12 FROM USysTable12 ORDER BY Field9 DESC";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<1024> Field3;
  QEB::OLEDB::WStrColumn<1024> Field4;
  QEB::OLEDB::WStrColumn<2048> Field5;
  QEB::OLEDB::I4Column Field7;
  QEB::OLEDB::R8Column Field9;   // Unix seconds, an integer read as a double
  QEB::OLEDB::I4Column Field11;
  QEB::OLEDB::I2Column Field12;
  COLUMN_MAP(Field1, Field3, Field4, Field5, Field7, Field9, Field11, Field12)
};

// The categories of URL-log rows; Requery with a log row's Field1 gives that row's.
class CLogCatUrlAccessor : public CKRDViewAccessor<CLogCatUrlAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable18";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3 FROM USysTable18 WHERE Field2=?";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::I4Column Field2;  // the URL-log row
  QEB::OLEDB::I4Column Field3;  // a category code of the visit
  COLUMN_MAP(Field1, Field2, Field3)
};

class CLogTermsAccessor : public CKRDViewAccessor<CLogTermsAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9 FROM USysTable13";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<512> Field2;   // user name
  QEB::OLEDB::WStrColumn<1024> Field3;  // the term
  QEB::OLEDB::I4Column Field4;          // hits in the address
  QEB::OLEDB::I4Column Field5;          // hits in the parameters
  QEB::OLEDB::I4Column Field6;          // hits in the body
  QEB::OLEDB::R8Column Field7;          // date and time
  QEB::OLEDB::I4Column Field8;          // sent
  QEB::OLEDB::WStrColumn<4096> Field9;  // page
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9)
};

// The terms-log rows not yet handed on.
inline constexpr const char16_t* kNotSentLogTermsSql =
    u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9 FROM USysTable13 WHERE Field8='0'";

class CLogTrafficAccessor : public CKRDViewAccessor<CLogTrafficAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable26 ORDER BY Field2";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable26 WHERE Field1=?";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::R8Column Field2;  // the hour
  QEB::OLEDB::I8Column Field3;  // incoming
  QEB::OLEDB::I8Column Field4;  // outgoing
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

class CLogTrafficUserAccessor : public CKRDViewAccessor<CLogTrafficUserAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable27 ORDER BY Field3";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable27 WHERE Field1=?";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<512> Field2;  // user name
  QEB::OLEDB::R8Column Field3;         // the hour
  QEB::OLEDB::I8Column Field4;         // incoming
  QEB::OLEDB::I8Column Field5;         // outgoing
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5)

  // Field2 := the first kMaxTrafficUserChars characters of `name`, marked as set.
  void SetUserName(const CString& name);
};

// Unblock requests, newest first; the address and the requesting account are cipher texts.
class CLastBlockedURLAccessor : public CCryptoViewAccessor<CLastBlockedURLAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable24 ORDER BY Field1 DESC";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::StrColumn<1677> Field2;  // the address, encrypted text
  QEB::OLEDB::StrColumn<359> Field3;   // SID text of the requesting account, encrypted text
  COLUMN_MAP(Field1, Field2, Field3)
};

// Every category with its name in the settings row's language; Requery with a policy id gives
// the categories listed for that policy.
class CCategoryStringAccessor : public CCryptoViewAccessor<CCategoryStringAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT USysTable7.Field1,USysTable7.Field2,USysTable32.Field4 FROM USysTable7,USysTable32,USysTable1 WHERE"
      u" (USysTable7.Field3=USysTable32.Field2) AND (USysTable32.Field3=USysTable1.Field6)";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT USysTable7.Field1,USysTable7.Field2,USysTable32.Field4 FROM USysTable7,USysTable32,USysTable1 WHERE"
      u" (USysTable7.Field1 IN (SELECT Field2 FROM USysTable6 WHERE Field1 = ?)) AND"
      u" (USysTable7.Field3=USysTable32.Field2) AND (USysTable32.Field3=USysTable1.Field6)";
  // What a list cursor walks its rows by (support/list_cursor.h): a category once per name text.
  static constexpr const char16_t* kRowKeys = u"USysTable7.Field1,USysTable32.Field1,USysTable1.Field1";

  QEB::OLEDB::I4Column id;                // USysTable7.Field1
  QEB::OLEDB::StrColumn<45> code;         // USysTable7.Field2, encrypted int
  QEB::OLEDB::StrColumn<3316> name;       // USysTable32.Field4, encrypted text
  COLUMN_MAP(id, code, name)
};
