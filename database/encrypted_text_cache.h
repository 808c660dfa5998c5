// Bounded caches of cipher texts of values that repeat from one check to the next (a user's
// SID, a host's parent domains) and of the plain texts of stored values that are read again
// and again (list entries). The cipher is deterministic, so a cached text is the one the
// cipher would give; the owner drops a cache when the keys change. Used by one thread at a
// time unless said otherwise.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/cstring.h"
#include "support/field_cipher.h"

// Least recently used entries leave first once `capacity` is reached.
template <typename Key, typename Value>
class BoundedTextCache {
 public:
  explicit BoundedTextCache(size_t capacity) : capacity_(capacity) {}

  template <typename Make>
  const Value& GetOrMake(const Key& key, Make&& make) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      order_.splice(order_.begin(), order_, it->second.position);
      return it->second.value;
    }
    Value value = make();  // may throw; nothing is stored then
    if (entries_.size() >= capacity_ && !order_.empty()) {
      entries_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(key);
    Entry& entry = entries_[key];
    entry.value = std::move(value);
    entry.position = order_.begin();
    return entry.value;
  }
  void Clear() {
    entries_.clear();
    order_.clear();
  }
  size_t size() const { return entries_.size(); }

 private:
  using Order = std::list<Key>;
  struct Entry {
    Value value;
    typename Order::iterator position;
  };

  size_t capacity_;
  Order order_;  // most recently used first
  std::unordered_map<Key, Entry> entries_;
};

class EncryptedTextCache {
 public:
  explicit EncryptedTextCache(size_t capacity = 4096) : cache_(capacity) {}

  // EncryptStr of `plain` as narrow text (the empty text for the empty value).
  const std::string& Get(CFieldCipher& cipher, std::u16string_view plain);
  const std::string& Get(CFieldCipher& cipher, const CString& plain) { return Get(cipher, std::u16string_view(plain.str())); }
  const std::string& Get(CFieldCipher& cipher, const char16_t* plain) { return Get(cipher, std::u16string_view(plain)); }
  void Clear() { cache_.Clear(); }
  size_t size() const { return cache_.size(); }

 private:
  BoundedTextCache<std::u16string, std::string> cache_;
};

// The plain numbers of stored cipher texts that are read again and again (a policy's limits,
// work-time windows and flags).
class DecryptedNumberCache {
 public:
  explicit DecryptedNumberCache(size_t capacity = 4096) : cache_(capacity) {}

  // DecryptValue<int32_t> of `cipherText`; throws as it does, and keeps nothing then.
  int32_t Int(CFieldCipher& cipher, const char* cipherText);

 private:
  BoundedTextCache<std::string, int32_t> cache_;
};

// Values made from the plain texts of stored cipher texts: the texts themselves, or a form
// parsed from them (Value is made as Value(plain text)). Shared by the calls of one Filter
// object under one key generation; safe from any thread. When full it starts again empty,
// which costs a round of decryption and keeps reads under a shared lock.
template <class Value = CString>
class DecryptedTextCache {
 public:
  explicit DecryptedTextCache(size_t capacity = 65536) : capacity_(capacity) {}

  // Calls `use` with the value of `cipherText` and returns what it returns. `use` runs under
  // the cache's lock and must not call the cache. Throws as DecryptStr does, and keeps
  // nothing then.
  template <class Use>
  decltype(auto) Visit(CFieldCipher& cipher, const char* cipherText, Use&& use) {
    const std::string_view key(cipherText);
    {
      std::shared_lock lock(mutex_);
      if (auto it = entries_.find(key); it != entries_.end()) return use(static_cast<const Value&>(it->second));
    }
    Value value(cipher.DecryptStr(cipherText));
    std::unique_lock lock(mutex_);
    if (entries_.size() >= capacity_) entries_.clear();
    const auto it = entries_.try_emplace(std::string(key), std::move(value)).first;
    return use(static_cast<const Value&>(it->second));
  }
  // A copy of the value: for the plain texts, DecryptStr of `cipherText`.
  Value Get(CFieldCipher& cipher, const char* cipherText) {
    return Visit(cipher, cipherText, [](const Value& value) { return value; });
  }
  size_t size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  size_t capacity_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> entries_;
};
