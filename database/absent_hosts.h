// The hosts of host lists that the decision found neither in the category cache nor in the
// lists of a policy, kept for the state of the database they were looked up in
// (database/database_changes.h): a check of a new host does not probe again the parent
// domains that the hosts before it already missed (a "com" or an "example.com"). A cache
// write of one of them, or any other change, ends what is kept of it. At most `capacity`
// hosts, least recently used out first. Any thread may call any method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "database/database_changes.h"

class AbsentHosts {
 public:
  explicit AbsentHosts(DatabaseChanges& changes, size_t capacity = 65536);
  AbsentHosts(const AbsentHosts&) = delete;
  AbsentHosts& operator=(const AbsentHosts&) = delete;

  // The policy whose lists were looked in: its id, or none (a user without a default
  // policy, whose list rows never count).
  struct Policy {
    bool none = false;
    int64_t id = 0;
    friend bool operator==(const Policy&, const Policy&) = default;
  };

  // True when the host (HostHash) was missed under a state still valid for `current`.
  bool Known(uint32_t database, const Policy& policy, uint64_t host, const StateStamp& current);
  // Remembers a miss found under `made` (the stamp read before the finder's look).
  void Keep(uint32_t database, const Policy& policy, uint64_t host, const StateStamp& made);

 private:
  struct Key {
    uint32_t database;
    Policy policy;
    uint64_t host;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return static_cast<size_t>(k.host ^ (static_cast<uint64_t>(k.policy.id) * 0x9E3779B97F4A7C15ull) ^
                                 (uint64_t{k.database} << 48) ^ (k.policy.none ? 0x5bd1e995u : 0u));
    }
  };
  struct Entry {
    Key key;
    StateStamp made;
  };
  struct Shard {
    std::mutex mutex;
    std::list<Entry> order;  // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index;
  };
  static constexpr size_t kShards = 16;

  Shard& ShardOf(const Key& key) { return shards_[KeyHash()(key) % kShards]; }

  DatabaseChanges& changes_;
  const size_t capacityPerShard_;
  std::unique_ptr<Shard[]> shards_;
};
