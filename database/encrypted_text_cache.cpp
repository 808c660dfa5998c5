#include "database/encrypted_text_cache.h"

const std::string& EncryptedTextCache::Get(CFieldCipher& cipher, const CString& plain) {
  return cache_.GetOrMake(plain.str(), [&] {
    CString encrypted;
    cipher.EncryptStr(plain, encrypted);
    return encrypted.ToUtf8();
  });
}
