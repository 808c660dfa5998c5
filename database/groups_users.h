// User groups (USysTable3), the Windows accounts placed in them (USysTable10), the four
// actions a policy applies to an address (USysTable5), the category catalogue (USysTable7),
// the categories listed for a policy (USysTable6) and the search terms of each category
// (USysTable8).
//
// The running helpers execute their statement through the record's Open on the caller's
// session (and transaction); the INSERT helpers write every listed column whatever its
// status. A new row's id is read back with "SELECT MAX(Field1) FROM USysTable3" (or 10) within
// the caller's transaction. Failures throw ExceptionDB or ExceptionCrypto.
#pragma once

#include <cstdint>

#include "database/field_setters.h"
#include "support/record_set.h"

// The longest group name kept; longer names are cut to it.
inline constexpr int kMaxGroupNameChars = 1023;
// The longest search term kept; longer terms are cut to it, and looked up cut.
inline constexpr int kMaxTermChars = 511;

class CGroupAccessor : public CCryptoViewAccessor<CGroupAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable3";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3 FROM USysTable3 WHERE Field1=?";
  // What a list cursor walks its rows by (support/list_cursor.h).
  static constexpr const char16_t* kRowKeys = u"Field1";

  QEB::OLEDB::I4Column Field1;         // group id
  QEB::OLEDB::I4Column Field2;         // the group's policy
  QEB::OLEDB::StrColumn<3316> Field3;  // name, encrypted
  COLUMN_MAP(Field1, Field2, Field3)
};

// At most one row per SID: the administration object checks (SelectUserBySid) first.
class CUserAccessor : public CCryptoViewAccessor<CUserAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable10";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable10 WHERE Field1=?";
  static constexpr const char16_t* kRowKeys = u"Field1";

  QEB::OLEDB::I4Column Field1;        // user id
  QEB::OLEDB::StrColumn<359> Field2;  // the account's SID text, encrypted
  QEB::OLEDB::I4Column Field3;        // group id
  QEB::OLEDB::StrColumn<858> Field4;  // account name, encrypted
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

class CActionAccessor : public CCryptoViewAccessor<CActionAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable5";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;         // action id
  QEB::OLEDB::StrColumn<45> Field2;    // allow flag
  QEB::OLEDB::StrColumn<45> Field3;    // log flag
  QEB::OLEDB::StrColumn<3316> Field4;  // English text
  QEB::OLEDB::StrColumn<3316> Field5;  // Russian text
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5)
};

// The catalogue; Requery with a policy id gives the categories listed for it.
class CCategoryAccessor : public CCryptoViewAccessor<CCategoryAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable7";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3 FROM USysTable7 WHERE Field1 IN (SELECT Field2 FROM USysTable6 WHERE Field1 = ?)";

  QEB::OLEDB::I4Column Field1;       // category id
  QEB::OLEDB::StrColumn<45> Field2;  // the category's code at the category service
  QEB::OLEDB::I4Column Field3;       // string id of the name
  COLUMN_MAP(Field1, Field2, Field3)
};

class CPolicyCategoryAccessor : public CKRDViewAccessor<CPolicyCategoryAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2 FROM USysTable6";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::I4Column Field1;  // policy id
  QEB::OLEDB::I4Column Field2;  // category id
  COLUMN_MAP(Field1, Field2)
};

// Requery with a category id gives its terms.
class CTermsAccessor : public CCryptoViewAccessor<CTermsAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable8";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3 FROM USysTable8 WHERE Field3 = ?";

  QEB::OLEDB::I4Column Field1;          // term id
  QEB::OLEDB::StrColumn<1677> Field2;   // the term, encrypted
  QEB::OLEDB::I4Column Field3;          // category id
  COLUMN_MAP(Field1, Field2, Field3)
};

// Field3 := the name cut to kMaxGroupNameChars, encrypted; status OK.
void SetGroupName(CGroupAccessor& record, const CString& name);
// Writes the set columns among Field2 and Field3 into the group's row; with neither set the
// database rejects the statement.
void UpdateGroupRow(CGroupAccessor& record, int32_t groupId);

// The user row of a SID (compared as cipher texts).
void SelectUserBySid(CString& out, const CString& sid, CFieldCipher& cipher);
void SelectUsersOfGroup(CString& out, int32_t groupId);
// Field2 := the SID, Field4 := the account name, encrypted, status OK. Callers cut them to
// their own limits first; a text longer than the column holds (MaxEncryptedTextChars of 359
// and 858) is refused with ExceptionDB(E_INVALIDARG) rather than stored empty.
void SetUserSid(CUserAccessor& record, const CString& sid);
void SetUserName(CUserAccessor& record, const CString& name);
// Inserts Field2, Field3 and Field4.
void InsertUser(CUserAccessor& record);

int32_t CountActions(CSessionWrapper& session);
// Inserts Field2 to Field5.
void InsertAction(CActionAccessor& record);
// The allow flag is SetEncryptedIntField2 (field_setters.h); the log flag:
void SetActionLogFlag(CActionAccessor& record, int32_t value);

void DeletePolicyCategories(CPolicyCategoryAccessor& record, int32_t policyId);
// Unlinks the catalogue category of the code from every policy.
void DeleteCategoryLinksByCode(CPolicyCategoryAccessor& record, int32_t code, CFieldCipher& cipher);

// Inserts a category: the cipher text of its code and the string id of its name.
void InsertCategory(CCategoryAccessor& record, int32_t code, int32_t nameStringId);
// Deletes the category of the id with what is its alone: its search terms and its links to
// cached hosts. Its links to policies go by DeleteCategoryLinksByCode; its name string stays.
void DeleteCategory(CCategoryAccessor& record, int32_t categoryId);

// A term as it is stored and looked up: cut to kMaxTermChars, never inside a surrogate pair.
CString StoredTermText(const CString& term);
// Adds a term (cut as StoredTermText cuts it) to a category.
void InsertTerm(QEB::OLEDB::IOLEDBRecordSet<CTermsAccessor>& rows, const CString& term, int32_t categoryId);
// Whether the category holds the term (cut as stored).
bool CategoryHasTerm(CSessionWrapper& session, CFieldCipher& cipher, int32_t categoryId, const CString& term);
