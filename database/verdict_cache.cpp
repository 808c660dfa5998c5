#include "database/verdict_cache.h"

#include <functional>
#include <iterator>

#include "support/settings.h"

namespace {

// What an answer costs beyond its texts: the entry, its list and index nodes.
constexpr size_t kEntryOverhead = 160;

// The key of one thread's last call, reused so that a lookup allocates nothing.
thread_local std::u16string t_key;

}  // namespace

VerdictCache::VerdictCache(DatabaseChanges& changes)
    : changes_(changes),
      budget_(static_cast<size_t>(settings::kVerdictCacheKilobytes.defaultValue) * 1024),
      shards_(new Shard[kShards]) {}

void VerdictCache::SetBudget(size_t bytes) {
  budget_ = bytes;
  for (size_t i = 0; i < kShards; ++i) {
    std::unique_lock lock(shards_[i].mutex);
    Trim(shards_[i], bytes / kShards);
  }
}

bool VerdictCache::MakeKey(uint32_t database, std::u16string_view sid, std::u16string_view address,
                           std::u16string& key) {
  if (sid.size() + address.size() > kMaxVerdictKeyChars) return false;
  key.clear();
  key.push_back(static_cast<char16_t>(database & 0xFFFF));
  key.push_back(static_cast<char16_t>(database >> 16));
  // The SID's length keeps the two parts apart, whatever characters they hold.
  key.push_back(static_cast<char16_t>(sid.size()));
  key.append(sid);
  key.append(address);
  return true;
}

VerdictCache::Shard& VerdictCache::ShardOf(std::u16string_view key) {
  const size_t hash = std::hash<std::u16string_view>()(key);
  return shards_[(hash >> 7) % kShards];
}

bool VerdictCache::Valid(const Entry& entry, const StateStamp& current) const {
  return entry.made.verdicts == current.verdicts && changes_.HostsUnchangedSince(entry.made, entry.hosts);
}

void VerdictCache::Drop(Shard& shard, std::list<Entry>::iterator entry) {
  shard.bytes -= entry->cost;
  shard.index.erase(entry->key);
  shard.order.erase(entry);
}

void VerdictCache::Trim(Shard& shard, size_t limit) {
  // Least recently used out first, approximately: an answer found since it came to the
  // front goes back there once instead. Each answer is passed over at most once per call.
  size_t chances = shard.order.size();
  while (shard.bytes > limit && !shard.order.empty()) {
    const auto last = std::prev(shard.order.end());
    if (chances > 0 && last->used.load(std::memory_order_relaxed)) {
      --chances;
      last->used.store(false, std::memory_order_relaxed);
      shard.order.splice(shard.order.begin(), shard.order, last);
      continue;
    }
    Drop(shard, last);
  }
}

bool VerdictCache::Find(uint32_t database, std::u16string_view sid, std::u16string_view address,
                        const StateStamp& current, KeptVerdict* out) {
  if (budget_.load() == 0 || !MakeKey(database, sid, address, t_key)) return false;
  Shard& shard = ShardOf(t_key);
  {
    std::shared_lock lock(shard.mutex);
    const auto it = shard.index.find(t_key);
    if (it == shard.index.end()) return false;
    const Entry& entry = *it->second;
    if (Valid(entry, current)) {
      // Written only when it changes, so that answers found on many threads stay unwritten.
      if (!entry.used.load(std::memory_order_relaxed)) entry.used.store(true, std::memory_order_relaxed);
      const KeptVerdict& kept = entry.verdict;
      out->allowed = kept.allowed;
      out->logged = kept.logged;
      out->type = kept.type;
      out->policyId = kept.policyId;
      out->categories.assign(kept.categories.begin(), kept.categories.end());
      return true;
    }
  }
  // A stale answer is dropped when met, unless it was replaced meanwhile.
  std::unique_lock lock(shard.mutex);
  const auto it = shard.index.find(t_key);
  if (it != shard.index.end() && !Valid(*it->second, current)) Drop(shard, it->second);
  return false;
}

void VerdictCache::Keep(uint32_t database, std::u16string_view sid, std::u16string_view address,
                        const StateStamp& made, std::span<const uint64_t> hosts, const KeptVerdict& verdict) {
  const size_t budget = budget_.load();
  if (budget == 0 || verdict.categories.size() > kMaxVerdictCategories) return;
  // Made in a list of its own, so that it moves into the shard's without a copy.
  std::list<Entry> node;
  Entry& entry = node.emplace_back();
  if (!MakeKey(database, sid, address, entry.key)) return;
  entry.made = made;
  entry.hosts.assign(hosts.begin(), hosts.end());
  entry.verdict = verdict;
  entry.cost = kEntryOverhead + entry.key.size() * sizeof(char16_t) + entry.hosts.size() * sizeof(uint64_t) +
               entry.verdict.categories.size() * sizeof(int32_t);
  const size_t limit = budget / kShards;
  if (entry.cost > limit) return;
  Shard& shard = ShardOf(entry.key);
  std::unique_lock lock(shard.mutex);
  // Checked under the shard's lock: a host write that comes after this clears the answer
  // by its generation or its hosts, and one that came before is seen here.
  if (!Valid(entry, changes_.Current())) return;
  if (const auto it = shard.index.find(entry.key); it != shard.index.end()) Drop(shard, it->second);
  shard.order.splice(shard.order.begin(), node);
  shard.index.emplace(entry.key, shard.order.begin());
  shard.bytes += entry.cost;
  Trim(shard, limit);
}

size_t VerdictCache::size() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::shared_lock lock(shards_[i].mutex);
    n += shards_[i].index.size();
  }
  return n;
}

size_t VerdictCache::bytes() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::shared_lock lock(shards_[i].mutex);
    n += shards_[i].bytes;
  }
  return n;
}
