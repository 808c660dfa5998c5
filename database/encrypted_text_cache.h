// A bounded cache of cipher texts of values that repeat from one check to the next (a
// user's SID, a host's parent domains). The cipher is deterministic, so a cached text is
// the one the cipher would give; the owner clears the cache when the keys change. Used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/cstring.h"
#include "support/field_cipher.h"

class EncryptedTextCache {
 public:
  explicit EncryptedTextCache(size_t capacity = 4096) : capacity_(capacity) {}

  // EncryptStr of `plain` as narrow text (the empty text for the empty value).
  const std::string& Get(CFieldCipher& cipher, const CString& plain);
  void Clear();
  size_t size() const { return entries_.size(); }

 private:
  using Order = std::list<std::u16string>;
  struct Entry {
    std::string cipherText;
    Order::iterator position;
  };

  size_t capacity_;
  Order order_;  // most recently used first
  std::unordered_map<std::u16string, Entry> entries_;
};
