// Three small catalogues and their links to the policies: file types (USysTable19) with their
// file-name extensions (USysTable20), service ports (USysTable22), and the per-policy rows
// naming file types (USysTable31), extensions (USysTable21) and ports (USysTable23). Names and
// descriptions are string ids of USysTable32.
//
// The running helpers execute their statement through the record's Open on the caller's
// session (and transaction); the INSERT helpers write every listed column whatever its
// status. Deletes cascade only where the name says so (WithLinks, WithExtensions). A new file type's id is read back with "SELECT MAX(Field1)
// FROM USysTable19" within the caller's transaction. Failures throw ExceptionDB or
// ExceptionCrypto.
#pragma once

#include <cstdint>

#include "database/field_setters.h"
#include "support/record_set.h"

// The longest extension kept; longer ones are cut to it.
inline constexpr int kMaxExtensionChars = 64;

class CFileTypesAccessor : public CCryptoViewAccessor<CFileTypesAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable19";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3 FROM USysTable19 WHERE Field1=?";

  QEB::OLEDB::I4Column Field1;       // file type id
  QEB::OLEDB::I4Column Field2;       // string id of the name
  QEB::OLEDB::StrColumn<45> Field3;  // content type, encrypted int
  COLUMN_MAP(Field1, Field2, Field3)
};

// A file type named by a policy, with its block flag; opened on SelectPolicyFileType's text.
class CFileTypesInPolicyAccessor : public CCryptoViewAccessor<CFileTypesInPolicyAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable31";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;       // policy id
  QEB::OLEDB::I4Column Field2;       // file type id
  QEB::OLEDB::StrColumn<45> Field3;  // block flag, encrypted int
  COLUMN_MAP(Field1, Field2, Field3)
};

// Every file type with its name in the settings language (read only).
class CFileTypesStringAccessor : public CCryptoViewAccessor<CFileTypesStringAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT USysTable19.Field1,USysTable32.Field4,USysTable19.Field3 FROM USysTable19,USysTable32,USysTable1 WHERE"
      u" (USysTable19.Field2=USysTable32.Field2) AND (USysTable32.Field3=USysTable1.Field6)";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT USysTable19.Field1,USysTable32.Field4,USysTable19.Field3 FROM USysTable19,USysTable32,USysTable1 WHERE"
      u" (USysTable19.Field1=?) AND (USysTable19.Field2=USysTable32.Field2) AND (USysTable32.Field3=USysTable1.Field6)";
  // What a list cursor walks its rows by (support/list_cursor.h): a file type once per name text.
  static constexpr const char16_t* kRowKeys = u"USysTable19.Field1,USysTable32.Field1,USysTable1.Field1";

  QEB::OLEDB::I4Column Field1;         // USysTable19.Field1
  QEB::OLEDB::StrColumn<3316> Field4;  // USysTable32.Field4, the name
  QEB::OLEDB::StrColumn<45> Field3;    // USysTable19.Field3, the content type
  COLUMN_MAP(Field1, Field4, Field3)
};

// Requery with a file type id gives its extensions.
class CExtensionAccessor : public CCryptoViewAccessor<CExtensionAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable20";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable20 WHERE (Field2=?)";
  static constexpr const char16_t* kRowKeys = u"Field1";

  QEB::OLEDB::I4Column Field1;        // extension id
  QEB::OLEDB::I4Column Field2;        // file type id
  QEB::OLEDB::StrColumn<244> Field3;  // the extension, encrypted text
  QEB::OLEDB::I4Column Field4;        // string id of the description
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

class CPolicyExtensionAccessor : public CKRDViewAccessor<CPolicyExtensionAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2 FROM USysTable21";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::I4Column Field1;  // policy id
  QEB::OLEDB::I4Column Field2;  // extension id
  COLUMN_MAP(Field1, Field2)
};

// Requery with a policy id gives the ports listed for it.
class CServicePortsAccessor : public CCryptoViewAccessor<CServicePortsAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable22";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3,Field4 FROM USysTable22 WHERE Field1 IN (SELECT Field2 FROM USysTable23 WHERE"
      u" Field1=?)";
  static constexpr const char16_t* kRowKeys = u"Field1";

  QEB::OLEDB::I4Column Field1;       // port row id
  QEB::OLEDB::StrColumn<45> Field2;  // port number, encrypted int
  QEB::OLEDB::I4Column Field3;       // string id of the name
  QEB::OLEDB::I4Column Field4;       // string id of the description
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

class CPolicyPortsAccessor : public CKRDViewAccessor<CPolicyPortsAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2 FROM USysTable23";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::I4Column Field1;  // policy id
  QEB::OLEDB::I4Column Field2;  // port row id
  COLUMN_MAP(Field1, Field2)
};

// Inserts Field2 and Field3 (the content type: SetEncryptedIntField3, field_setters.h).
void InsertFileType(CFileTypesAccessor& record);
// Only the file type's row goes: its extensions, policy rows and name stay.
void DeleteFileType(CFileTypesAccessor& record, int32_t fileTypeId);

// Inserts Field2, Field3 and Field4.
void InsertExtension(CExtensionAccessor& record);
// The extension as it is stored: cut to kMaxExtensionChars.
CString StoredExtensionText(const CString& text);
// Field3 := StoredExtensionText, encrypted with its terminator; the empty text gives the
// empty value. Status OK.
void SetExtensionText(CExtensionAccessor& record, const CString& text);
// Only the extension's row goes: the policies' links to it stay.
void DeleteExtension(CExtensionAccessor& record, int32_t extensionId);

// The extension with what hangs on it: the policies' links to it (USysTable21) and the
// strings of its description.
void DeleteExtensionWithLinks(CSessionWrapper& session, int32_t extensionId);
// The file type with what hangs on it: its extensions (as DeleteExtensionWithLinks), the
// policies' rows of it (USysTable31) and the strings of its name. Both run on the caller's
// session, inside the caller's transaction.
void DeleteFileTypeWithExtensions(CSessionWrapper& session, int32_t fileTypeId);

// The policy's row of the file type, for CFileTypesInPolicyAccessor.
void SelectPolicyFileType(CString& out, int32_t policyId, int32_t fileTypeId);
void DeletePolicyExtensions(CPolicyExtensionAccessor& record, int32_t policyId);
void DeletePolicyPorts(CPolicyPortsAccessor& record, int32_t policyId);

// Inserts Field2 (the port number: SetEncryptedIntField2), Field3 and Field4.
void InsertServicePort(CServicePortsAccessor& record);
