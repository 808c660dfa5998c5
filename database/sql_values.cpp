/*
 * Produces cipher texts for SQL statements: numbers are encrypted into a local buffer and widened,
 * while GUIDs become text first and then take the string path.
 */
#include "database/sql_values.h"

#include "support/sql_helpers.h"

CString EncryptedIntText(CFieldCipher& cipher, int32_t value) {
  // FromUtf8 gets no length, so the text must end with its terminator inside this buffer.
  char text[45];
  cipher.EncryptInt(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedShortText(CFieldCipher& cipher, int16_t value) {
  char text[42];
  cipher.EncryptShort(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedDoubleText(CFieldCipher& cipher, double value) {
  char text[52];
  cipher.EncryptDouble(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedStrText(CFieldCipher& cipher, const CString& plain) {
  CString encrypted;
  cipher.EncryptStr(plain, encrypted);
  return encrypted;
}

CString EncryptedGuidText(CFieldCipher& cipher, const GUID& guid) {
  CString text;
  GuidToString(text, guid);
  return EncryptedStrText(cipher, text);
}
