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
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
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
  // One answer in one block of memory: this record, then its hosts, its categories and its
  // key, so that letting it go frees one block.
  struct Entry {
    Entry* newer = nullptr;  // the shard's order, most recently kept or given a second chance first
    Entry* older = nullptr;
    size_t hash = 0;  // of the key
    size_t cost = 0;
    StateStamp made;
    int32_t type = 0;
    int32_t policyId = 0;
    uint32_t hostCount = 0;
    uint32_t categoryCount = 0;
    uint32_t keyChars = 0;
    bool allowed = false;
    bool logged = false;
    // Found since it last came to the front: it gets a second chance before it leaves.
    mutable std::atomic<bool> used{false};

    std::span<const uint64_t> Hosts() const { return {reinterpret_cast<const uint64_t*>(this + 1), hostCount}; }
    std::span<const int32_t> Categories() const {
      return {reinterpret_cast<const int32_t*>(Hosts().data() + hostCount), categoryCount};
    }
    std::u16string_view Key() const {
      return {reinterpret_cast<const char16_t*>(Categories().data() + categoryCount), keyChars};
    }
    void Give(KeptVerdict* out) const;
  };
  struct EntryDeleter {
    void operator()(Entry* entry) const;
  };
  using OwnedEntry = std::unique_ptr<Entry, EntryDeleter>;
  static OwnedEntry MakeEntry(std::u16string_view key, const StateStamp& made, std::span<const uint64_t> hosts,
                              const KeptVerdict& verdict);
  static size_t HashOf(std::u16string_view key) { return std::hash<std::u16string_view>()(key); }

  // A shard's answers: an open-addressed table by key (linear probing, removal by shifting
  // back, so that a find stops at the first empty place) and their order for letting go.
  // Finds share the lock and only mark what they find; keeping and trimming take it alone.
  // The lock, which every find writes, has a cache line of its own.
  struct alignas(64) Shard {
    Shard() = default;
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;
    ~Shard() { Clear(); }

    Entry* Lookup(std::u16string_view key, size_t hash) const;
    void Add(OwnedEntry entry);  // in front; the caller made room for its key
    void Drop(Entry* entry);
    void Clear();
    void ToFront(Entry* entry);

    struct Slot {
      size_t hash = 0;
      Entry* entry = nullptr;  // none: the place is empty
    };
    size_t PlaceOf(size_t hash) const { return (hash * 0x9E3779B97F4A7C15ull) >> shift; }
    void Grow();
    void Unlink(Entry* entry);

    alignas(64) mutable std::shared_mutex mutex;
    alignas(64) std::vector<Slot> slots;  // a power of two of them, at most half taken
    unsigned shift = 64;
    size_t count = 0;
    Entry* newest = nullptr;
    Entry* oldest = nullptr;
    size_t bytes = 0;
  };
  static constexpr size_t kShards = 64;

  static bool MakeKey(uint32_t database, std::u16string_view sid, std::u16string_view address, std::u16string& key);
  Shard& ShardOf(size_t hash);
  static void Trim(Shard& shard, size_t limit);
  bool Valid(const StateStamp& made, std::span<const uint64_t> hosts, const StateStamp& current) const;
  bool Valid(const Entry& entry, const StateStamp& current) const { return Valid(entry.made, entry.Hosts(), current); }

  DatabaseChanges& changes_;
  std::atomic<size_t> budget_;
  // Names this cache under its budget in the threads' copies; never used twice in the process.
  std::atomic<uint64_t> serial_;
  std::unique_ptr<Shard[]> shards_;
};
