/*
 * Builds and runs the SQL for file types, extensions, service ports and the rows that link them to
 * policies. The inserts write the values already set in the caller's record. The deletes put an id
 * into a fixed text through RunWithId. The cascading deletes run several such statements in a row
 * and rely on the caller's transaction to make them one change.
 */
#include "database/file_types.h"

#include "database/sql_values.h"
#include "database/write_checks.h"
#include "platform/text.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// Guarantees at build time that the longest extension kept still fits its column of 244 once
// encrypted.
static_assert(kMaxExtensionChars <= MaxEncryptedTextChars(244));

}  // namespace

void InsertFileType(CFileTypesAccessor& record) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable19 (Field2,Field3) VALUES(%d,'%s')", record.Field2.value, record.Field3.value);
  record.Open(sql.GetString(), false);
}

void DeleteFileType(CFileTypesAccessor& record, int32_t fileTypeId) {
  RunWithId(record, u"DELETE FROM USysTable19 WHERE Field1=", nullptr, fileTypeId);
}

void InsertExtension(CExtensionAccessor& record) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable20 (Field2,Field3,Field4) VALUES(%d,'%s',%d)", record.Field2.value,
             record.Field3.value, record.Field4.value);
  record.Open(sql.GetString(), false);
}

CString StoredExtensionText(const CString& text) {
  // Counts up to the terminator. A text of 70 characters is cut to its first 64; a shorter one is
  // returned whole.
  const int length = static_cast<int>(text::Length(text.GetString()));
  return text.Left(std::min(length, kMaxExtensionChars));
}

void SetExtensionText(CExtensionAccessor& record, const CString& text) {
  // The cut text's own terminator is encrypted with it, so the stored text always ends.
  const CString stored = StoredExtensionText(text);
  record.SetEncryptedText(stored.GetString(), stored.GetLength(), record.Field3);
}

void DeleteExtension(CExtensionAccessor& record, int32_t extensionId) {
  RunWithId(record, u"DELETE FROM USysTable20 WHERE Field1=", nullptr, extensionId);
}

void DeleteExtensionWithLinks(CSessionWrapper& session, int32_t extensionId) {
  // The record serves only to run the statements on the caller's session; its columns are not
  // read.
  QEB::OLEDB::OLEDBRecordTable<CPolicyExtensionAccessor> rows(&session);
  // The description strings go first, because their string id is found through the extension's
  // row. That row goes last: deleted earlier, it would leave the strings behind.
  RunWithId(rows, u"DELETE FROM USysTable32 WHERE Field2 IN (SELECT Field4 FROM USysTable20 WHERE Field1=?ID)", u"?ID",
            extensionId);
  RunWithId(rows, u"DELETE FROM USysTable21 WHERE Field2=?ID", u"?ID", extensionId);
  RunWithId(rows, u"DELETE FROM USysTable20 WHERE Field1=?ID", u"?ID", extensionId);
}

void DeleteFileTypeWithExtensions(CSessionWrapper& session, int32_t fileTypeId) {
  QEB::OLEDB::OLEDBRecordTable<CPolicyExtensionAccessor> rows(&session);
  // Must run first: it finds the description ids in the extension rows and the name id in the file
  // type's row, both deleted further down.
  RunWithId(rows,
            u"DELETE FROM USysTable32 WHERE Field2 IN (SELECT Field4 FROM USysTable20 WHERE Field2=?ID) OR Field2 IN"
            u" (SELECT Field2 FROM USysTable19 WHERE Field1=?ID)",
            u"?ID", fileTypeId);
  // Needs the extension rows too, to tell which policy links belong to this file type.
  RunWithId(rows, u"DELETE FROM USysTable21 WHERE Field2 IN (SELECT Field1 FROM USysTable20 WHERE Field2=?ID)", u"?ID",
            fileTypeId);
  RunWithId(rows, u"DELETE FROM USysTable20 WHERE Field2=?ID", u"?ID", fileTypeId);
  RunWithId(rows, u"DELETE FROM USysTable31 WHERE Field2=?ID", u"?ID", fileTypeId);
  RunWithId(rows, u"DELETE FROM USysTable19 WHERE Field1=?ID", u"?ID", fileTypeId);
}

void SelectPolicyFileType(CString& out, int32_t policyId, int32_t fileTypeId) {
  // Field1 and Field2 together pick the row of one policy for one file type. The text is only
  // built here; the caller opens it.
  out = u"SELECT Field1,Field2,Field3 FROM USysTable31 WHERE Field1=?POLICY AND Field2=?FILE_TYPE";
  FillPlaceholders(out, {{u"?POLICY", IntToDecimalStr(policyId)}, {u"?FILE_TYPE", IntToDecimalStr(fileTypeId)}});
}

void DeletePolicyExtensions(CPolicyExtensionAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable21 WHERE Field1=?POLICY", u"?POLICY", policyId);
}

void DeletePolicyPorts(CPolicyPortsAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable23 WHERE Field1=?POLICY", u"?POLICY", policyId);
}

void InsertServicePort(CServicePortsAccessor& record) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable22 (Field2,Field3,Field4) VALUES('%s',%d,%d)", record.Field2.value,
             record.Field3.value, record.Field4.value);
  record.Open(sql.GetString(), false);
}
