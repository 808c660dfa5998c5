#include "database/sql_values.h"

#include "support/sql_helpers.h"

CString EncryptedIntText(CFieldCipher& cipher, int32_t value) {
  char text[45];
  cipher.EncryptInt(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedShortText(CFieldCipher& cipher, int16_t value) {
  char text[42];
  cipher.EncryptShort(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedGuidText(CFieldCipher& cipher, const GUID& guid) {
  CString text, encrypted;
  GuidToString(text, guid);
  cipher.EncryptStr(text, encrypted);
  return encrypted;
}
