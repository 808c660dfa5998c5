#include "database/verdict_cache.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <new>

#include "support/settings.h"

namespace {

// What an answer costs beyond its texts: its record and its places in the table.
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

void VerdictCache::Entry::Give(KeptVerdict* out) const {
  out->allowed = allowed;
  out->logged = logged;
  out->type = type;
  out->policyId = policyId;
  const std::span<const int32_t> codes = Categories();
  out->categories.assign(codes.begin(), codes.end());
}

void VerdictCache::EntryDeleter::operator()(Entry* entry) const {
  entry->~Entry();
  ::operator delete(entry);
}

VerdictCache::OwnedEntry VerdictCache::MakeEntry(std::u16string_view key, const StateStamp& made,
                                                 std::span<const uint64_t> hosts, const KeptVerdict& verdict) {
  static_assert(sizeof(Entry) % alignof(uint64_t) == 0 && alignof(Entry) >= alignof(uint64_t));
  const size_t size = sizeof(Entry) + hosts.size() * sizeof(uint64_t) +
                      verdict.categories.size() * sizeof(int32_t) + key.size() * sizeof(char16_t);
  OwnedEntry entry(new (::operator new(size)) Entry);
  entry->hash = HashOf(key);
  entry->made = made;
  entry->type = verdict.type;
  entry->policyId = verdict.policyId;
  entry->allowed = verdict.allowed;
  entry->logged = verdict.logged;
  entry->hostCount = static_cast<uint32_t>(hosts.size());
  entry->categoryCount = static_cast<uint32_t>(verdict.categories.size());
  entry->keyChars = static_cast<uint32_t>(key.size());
  auto* const hostsAt = reinterpret_cast<uint64_t*>(entry.get() + 1);
  auto* const categoriesAt = reinterpret_cast<int32_t*>(hostsAt + hosts.size());
  auto* const keyAt = reinterpret_cast<char16_t*>(categoriesAt + verdict.categories.size());
  std::copy(hosts.begin(), hosts.end(), hostsAt);
  std::copy(verdict.categories.begin(), verdict.categories.end(), categoriesAt);
  std::copy(key.begin(), key.end(), keyAt);
  entry->cost = kEntryOverhead + size - sizeof(Entry);
  return entry;
}

VerdictCache::Entry* VerdictCache::Shard::Lookup(std::u16string_view key, size_t hash) const {
  if (count == 0) return nullptr;
  const size_t mask = slots.size() - 1;
  for (size_t at = PlaceOf(hash);; at = (at + 1) & mask) {
    const Slot& slot = slots[at];
    if (slot.entry == nullptr) return nullptr;
    if (slot.hash == hash && slot.entry->Key() == key) return slot.entry;
  }
}

void VerdictCache::Shard::Grow() {
  std::vector<Slot> old(slots.size() < 16 ? 16 : slots.size() * 2);
  old.swap(slots);
  shift = 64 - static_cast<unsigned>(std::countr_zero(slots.size()));
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (slot.entry == nullptr) continue;
    size_t at = PlaceOf(slot.hash);
    while (slots[at].entry != nullptr) at = (at + 1) & mask;
    slots[at] = slot;
  }
}

void VerdictCache::Shard::Add(OwnedEntry owned) {
  if ((count + 1) * 2 > slots.size()) Grow();
  Entry* const entry = owned.release();
  const size_t mask = slots.size() - 1;
  size_t at = PlaceOf(entry->hash);
  while (slots[at].entry != nullptr) at = (at + 1) & mask;
  slots[at] = Slot{entry->hash, entry};
  ++count;
  bytes += entry->cost;
  entry->older = newest;
  if (newest != nullptr) newest->newer = entry;
  newest = entry;
  if (oldest == nullptr) oldest = entry;
}

void VerdictCache::Shard::Unlink(Entry* entry) {
  (entry->newer != nullptr ? entry->newer->older : newest) = entry->older;
  (entry->older != nullptr ? entry->older->newer : oldest) = entry->newer;
  entry->newer = entry->older = nullptr;
}

void VerdictCache::Shard::ToFront(Entry* entry) {
  if (entry == newest) return;
  Unlink(entry);
  entry->older = newest;
  if (newest != nullptr) newest->newer = entry;
  newest = entry;
  if (oldest == nullptr) oldest = entry;
}

void VerdictCache::Shard::Drop(Entry* entry) {
  const size_t mask = slots.size() - 1;
  size_t at = PlaceOf(entry->hash);
  while (slots[at].entry != entry) at = (at + 1) & mask;
  // Each answer after the freed place that would be passed over by a find starting at its
  // own place moves back into it.
  for (size_t next = (at + 1) & mask; slots[next].entry != nullptr; next = (next + 1) & mask) {
    const size_t home = PlaceOf(slots[next].hash);
    const bool stays = at <= next ? (at < home && home <= next) : (at < home || home <= next);
    if (stays) continue;
    slots[at] = slots[next];
    at = next;
  }
  slots[at] = Slot{};
  --count;
  bytes -= entry->cost;
  Unlink(entry);
  EntryDeleter()(entry);
}

void VerdictCache::Shard::Clear() {
  for (Entry* entry = newest; entry != nullptr;) {
    Entry* const older = entry->older;
    EntryDeleter()(entry);
    entry = older;
  }
  newest = oldest = nullptr;
  std::vector<Slot>().swap(slots);
  shift = 64;
  count = 0;
  bytes = 0;
}

void VerdictCache::Trim(Shard& shard, size_t limit) {
  if (limit == 0) {
    shard.Clear();
    return;
  }
  // Least recently used out first, approximately: an answer found since it came to the
  // front goes back there once instead. Each answer is passed over at most once per call.
  size_t chances = shard.count;
  while (shard.bytes > limit && shard.oldest != nullptr) {
    Entry* const last = shard.oldest;
    if (chances > 0 && last->used.load(std::memory_order_relaxed)) {
      --chances;
      last->used.store(false, std::memory_order_relaxed);
      shard.ToFront(last);
      continue;
    }
    shard.Drop(last);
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
    const Entry* const entry = shard.Lookup(t_key, hash);
    if (entry == nullptr) return false;
    if (Valid(*entry, current)) {
      // Written only when it changes, so that answers found on many threads stay unwritten.
      if (!entry->used.load(std::memory_order_relaxed)) entry->used.store(true, std::memory_order_relaxed);
      entry->Give(out);
      ThreadAnswer& copy = PlaceFor(copies, serial);
      if (copy.serial == serial && copy.finds > 0) {
        --copy.finds;
      } else if (ThreadAnswer::Fits(entry->Key(), entry->hostCount, entry->categoryCount)) {
        copy.Copy(serial, hash, entry->Key(), entry->made, entry->Hosts(), *out);
      }
      return true;
    }
  }
  // A stale answer is dropped when met, unless it was replaced meanwhile.
  std::unique_lock lock(shard.mutex);
  Entry* const entry = shard.Lookup(t_key, hash);
  if (entry != nullptr && !Valid(*entry, current)) shard.Drop(entry);
  return false;
}

void VerdictCache::Keep(uint32_t database, std::u16string_view sid, std::u16string_view address,
                        const StateStamp& made, std::span<const uint64_t> hosts, const KeptVerdict& verdict) {
  const size_t budget = budget_.load();
  if (budget == 0 || verdict.categories.size() > kMaxVerdictCategories) return;
  if (!MakeKey(database, sid, address, t_key)) return;
  // Made before the shard's lock is taken.
  OwnedEntry entry = MakeEntry(t_key, made, hosts, verdict);
  const size_t limit = budget / kShards;
  if (entry->cost > limit) return;
  Shard& shard = ShardOf(entry->hash);
  std::unique_lock lock(shard.mutex);
  // Checked under the shard's lock: a host write that comes after this clears the answer
  // by its generation or its hosts, and one that came before is seen here.
  if (!Valid(*entry, changes_.Current())) return;
  if (Entry* const kept = shard.Lookup(entry->Key(), entry->hash); kept != nullptr) shard.Drop(kept);
  shard.Add(std::move(entry));
  Trim(shard, limit);
}

size_t VerdictCache::size() const {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::shared_lock lock(shards_[i].mutex);
    n += shards_[i].count;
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
