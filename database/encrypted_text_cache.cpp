#include "database/encrypted_text_cache.h"

const std::string& EncryptedTextCache::Get(CFieldCipher& cipher, std::u16string_view plain) {
  return cache_.GetOrMake(std::u16string(plain), [&] {
    std::string encrypted;
    cipher.EncryptStr(plain, encrypted);
    return encrypted;
  });
}
