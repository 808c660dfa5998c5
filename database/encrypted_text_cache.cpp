#include "database/encrypted_text_cache.h"

const std::string& EncryptedTextCache::Get(CFieldCipher& cipher, const CString& plain) {
  if (auto it = entries_.find(plain.str()); it != entries_.end()) {
    order_.splice(order_.begin(), order_, it->second.position);
    return it->second.cipherText;
  }
  CString encrypted;
  cipher.EncryptStr(plain, encrypted);
  if (entries_.size() >= capacity_ && !order_.empty()) {
    entries_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(plain.str());
  Entry& entry = entries_[plain.str()];
  entry.cipherText = encrypted.ToUtf8();
  entry.position = order_.begin();
  return entry.cipherText;
}

void EncryptedTextCache::Clear() {
  entries_.clear();
  order_.clear();
}
