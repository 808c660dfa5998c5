// The answers of the URL check, kept for the state of the database they were decided on
// (database/database_changes.h), shared by the Filter objects of the process. An answer is
// found by the user's SID text and the address as the check compares it (its host folded):
// the host alone, or the whole address where the whole-address list check takes part.
//
// Bounded in memory: a budget in bytes (the VerdictCacheKilobytes setting), spread over
// shards that each drop their least recently used answers first (an answer found since it
// came to the front gets one second chance), and whose finds share the shard's lock. An
// address or SID too long to keep, or an answer with too many categories, is not kept: the
// check decides it anew. Any thread may call any method.
//
// Each thread also keeps a copy of the answers it found last, in a small table of its own
// (a fixed number of answers, each of bounded size), so that the answers found over and
// over on many threads are found without writing anything the threads share. A copy is
// given under exactly the rule of the answer it copies (same stamp, same hosts), so it
// never answers what the shared answer would not; a new budget retires the copies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database_changes.h"

// One answer as the check gives it back.
struct KeptVerdict {
  bool allowed = false;  // bCheckSuccess
  bool logged = false;   // bMonitoring
  int32_t type = 0;      // typeDomain
  int32_t policyId = 0;  // the policy the decision applied (its whole-address list check)
  std::vector<int32_t> categories;  // every code, the list's own category included
};

// The longest SID plus address kept, in UTF-16 units.
inline constexpr size_t kMaxVerdictKeyChars = 2048;
inline constexpr size_t kMaxVerdictCategories = 256;

class VerdictCache {
 public:
  explicit VerdictCache(DatabaseChanges& changes);
  VerdictCache(const VerdictCache&) = delete;
  VerdictCache& operator=(const VerdictCache&) = delete;

  // The budget in bytes; answers past it leave, least recently used first. 0 keeps nothing.
  void SetBudget(size_t bytes);
  size_t budget() const { return budget_.load(); }

  // The answers a thread keeps copies of, and the bounds of what is copied: a fixed table
  // of about half a megabyte per thread that finds, outside the budget.
  static constexpr size_t kThreadAnswers = 1024;
  static constexpr size_t kMaxThreadKeyChars = 128;
  static constexpr size_t kMaxThreadCategories = 16;
  static constexpr size_t kMaxThreadHosts = 8;

  // The answer kept for the key when it is still valid for `current` (the generations read
  // after the caller's look); a stale one is dropped.
  bool Find(uint32_t database, std::u16string_view sid, std::u16string_view address, const StateStamp& current,
            KeptVerdict* out);
  // Keeps an answer decided under `made` (the generations read before the caller's look)
  // from the cache rows of `hosts` (HostHash). Nothing is kept for a key or answer past the
  // bounds, nor when the state moved on since `made`.
  void Keep(uint32_t database, std::u16string_view sid, std::u16string_view address, const StateStamp& made,
            std::span<const uint64_t> hosts, const KeptVerdict& verdict);

  // Answers kept and the bytes they are counted at.
  size_t size() const;
  size_t bytes() const;

 private:
  struct Entry {
    std::u16string key;
    size_t hash = 0;  // of the key
    StateStamp made;
    std::vector<uint64_t> hosts;
    KeptVerdict verdict;
    size_t cost = 0;
    // Found since it last came to the front: it gets a second chance before it leaves.
    mutable std::atomic<bool> used{false};
  };
  // A key with its hash, made once per call.
  struct KeyRef {
    std::u16string_view text;
    size_t hash;
    friend bool operator==(const KeyRef& a, const KeyRef& b) { return a.hash == b.hash && a.text == b.text; }
  };
  struct KeyRefHash {
    size_t operator()(const KeyRef& key) const noexcept { return key.hash; }
  };
  static size_t HashOf(std::u16string_view key) { return std::hash<std::u16string_view>()(key); }
  // Finds share the lock and only mark what they find; keeping and trimming take it alone.
  // The lock, which every find writes, has a cache line of its own.
  struct alignas(64) Shard {
    alignas(64) mutable std::shared_mutex mutex;
    alignas(64) std::list<Entry> order;  // most recently kept or given a second chance first
    std::unordered_map<KeyRef, std::list<Entry>::iterator, KeyRefHash> index;
    size_t bytes = 0;
  };
  static constexpr size_t kShards = 64;

  static bool MakeKey(uint32_t database, std::u16string_view sid, std::u16string_view address, std::u16string& key);
  Shard& ShardOf(size_t hash);
  void Trim(Shard& shard, size_t limit);
  void Drop(Shard& shard, std::list<Entry>::iterator entry);
  bool Valid(const StateStamp& made, std::span<const uint64_t> hosts, const StateStamp& current) const;
  bool Valid(const Entry& entry, const StateStamp& current) const { return Valid(entry.made, entry.hosts, current); }

  DatabaseChanges& changes_;
  std::atomic<size_t> budget_;
  // Names this cache under its budget in the threads' copies; never used twice in the process.
  std::atomic<uint64_t> serial_;
  std::unique_ptr<Shard[]> shards_;
};
