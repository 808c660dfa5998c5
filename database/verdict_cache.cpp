#include "database/verdict_cache.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "support/settings.h"

namespace {

// What an answer costs beyond its texts: the entry, its list and index nodes.
constexpr size_t kEntryOverhead = 160;

// The key of one thread's last call, reused so that a lookup allocates nothing.
thread_local std::u16string t_key;

// A thread's copy of an answer it found, of the cache whose serial it names (0 for none),
// its texts within the record: a find reads one stretch of memory of its own thread. What
// is read on every find comes first; the key's unused room is never touched.
struct ThreadAnswer {
  uint64_t serial = 0;
  size_t hash = 0;
  StateStamp made;
  int32_t type = 0;
  int32_t policyId = 0;
  bool allowed = false;
  bool logged = false;
  // Found since it was copied, up to a few times: an answer found often keeps its place
  // while answers found once pass by.
  uint8_t finds = 0;
  uint8_t hostCount = 0;
  uint8_t categoryCount = 0;
  uint8_t keyChars = 0;
  uint64_t hosts[VerdictCache::kMaxThreadHosts];
  int32_t categories[VerdictCache::kMaxThreadCategories];
  char16_t key[VerdictCache::kMaxThreadKeyChars];

  static bool Fits(std::u16string_view key, size_t hosts, size_t categories) {
    return key.size() <= VerdictCache::kMaxThreadKeyChars && hosts <= VerdictCache::kMaxThreadHosts &&
           categories <= VerdictCache::kMaxThreadCategories;
  }
  bool Names(uint64_t of, size_t keyHash, std::u16string_view text) const {
    return serial == of && hash == keyHash && std::u16string_view(key, keyChars) == text;
  }
  std::span<const uint64_t> Hosts() const { return {hosts, hostCount}; }
  void Give(KeptVerdict* out) const {
    out->allowed = allowed;
    out->logged = logged;
    out->type = type;
    out->policyId = policyId;
    out->categories.assign(categories, categories + categoryCount);
  }
  void Copy(uint64_t of, size_t keyHash, std::u16string_view text, const StateStamp& stamp,
            std::span<const uint64_t> from, const KeptVerdict& verdict) {
    serial = of;
    hash = keyHash;
    made = stamp;
    type = verdict.type;
    policyId = verdict.policyId;
    allowed = verdict.allowed;
    logged = verdict.logged;
    finds = 0;
    hostCount = static_cast<uint8_t>(from.size());
    std::copy(from.begin(), from.end(), hosts);
    categoryCount = static_cast<uint8_t>(verdict.categories.size());
    std::copy(verdict.categories.begin(), verdict.categories.end(), categories);
    keyChars = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), key);
  }
};
static_assert(VerdictCache::kMaxThreadKeyChars <= 255 && VerdictCache::kMaxThreadHosts <= 255 &&
              VerdictCache::kMaxThreadCategories <= 255);

// Made on a thread's first find.
thread_local std::unique_ptr<ThreadAnswer[]> t_answers;

// The places a key's copy may take: a pair, so that two answers found often whose keys
// meet in one place both keep a copy.
constexpr size_t kWays = 2;
static_assert(VerdictCache::kThreadAnswers % kWays == 0);

ThreadAnswer* ThreadAnswersFor(size_t hash) {
  if (t_answers == nullptr) t_answers.reset(new ThreadAnswer[VerdictCache::kThreadAnswers]);
  // Other bits of the hash than the shard's.
  return &t_answers[(hash >> 20) % (VerdictCache::kThreadAnswers / kWays) * kWays];
}

// Where a new copy goes: a free place of the pair, or else the one found least.
ThreadAnswer& PlaceFor(ThreadAnswer* copies, uint64_t serial) {
  ThreadAnswer* place = &copies[0];
  for (size_t way = 0; way < kWays; ++way) {
    if (copies[way].serial != serial) return copies[way];
    if (copies[way].finds < place->finds) place = &copies[way];
  }
  return *place;
}

constexpr uint8_t kMostFinds = 3;

uint64_t NextSerial() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

void CopyVerdict(const KeptVerdict& from, KeptVerdict* to) {
  to->allowed = from.allowed;
  to->logged = from.logged;
  to->type = from.type;
  to->policyId = from.policyId;
  to->categories.assign(from.categories.begin(), from.categories.end());
}

}  // namespace

VerdictCache::VerdictCache(DatabaseChanges& changes)
    : changes_(changes),
      budget_(static_cast<size_t>(settings::kVerdictCacheKilobytes.defaultValue) * 1024),
      serial_(NextSerial()),
      shards_(new Shard[kShards]) {}

void VerdictCache::SetBudget(size_t bytes) {
  // The threads' copies are of answers that a smaller budget may have let go.
  if (budget_.exchange(bytes) != bytes) serial_ = NextSerial();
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

VerdictCache::Shard& VerdictCache::ShardOf(size_t hash) { return shards_[(hash >> 7) % kShards]; }

bool VerdictCache::Valid(const StateStamp& made, std::span<const uint64_t> hosts, const StateStamp& current) const {
  return made.verdicts == current.verdicts && changes_.HostsUnchangedSince(made, hosts);
}

void VerdictCache::Drop(Shard& shard, std::list<Entry>::iterator entry) {
  shard.bytes -= entry->cost;
  shard.index.erase(KeyRef{entry->key, entry->hash});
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
  const size_t hash = HashOf(t_key);
  const uint64_t serial = serial_.load();
  ThreadAnswer* const copies = ThreadAnswersFor(hash);
  for (size_t way = 0; way < kWays; ++way) {
    ThreadAnswer& copy = copies[way];
    if (!copy.Names(serial, hash, t_key)) continue;
    if (Valid(copy.made, copy.Hosts(), current)) {
      if (copy.finds < kMostFinds) ++copy.finds;
      copy.Give(out);
      return true;
    }
    copy.serial = 0;
    break;
  }
  Shard& shard = ShardOf(hash);
  {
    std::shared_lock lock(shard.mutex);
    const auto it = shard.index.find(KeyRef{t_key, hash});
    if (it == shard.index.end()) return false;
    const Entry& entry = *it->second;
    if (Valid(entry, current)) {
      // Written only when it changes, so that answers found on many threads stay unwritten.
      if (!entry.used.load(std::memory_order_relaxed)) entry.used.store(true, std::memory_order_relaxed);
      CopyVerdict(entry.verdict, out);
      ThreadAnswer& copy = PlaceFor(copies, serial);
      if (copy.serial == serial && copy.finds > 0) {
        --copy.finds;
      } else if (ThreadAnswer::Fits(entry.key, entry.hosts.size(), entry.verdict.categories.size())) {
        copy.Copy(serial, hash, entry.key, entry.made, entry.hosts, entry.verdict);
      }
      return true;
    }
  }
  // A stale answer is dropped when met, unless it was replaced meanwhile.
  std::unique_lock lock(shard.mutex);
  const auto it = shard.index.find(KeyRef{t_key, hash});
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
  entry.hash = HashOf(entry.key);
  entry.made = made;
  entry.hosts.assign(hosts.begin(), hosts.end());
  entry.verdict = verdict;
  entry.cost = kEntryOverhead + entry.key.size() * sizeof(char16_t) + entry.hosts.size() * sizeof(uint64_t) +
               entry.verdict.categories.size() * sizeof(int32_t);
  const size_t limit = budget / kShards;
  if (entry.cost > limit) return;
  Shard& shard = ShardOf(entry.hash);
  std::unique_lock lock(shard.mutex);
  // Checked under the shard's lock: a host write that comes after this clears the answer
  // by its generation or its hosts, and one that came before is seen here.
  if (!Valid(entry, changes_.Current())) return;
  const KeyRef key{entry.key, entry.hash};
  if (const auto it = shard.index.find(key); it != shard.index.end()) Drop(shard, it->second);
  shard.order.splice(shard.order.begin(), node);
  shard.index.emplace(key, shard.order.begin());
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
