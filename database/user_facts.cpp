/*
 * Keeps users' policy facts in a recency list with a hash index over it, both changed under one
 * mutex; a generation mismatch drops an entry on lookup.
 */
#include "database/user_facts.h"

std::u16string UserFactsCache::Key(uint32_t database, std::u16string_view sid) {
  std::u16string key;
  key.reserve(sid.size() + 2);
  // Two fixed units, low half first (0x00010002 gives 2, 1), so the SID always starts at the
  // third.
  key.push_back(static_cast<char16_t>(database & 0xFFFF));
  key.push_back(static_cast<char16_t>(database >> 16));
  key.append(sid);
  return key;
}

std::shared_ptr<const UserFacts> UserFactsCache::Find(uint32_t database, std::u16string_view sid,
                                                      const StateStamp& current) {
  const std::u16string key = Key(database, sid);
  std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  const auto entry = it->second;
  if (entry->facts != current.facts) {
    // The index's key is a view into the list entry's string, so the index goes first.
    index_.erase(it);
    order_.erase(entry);
    return nullptr;
  }
  // Splicing relinks the node, so the index's iterator and view stay valid.
  order_.splice(order_.begin(), order_, entry);
  return entry->value;
}

void UserFactsCache::Keep(uint32_t database, std::u16string_view sid, const StateStamp& made,
                          std::shared_ptr<const UserFacts> facts) {
  if (capacity_ == 0) return;
  Entry entry{Key(database, sid), made.facts, std::move(facts)};
  std::lock_guard lock(mutex_);
  if (const auto it = index_.find(entry.key); it != index_.end()) {
    const auto old = it->second;
    index_.erase(it);
    order_.erase(old);
  }
  order_.push_front(std::move(entry));
  // Views the string in its final place, after the move.
  index_.emplace(order_.front().key, order_.begin());
  while (index_.size() > capacity_) {
    index_.erase(order_.back().key);
    order_.pop_back();
  }
}
