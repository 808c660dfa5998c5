// The values the table statements carry: cipher texts, which stand in single quotes (Base64
// holds no quote), and decimal ids. No plain outside text goes into these statements.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/guid.h"
#include "support/columns.h"
#include "support/field_cipher.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

// The cipher texts of a 4-byte and a 2-byte value, as the 45- and 42-wide columns hold them.
CString EncryptedIntText(CFieldCipher& cipher, int32_t value);
CString EncryptedShortText(CFieldCipher& cipher, int16_t value);
// The cipher text of an 8-byte value, as the 52-wide columns hold it.
CString EncryptedDoubleText(CFieldCipher& cipher, double value);
// EncryptStr of a text; the empty text for the empty value.
CString EncryptedStrText(CFieldCipher& cipher, const CString& plain);
// EncryptStr of the GUID's registry text ("{...}", 38 characters).
CString EncryptedGuidText(CFieldCipher& cipher, const GUID& guid);

// Marks a plain integer column as set.
inline void SetIntColumn(QEB::OLEDB::I4Column& column, int32_t value) {
  column.value = value;
  column.status = QEB::OLEDB::DBSTATUS_S_OK;
  column.length = 0;
}

// Runs a statement without rows through the record's Open: `text` with every `token` replaced
// by the decimal id, or with the id appended when `token` is null.
template <class A>
void RunWithId(A& record, const char16_t* text, const char16_t* token, int32_t id) {
  CString sql(text);
  if (token != nullptr) {
    ReplacePlaceholder(sql, token, IntToDecimalStr(id));
  } else {
    sql += IntToDecimalStr(id);
  }
  record.Open(sql.GetString(), false);
}
