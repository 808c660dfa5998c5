// The traffic limits (USysTable28) and time limits (USysTable30) of the policies, and the
// error domains (USysTable36) and error addresses (USysTable37).
//
// As with the URL lists, builders return a statement and runners run theirs through the given
// record set's Open with bind false, on the caller's session and transaction.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/record_set.h"

class CTrafficLimitAccessor : public CCryptoViewAccessor<CTrafficLimitAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable28";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable28 WHERE Field1=?";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::I4Column Field2;       // policy id
  QEB::OLEDB::StrColumn<45> Field3;  // limit type, encrypted int
  QEB::OLEDB::StrColumn<45> Field4;  // incoming limit, encrypted int
  QEB::OLEDB::StrColumn<45> Field5;  // outgoing limit, encrypted int
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5)
};

class CTimeLimitAccessor : public CCryptoViewAccessor<CTimeLimitAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field1,Field2,Field3,Field4 FROM USysTable30 WHERE Field1=?";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::I4Column Field2;       // policy id
  QEB::OLEDB::StrColumn<45> Field3;  // limit type, encrypted int
  QEB::OLEDB::StrColumn<45> Field4;  // limit value, encrypted int
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

class CErrorDomainAccessor : public CKRDViewAccessor<CErrorDomainAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable36 WHERE Field1=?";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<1024> Field2;  // the domain
  QEB::OLEDB::I4Column Field3;          // 0 not yet reported, 1 reported
  COLUMN_MAP(Field1, Field2, Field3)
};

class CErrorIPAccessor : public CKRDViewAccessor<CErrorIPAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2 FROM USysTable37 WHERE Field1=?";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::WStrColumn<1024> Field2;  // an IPv4 address as an unsigned decimal number
  COLUMN_MAP(Field1, Field2)
};

// The texts the administration object reads the error lists with, in row-id order: a reader
// that marks the rows up to the last id it read has read every row below it.
inline constexpr const char16_t* kUnreportedErrorDomainsSql =
    u"SELECT Field1,Field2,Field3 FROM USysTable36 WHERE Field3=0 ORDER BY Field1";
inline constexpr const char16_t* kAllErrorDomainsSql = u"SELECT Field1,Field2,Field3 FROM USysTable36 ORDER BY Field1";
inline constexpr const char16_t* kAllErrorAddressesSql = u"SELECT Field1,Field2 FROM USysTable37 ORDER BY Field1";

// The limit of one type of a policy; read with CTrafficLimitAccessor.
CString SelectTrafficLimit(int32_t policyId, int32_t limitType, CFieldCipher& cipher);

void DeletePolicyTrafficLimits(QEB::OLEDB::IOLEDBRecordSet<CTrafficLimitAccessor>& set, int32_t policyId);
// Inserts the record's Field2 to Field5 as they stand.
void InsertTrafficLimit(QEB::OLEDB::IOLEDBRecordSet<CTrafficLimitAccessor>& set);
void DeletePolicyTimeLimits(QEB::OLEDB::IOLEDBRecordSet<CTimeLimitAccessor>& set, int32_t policyId);
// Inserts the record's Field2 to Field4 as they stand.
void InsertTimeLimit(QEB::OLEDB::IOLEDBRecordSet<CTimeLimitAccessor>& set);

// Adds the record's Field2 as a new, unreported error domain unless that domain is listed
// already (whose reported flag then stays). The check and the insert run in one transaction
// of the set's session, so that a domain is never listed twice.
void InsertErrorDomainIfAbsent(QEB::OLEDB::IOLEDBRecordSet<CErrorDomainAccessor>& set);
