/*
 * Both caches run the cipher only on a miss, inside the callback given to GetOrMake; an exception
 * there leaves nothing stored.
 */
#include "database/encrypted_text_cache.h"

const std::string& EncryptedTextCache::Get(CFieldCipher& cipher, std::u16string_view plain) {
  return cache_.GetOrMake(std::u16string(plain), [&] {
    std::string encrypted;
    cipher.EncryptStr(plain, encrypted);
    return encrypted;
  });
}

int32_t DecryptedNumberCache::Int(CFieldCipher& cipher, const char* cipherText) {
  return cache_.GetOrMake(cipherText, [&] { return cipher.DecryptValue<int32_t>(cipherText); });
}
