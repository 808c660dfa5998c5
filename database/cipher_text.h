// Cipher texts of single values, as statements carry them between quotes. The capacities are
// the widths of the columns that hold such values.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "support/field_cipher.h"

CString EncryptedInt(CFieldCipher& cipher, int32_t value);     // 45 characters
CString EncryptedShort(CFieldCipher& cipher, int16_t value);   // 42 characters
CString EncryptedDouble(CFieldCipher& cipher, double value);   // 52 characters
// The empty text for the empty value.
CString EncryptedText(CFieldCipher& cipher, const CString& plain);
