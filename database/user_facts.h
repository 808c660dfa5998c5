// The policy facts of users (UrlDecisionQuery::ReadUserFacts), kept for the state of the
// database they were read in (database/database_changes.h) and shared by the checks of the
// process: a check of a host seen for the first time reads them once per state and SID, not
// inside every decision. At most `capacity` users, least recently used out first. Any
// thread may call any method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/database_changes.h"
#include "database/decision_query.h"

class UserFactsCache {
 public:
  explicit UserFactsCache(size_t capacity = 4096) : capacity_(capacity) {}
  UserFactsCache(const UserFactsCache&) = delete;
  UserFactsCache& operator=(const UserFactsCache&) = delete;

  // The facts of the SID when they are valid for `current` (read after the caller's look);
  // null otherwise.
  std::shared_ptr<const UserFacts> Find(uint32_t database, std::u16string_view sid, const StateStamp& current);
  // Keeps facts read under `made` (the stamp before the reader's look).
  void Keep(uint32_t database, std::u16string_view sid, const StateStamp& made, std::shared_ptr<const UserFacts> facts);

 private:
  struct Entry {
    std::u16string key;
    uint64_t facts = 0;  // the generation they were read under
    std::shared_ptr<const UserFacts> value;
  };
  static std::u16string Key(uint32_t database, std::u16string_view sid);

  const size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::u16string_view, std::list<Entry>::iterator> index_;
};
