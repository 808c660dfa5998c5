// Small read-only views over the policy tables that the filter service object reads: standby
// times, users, process rules of all users, and the file types, extensions, search terms and
// service ports of a policy, and a user's traffic sums.
//
// The per-policy views (extensions, terms, ports) select what the policy's own list does not
// name: requeried with a policy id that has no list rows, they give the whole catalogue.
#pragma once

#include "support/record_set.h"

// One row per user of USysView1, with the standby settings of that user's policy.
class CPolicyNearStandbyPCAccessor : public CCryptoViewAccessor<CPolicyNearStandbyPCAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT USysTable4.Field20,USysTable4.Field21 FROM USysTable4,USysView1 WHERE USysTable4.Field1=USysView1.Field1";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<42> standbyMode;  // encrypted short (EnumStandbyMode)
  QEB::OLEDB::StrColumn<52> standbyTime;  // encrypted date; its time of day counts
  COLUMN_MAP(standbyMode, standbyTime)
};

class CShortUserAccessor : public CCryptoViewAccessor<CShortUserAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field2 FROM USysTable10";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field2 FROM USysTable10 WHERE Field1=?";

  QEB::OLEDB::StrColumn<359> sid;  // encrypted text
  COLUMN_MAP(sid)
};

// One row per user and process rule of that user's policy; always opened on the text of
// MakeAllProcessesSql, which fills ?ACCESS.
class CAllProcessesAccessor : public CCryptoViewAccessor<CAllProcessesAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT USysView1.Field2,USysTable34.Field3 FROM USysTable34,USysView1 WHERE USysTable34.Field2=USysView1.Field1"
      u" AND USysTable34.Field4='?ACCESS'";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<6593> sid;          // encrypted text
  QEB::OLEDB::StrColumn<6593> processName;  // encrypted text
  COLUMN_MAP(sid, processName)
};

// The file-type rows of a policy that name an existing file type, with its content type.
// Opened with the parameter 0 (no policy); Requery with the policy id.
class CFileTypesAndContentInPolicyAccessor : public CCryptoViewAccessor<CFileTypesAndContentInPolicyAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT T31.Field1,T31.Field2,T31.Field3,T19.Field3 FROM USysTable31 T31,USysTable19 T19 WHERE"
      u" T31.Field2=T19.Field1 AND T31.Field1=?";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column policyId;
  QEB::OLEDB::I4Column fileTypeId;
  QEB::OLEDB::StrColumn<45> block;        // encrypted int: m_blockUnknown
  QEB::OLEDB::StrColumn<45> contentType;  // encrypted int: m_contentType
  COLUMN_MAP(policyId, fileTypeId, block, contentType)
};

// Every extension; Requery with a policy id gives those its rows in USysTable21 do not name.
class CExtensionSmallAccessor : public CCryptoViewAccessor<CExtensionSmallAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field3 FROM USysTable20";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field3 FROM USysTable20 WHERE (USysTable20.Field1 NOT IN (SELECT USysTable21.Field2 FROM"
      u" USysTable21 WHERE USysTable21.Field1=?))";

  QEB::OLEDB::I4Column id;
  QEB::OLEDB::StrColumn<244> extension;  // encrypted text
  COLUMN_MAP(id, extension)
};

// The terms whose category the policy does not list; opened with the parameter 0.
class CTermsNameAccessor : public CCryptoViewAccessor<CTermsNameAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field2 FROM USysTable8 WHERE Field3 NOT IN (SELECT USysTable6.Field2 FROM USysTable6 WHERE"
      u" USysTable6.Field1=?)";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<1677> term;  // encrypted text
  COLUMN_MAP(term)
};

// The service ports that the policy's rows in USysTable23 do not name; opened with the
// parameter 0.
class CServicePortsSmallAccessor : public CCryptoViewAccessor<CServicePortsSmallAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field2 FROM USysTable22 WHERE Field1 NOT IN (SELECT USysTable23.Field2 FROM USysTable23 WHERE"
      u" USysTable23.Field1=?)";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<45> port;  // encrypted int
  COLUMN_MAP(port)
};

// A user's traffic this month, week and day as three aggregates: always one row. The checks
// read the same sums in one pass (below); this form is the reference they are held to.
// The sums are 64-bit, so that a month of heavy traffic is compared whole with a limit; a
// period without rows gives 0.
class CLogSumTrafficUserAccessor : public CKRDViewAccessor<CLogSumTrafficUserAccessor> {
 public:
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;
  // The same with the period starts and the moment as parameters (:MONTH, :WEEK, :DAY, :NOW).
  static const char16_t* const kBoundText;

  QEB::OLEDB::I8Column monthIn;
  QEB::OLEDB::I8Column monthOut;
  QEB::OLEDB::I8Column weekIn;
  QEB::OLEDB::I8Column weekOut;
  QEB::OLEDB::I8Column dayIn;
  QEB::OLEDB::I8Column dayOut;
  COLUMN_MAP(monthIn, monthOut, weekIn, weekOut, dayIn, dayOut)
};

// The same six sums read in one pass over the user's rows, each row read once, and the first
// hour stored after now (`later`, NULL when there is none): until that hour and the next
// change of the database, the sums stay what they are. Opened on MakeTrafficSumsOnceSql.
class CLogSumTrafficUserOnceAccessor : public CLogSumTrafficUserAccessor {
 public:
  // The month starts at or before the week (:EARLY the month, :LATE the week), and the
  // other way round.
  static const char16_t* const kMonthFirstText;
  static const char16_t* const kWeekFirstText;
  static const char16_t* const kDefaultText;
  static const char16_t* const kStoredQuery;

  QEB::OLEDB::R8Column later;
  COLUMN_MAP(monthIn, monthOut, weekIn, weekOut, dayIn, dayOut, later)
};
