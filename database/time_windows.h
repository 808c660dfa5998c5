// Weekly time windows: the work times of each policy (USysTable2) and the one list of filter
// times of the installation (USysTable25). A window is a day (0 Monday to 6 Sunday) and two
// times of day in seconds (0 to 86400), each an encrypted int. The two tables keep the three
// in different columns: USysTable2 day, start, end in Field3, Field4, Field5; USysTable25 in
// Field2, Field3, Field4.
//
// The running helpers execute their statement through the record's Open on the caller's
// session (and transaction); the INSERT helpers write every listed column whatever its
// status. Failures throw ExceptionDB or ExceptionCrypto.
#pragma once

#include <cstdint>

#include "support/record_set.h"

// The work times of a policy, selected in the order policy, start, end, day.
class CWorkTimesAccessor : public CCryptoViewAccessor<CWorkTimesAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field2,Field4,Field5,Field3 FROM USysTable2";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field2,Field4,Field5,Field3 FROM USysTable2 WHERE Field2=?";

  QEB::OLEDB::I4Column Field2;       // policy id
  QEB::OLEDB::StrColumn<45> Field4;  // start (m_timeFrom)
  QEB::OLEDB::StrColumn<45> Field5;  // end (m_timeTo)
  QEB::OLEDB::StrColumn<45> Field3;  // day of the week (m_dayOfWeek)
  COLUMN_MAP(Field2, Field4, Field5, Field3)
};

class CFilterTimesAccessor : public CCryptoViewAccessor<CFilterTimesAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable25";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;       // row id
  QEB::OLEDB::StrColumn<45> Field2;  // day of the week (m_dayOfWeek)
  QEB::OLEDB::StrColumn<45> Field3;  // start (m_timeFrom)
  QEB::OLEDB::StrColumn<45> Field4;  // end (m_timeTo)
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

void DeletePolicyWorkTimes(CWorkTimesAccessor& record, int32_t policyId);
// Inserts the record's policy id, start, end and day.
void InsertWorkTime(CWorkTimesAccessor& record);
// Every column of the record := the window of the policy (the times encrypted), status OK.
CWorkTimesAccessor& SetWorkTimeValues(CWorkTimesAccessor& record, int32_t policyId, int32_t start, int32_t end,
                                      int32_t day);

// Inserts the record's day, start and end.
void InsertFilterTime(CFilterTimesAccessor& record);
