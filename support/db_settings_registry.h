// What every object needs to decrypt a new database, stored in the product key by the
// database initialisation: "TRV Administrator", the 16 bytes of fresh key material, and
// "Settings", the password's cipher text under keys from that material (its bytes reversed),
// each in the 64-bit and the 32-bit view.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/registry.h"
#include "support/field_cipher.h"
#include "support/product_key.h"

// The longest password whose cipher text and its zero byte fit the 1024-byte "Settings" value.
inline constexpr int kMaxDbPasswordChars = MaxEncryptedTextChars(kSettingsBytes);

// True when both values were written in both views; the cipher is then keyed with the
// password. False, with no value changed, for an empty password or one whose cipher text
// does not fit the 1024-byte value (more than kMaxDbPasswordChars UTF-16 code units).
bool StoreDbSettingsInRegistry(CFieldCipher& cipher, const uint8_t (&keyMaterial)[16], const CString& password);

// The "Settings" text of the password: its cipher text under the cipher's current keys,
// with its zero byte, in `out`; the text's length, or 0 for an empty password and for one
// whose text would not leave room for the zero byte. The length does not depend on the keys.
int EncryptSettingsText(CFieldCipher& cipher, const CString& password, char (&out)[kSettingsBytes]);

// Creates or opens HKLM\subKey in the view `viewFlag` and sets `valueName` to the 16 bytes as
// REG_BINARY; false when the key or the value cannot be written.
bool WriteRegistryBinary(const char16_t* subKey, const char16_t* valueName, const uint8_t (&data)[16], REGSAM viewFlag);
