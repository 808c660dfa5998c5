#include "database/encrypted_text_cache.h"

const std::string& EncryptedTextCache::Get(CFieldCipher& cipher, const CString& plain) {
  return cache_.GetOrMake(plain.str(), [&] {
    CString encrypted;
    cipher.EncryptStr(plain, encrypted);
    return encrypted.ToUtf8();
  });
}

CString DecryptedTextCache::Get(CFieldCipher& cipher, const char* cipherText) {
  const std::string_view key(cipherText);
  {
    std::shared_lock lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  }
  CString plain = cipher.DecryptStr(cipherText);
  std::unique_lock lock(mutex_);
  if (entries_.size() >= capacity_) entries_.clear();
  entries_.try_emplace(std::string(key), plain);
  return plain;
}

size_t DecryptedTextCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}
