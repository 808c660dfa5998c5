// Policy rows (USysTable4) and the default-policy row (USysTable9). At the COM interfaces a
// policy is its GUID; in the database its row id (Field1). Rows are found by comparing
// Field18 with the cipher text of the GUID's registry text ("{...}", upper case), never by
// decrypting rows.
//
// Every function runs on its caller's session and lets ExceptionDB and ExceptionCrypto pass.
// Writing pattern: SetStatus(DBSTATUS_S_IGNORE) on an OLEDBCryptoRecordTable<CPolicyAccessor>,
// then the typed setters (the plain id columns are set directly), then InsertPolicyRow (every
// column) or UpdatePolicyRow (only the set columns).
#pragma once

#include <cstdint>

#include "database/policy_of_user.h"
#include "platform/guid.h"
#include "platform/ole_date.h"
#include "support/record_set.h"

inline constexpr int kMaxBlockPageTextChars = 2047;
inline constexpr int kMaxUrlRedirectChars = 511;
inline constexpr int kMaxPolicyGuidChars = 49;
// The name and description of a policy copied from a base policy.
inline constexpr const char16_t* kCopiedPolicyText = u"[indefinite]";

#define POLICY_COLUMNS                                                                                         \
  u"Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12,Field13,Field14,Field15," \
  u"Field16,Field17,Field18,Field19,Field20,Field21,Field22"

class CPolicyAccessor : public CCryptoViewAccessor<CPolicyAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT " POLICY_COLUMNS u" FROM USysTable4";
  static constexpr const char16_t* kStoredQuery = u"SELECT " POLICY_COLUMNS u" FROM USysTable4 WHERE Field1=?";
  // What a list cursor walks its rows by (support/list_cursor.h).
  static constexpr const char16_t* kRowKeys = u"Field1";

  QEB::OLEDB::I4Column Field1;          // policy id
  QEB::OLEDB::I4Column Field2;          // action for listed or categorised addresses (IdActionKnown)
  QEB::OLEDB::I4Column Field3;          // action for addresses without categories (IdActionUnknown)
  QEB::OLEDB::I4Column Field4;          // string id of the name
  QEB::OLEDB::I4Column Field5;          // string id of the description
  QEB::OLEDB::StrColumn<45> Field6;     // DenyBanner
  QEB::OLEDB::StrColumn<45> Field7;     // AllowCookies
  QEB::OLEDB::StrColumn<45> Field8;     // Standard
  QEB::OLEDB::I4Column Field9;          // action for addresses neither cached nor listed (IdActionIndefinite)
  QEB::OLEDB::StrColumn<45> Field10;    // ViewHtmlInfo
  QEB::OLEDB::StrColumn<45> Field11;    // PostQuery
  QEB::OLEDB::StrColumn<45> Field12;    // ProcessingURL
  QEB::OLEDB::StrColumn<45> Field13;    // DynamicFiltration
  QEB::OLEDB::StrColumn<45> Field14;    // ContentFiltering
  QEB::OLEDB::StrColumn<6593> Field15;  // TextOnBlockPage
  QEB::OLEDB::StrColumn<1677> Field16;  // UrlRedirect
  QEB::OLEDB::StrColumn<45> Field17;    // StealthMode
  QEB::OLEDB::StrColumn<199> Field18;   // the policy's GUID text
  QEB::OLEDB::StrColumn<199> Field19;   // the base policy's GUID text (the null GUID's for none)
  QEB::OLEDB::StrColumn<42> Field20;    // StandbyMode (EnumStandbyMode), 2 bytes
  QEB::OLEDB::StrColumn<52> Field21;    // StandbyTime, DATE (its time of day counts)
  QEB::OLEDB::StrColumn<45> Field22;    // SafeSearchRedirect
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9, Field10, Field11, Field12,
             Field13, Field14, Field15, Field16, Field17, Field18, Field19, Field20, Field21, Field22)
};
#undef POLICY_COLUMNS

// One column of one policy. The read-only set is constructed with the text naming the
// column ("SELECT Field11 FROM USysTable4 WHERE Field1=?") and Requery'd with the policy id.
#define ONE_POLICY_COLUMN_ACCESSOR(Name, Column, DefaultText)          \
  class Name : public CCryptoViewAccessor<Name> {                     \
   public:                                                            \
    static constexpr const char16_t* kDefaultText = DefaultText;      \
    static constexpr const char16_t* kStoredQuery = DefaultText;      \
    Column value;                                                     \
    COLUMN_MAP(value)                                                 \
  };
ONE_POLICY_COLUMN_ACCESSOR(CPolicyBOOLAccessor, QEB::OLEDB::StrColumn<45>, u"SELECT Field10 FROM USysTable4 WHERE Field1=?")
ONE_POLICY_COLUMN_ACCESSOR(CPolicyLongAccessor, QEB::OLEDB::StrColumn<45>, u"SELECT Field13 FROM USysTable4 WHERE Field1=?")
ONE_POLICY_COLUMN_ACCESSOR(CPolicyTextAccessor, QEB::OLEDB::StrColumn<6593>, u"SELECT Field15 FROM USysTable4 WHERE Field1=?")
ONE_POLICY_COLUMN_ACCESSOR(CPolicyShortAccessor, QEB::OLEDB::StrColumn<42>, u"SELECT Field20 FROM USysTable4 WHERE Field1=?")
ONE_POLICY_COLUMN_ACCESSOR(CPolicyDateTimeAccessor, QEB::OLEDB::StrColumn<52>, u"SELECT Field21 FROM USysTable4 WHERE Field1=?")
ONE_POLICY_COLUMN_ACCESSOR(CPolicyGUIDAccessor, QEB::OLEDB::StrColumn<199>, u"SELECT Field18 FROM USysTable4 WHERE Field1=?")
#undef ONE_POLICY_COLUMN_ACCESSOR

// The default policy's GUID, for CPolicyGUIDAccessor.
inline constexpr const char16_t* kDefaultPolicyGuidQuery =
    u"SELECT USysTable4.Field18 FROM USysTable4,USysTable9 WHERE USysTable4.Field1=USysTable9.Field1";

// One policy id from a statement that yields one (SelectPolicyIdByGuid's, or one that ends in
// "IN " + kPolicyOfUserSubquery); its default text is never opened alone.
class CPolicyIDAccessor : public CKRDViewAccessor<CPolicyIDAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = kPolicyOfUserSubquery;
  static constexpr const char16_t* kStoredQuery = kPolicyOfUserSubquery;

  QEB::OLEDB::I4Column Field1;
  COLUMN_MAP(Field1)
};

// The default-policy row: its writers open a record table on the default text, move to the
// row and Update it, or Insert one when there is none.
class CDefaultPolicyAccessor : public CCryptoViewAccessor<CDefaultPolicyAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1 FROM USysTable9";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1 FROM USysTable9 WHERE Field1 = ?";

  QEB::OLEDB::I4Column Field1;  // plain, although the accessor is an encrypting one
  COLUMN_MAP(Field1)
};

// Every column of the policy whose Field18 is the GUID's.
void SelectPolicyByGuid(CString& out, const GUID& guid, CFieldCipher& cipher);
// The id of that policy, for CPolicyIDAccessor.
void SelectPolicyIdByGuid(CString& out, const GUID& guid, CFieldCipher& cipher);
// The id of the policy with the GUID; 0 when none has it (ids start at 1).
int32_t GetPolicyIdByGuid(const GUID& guid, CSessionWrapper& session, CFieldCipher& cipher);

// Inserts a copy of the base policy under the new GUID, in one transaction of the session
// (nested into the caller's): a new name and description "[indefinite]" under two new string
// ids, the standard flag 0, the base's GUID as Field19, every other column as the base has
// it. Without a base policy nothing is added and ExceptionDB(DB_E_NOTFOUND) is thrown; a
// failure rolls the whole copy back (and the caller's transaction with it). The new id is
// the table's largest, read by the caller within its transaction.
void CopyPolicyFromBase(OLEDBCryptoRecordTable<CPolicyAccessor>& record, const GUID& newGuid, const GUID& baseGuid,
                        CSessionWrapper& session);

// Makes `policyId` the default policy: the one row of USysTable9 is updated, or inserted
// when there is none.
void StoreDefaultPolicy(int32_t policyId, CSessionWrapper& session, CFieldCipher& cipher);

// Inserts Field2 to Field22 of the record, whatever their status; the database gives Field1.
void InsertPolicyRow(CPolicyAccessor& record);
// Writes the record's set columns into the policy's row (Field1 never); a record with none
// set is rejected by the database.
void UpdatePolicyRow(CPolicyAccessor& record, int32_t policyId);

// The typed setters: the value in the column's stored form, status OK.
void SetPolicyGuid(CPolicyAccessor& record, const GUID& guid);
void SetPolicyBaseGuid(CPolicyAccessor& record, const GUID& guid);
void SetPolicyDenyBanner(CPolicyAccessor& record, int32_t value);
void SetPolicyAllowCookies(CPolicyAccessor& record, int32_t value);
void SetPolicyStandard(CPolicyAccessor& record, int32_t value);
void SetPolicyViewHtmlInfo(CPolicyAccessor& record, int32_t value);
void SetPolicyPostQuery(CPolicyAccessor& record, int32_t value);
void SetPolicyProcessingURL(CPolicyAccessor& record, int32_t value);
void SetPolicyDynamicFiltration(CPolicyAccessor& record, int32_t value);
void SetPolicyContentFiltering(CPolicyAccessor& record, int32_t value);
// Cut to kMaxBlockPageTextChars.
void SetPolicyTextOnBlockPage(CPolicyAccessor& record, const CString& text);
// Cut to kMaxUrlRedirectChars.
void SetPolicyUrlRedirect(CPolicyAccessor& record, const CString& text);
void SetPolicyStealthMode(CPolicyAccessor& record, int32_t value);
void SetPolicyStandbyMode(CPolicyAccessor& record, int16_t mode);
void SetPolicyStandbyTime(CPolicyAccessor& record, DATE time);
void SetPolicySafeSearchRedirect(CPolicyAccessor& record, int32_t value);
