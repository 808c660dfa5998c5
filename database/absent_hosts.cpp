/*
 * Remembers lookup misses in 16 shards, each with its own mutex, a recency list and an index into
 * that list. Known drops an entry whose stamp no longer holds, and Keep tests the stamp again
 * under the shard lock before storing.
 */
#include "database/absent_hosts.h"

// The division rounds down: 65536 gives 4096 entries a shard, 64 gives 4, and anything under 16
// gives 0, with which Keep stores nothing.
AbsentHosts::AbsentHosts(DatabaseChanges& changes, size_t capacity)
    : changes_(changes), capacityPerShard_(capacity / kShards), shards_(new Shard[kShards]) {}

bool AbsentHosts::Known(uint32_t database, const Policy& policy, uint64_t host, const StateStamp& current) {
  const Key key{database, policy, host};
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mutex);
  const auto it = shard.index.find(key);
  if (it == shard.index.end()) return false;
  const auto entry = it->second;
  const uint64_t hosts[] = {host};
  if (entry->made.verdicts != current.verdicts || !changes_.HostsUnchangedSince(entry->made, hosts)) {
    shard.index.erase(it);
    shard.order.erase(entry);
    return false;
  }
  // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
  shard.order.splice(shard.order.begin(), shard.order, entry);
  return true;
}

void AbsentHosts::Keep(uint32_t database, const Policy& policy, uint64_t host, const StateStamp& made) {
  if (capacityPerShard_ == 0) return;
  const Key key{database, policy, host};
  const uint64_t hosts[] = {host};
  Shard& shard = ShardOf(key);
  std::lock_guard lock(shard.mutex);
  // As for the answers: a write that comes after this clears it by its generation or its
  // host, and one that came before is seen here.
  if (made.verdicts != changes_.Current().verdicts || !changes_.HostsUnchangedSince(made, hosts)) return;
  if (const auto it = shard.index.find(key); it != shard.index.end()) {
    it->second->made = made;
    shard.order.splice(shard.order.begin(), shard.order, it->second);
    return;
  }
  shard.order.push_front(Entry{key, made});
  shard.index.emplace(key, shard.order.begin());
  if (shard.index.size() > capacityPerShard_) {
    // The index goes first, because its key is read from the list entry that pop_back destroys.
    shard.index.erase(shard.order.back().key);
    shard.order.pop_back();
  }
}
