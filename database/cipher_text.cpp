/*
 * Turns single values into cipher text: numbers pass through a fixed local buffer, whose size the
 * cipher is given, and are then converted from UTF-8, while text is encrypted directly into a
 * CString.
 */
#include "database/cipher_text.h"

CString EncryptedInt(CFieldCipher& cipher, int32_t value) {
  char text[45];
  cipher.EncryptInt(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedShort(CFieldCipher& cipher, int16_t value) {
  char text[42];
  cipher.EncryptShort(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedDouble(CFieldCipher& cipher, double value) {
  char text[52];
  cipher.EncryptDouble(&value, text, sizeof text);
  return CString::FromUtf8(text);
}

CString EncryptedText(CFieldCipher& cipher, const CString& plain) {
  CString out;
  cipher.EncryptStr(plain, out);
  return out;
}
