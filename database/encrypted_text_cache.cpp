#include "database/encrypted_text_cache.h"

const std::string& EncryptedTextCache::Get(CFieldCipher& cipher, const CString& plain) {
  return cache_.GetOrMake(plain.str(), [&] {
    CString encrypted;
    cipher.EncryptStr(plain, encrypted);
    return encrypted.ToUtf8();
  });
}

int32_t DecryptedNumberCache::Int(CFieldCipher& cipher, const char* cipherText) {
  return cache_.GetOrMake(cipherText, [&] { return cipher.DecryptValue<int32_t>(cipherText); });
}
