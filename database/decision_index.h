// The rows the URL decision reads, held in memory for one state of the database, so that a
// check of a host seen for the first time in that state asks no statement, opens no read
// transaction and encrypts nothing: the cache rows (USysTable15) and list rows (USysTable17)
// by their host's plain text, the category links of the cache rows (USysTable16), the
// catalogue (USysTable7) and the categories of the policies (USysTable6). A stored host is
// found under the text whose cipher text it is exactly (CFieldCipher::DecryptExactStr), so
// that plain texts match where the statements' cipher texts match, and a list row also under
// the normal form it reads in when that is another text (NormalizeListEntry), as the
// statements' decision finds it through the policy's kept entries (database/list_entries.h).
// Hosts are found by two independent 64-bit hashes (a false match is about 2^-128 likely).
// Reading the index again decrypts only the hosts whose cipher texts the index before did not
// hold.
//
// An index is read in one read transaction and serves checks in a state with the verdicts
// generation it was read under, for host lists none of whose hosts the process's writer
// wrote since (DatabaseChanges::HostsUnchangedSince); any other check asks the statements.
// A database holding values that the statements would compare in ways the index does not
// model (a policy or category that is not an integer, a type that is not text) or more rows
// than the bound gets no index.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "database/database_changes.h"
#include "support/field_cipher.h"
#include "support/session.h"

// The hashes a host is found by, of its plain text (or of a cipher text, to find the plain
// text of one decrypted before).
struct HostKey {
  uint64_t first = 0;
  uint64_t second = 0;
};
HostKey HostKeyOf(std::u16string_view host);
HostKey HostKeyOf(std::string_view cipherText);

// Rows found by a 64-bit hash: grouped by its leading bits, with a directory of the groups;
// the rows of one hash keep the order they were added in.
template <typename Row>
class HashedRows {
 public:
  struct Item {
    uint64_t hash;
    Row row;
  };
  void Assign(std::vector<Item> items);
  template <typename F>
  void ForEach(uint64_t hash, F&& f) const {
    if (items_.empty()) return;
    const size_t bucket = static_cast<size_t>(hash >> shift_);
    for (uint32_t i = directory_[bucket]; i < directory_[bucket + 1]; ++i) {
      if (items_[i].hash == hash) f(items_[i].row);
    }
  }
  size_t size() const { return items_.size(); }

 private:
  std::vector<Item> items_;
  std::vector<uint32_t> directory_;
  int shift_ = 63;
};

template <typename Row>
void HashedRows<Row>::Assign(std::vector<Item> items) {
  // About one row a bucket; a bucket's rows need only lie together, in the order added.
  int bits = 1;
  while (bits < 31 && (size_t{1} << bits) < items.size()) ++bits;
  shift_ = 64 - bits;
  const size_t buckets = size_t{1} << bits;
  directory_.assign(buckets + 1, 0);
  for (const Item& item : items) ++directory_[static_cast<size_t>(item.hash >> shift_) + 1];
  for (size_t b = 0; b < buckets; ++b) directory_[b + 1] += directory_[b];
  std::vector<uint32_t> next(directory_.begin(), directory_.end() - 1);
  items_.resize(items.size());
  for (Item& item : items) items_[next[static_cast<size_t>(item.hash >> shift_)]++] = std::move(item);
}

class DecisionIndex {
 public:
  static constexpr uint32_t kNullType = 0;  // a type that is NULL reads as the empty text

  // A row of the cache (kCache: `value` the row's id) or of a list (kList: `value` its policy)
  // for a host; `type` is the row's type (Field4 or Field3), an index into Type().
  struct HostRow {
    enum Kind : uint8_t { kCache, kList };
    uint64_t check;  // HostKey::second
    int64_t value;
    uint32_t type;
    Kind kind;
  };
  // A category link of a cache row, in the order the links' index gives them.
  struct Link {
    int64_t row;
    int64_t category;
    bool null;
  };

  // Reads the rows on `session`, inside the caller's read transaction begun after `made` was
  // read, decrypting with `cipher` the hosts that `before` (an index of the same database
  // and keys, if any) did not hold. `rowsRead` runs once the last row is read, before the
  // hosts are decrypted: the caller ends its transaction there, so that the snapshot lasts
  // no longer than the statements. Null when the database holds values the index does not
  // model or more than `maxRows` rows; `rows` receives the number of rows read either way.
  // Throws ExceptionDB; E_ABORT when `stop` (if any) is set before the reading is through,
  // which then gives up at its next row or host.
  static std::shared_ptr<const DecisionIndex> Read(CSessionWrapper& session, CFieldCipher& cipher,
                                                   const StateStamp& made, size_t maxRows, const DecisionIndex* before,
                                                   size_t* rows, const std::atomic<bool>* stop = nullptr,
                                                   const std::function<void()>& rowsRead = {});

  const StateStamp& made() const { return made_; }
  size_t rows() const { return rows_; }

  template <typename F>
  void ForEachHostRow(const HostKey& key, F&& f) const {
    hosts_.ForEach(key.first, [&](const HostRow& row) {
      if (row.check == key.second) f(row);
    });
  }
  // The hash a cache row's links are found by.
  static uint64_t LinkHash(int64_t row) { return static_cast<uint64_t>(row) * 0x9E3779B97F4A7C15ull; }
  template <typename F>
  void ForEachLink(int64_t row, F&& f) const {
    links_.ForEach(LinkHash(row), [&](const Link& link) {
      if (link.row == row) f(link);
    });
  }
  const std::string& Type(uint32_t type) const { return types_[type]; }
  // The catalogue code of a category as a statement reads it (the empty text for NULL), or
  // null for a category the catalogue lacks.
  const std::string* Code(int64_t category) const;
  // Whether a category is one of the policy's, as "a row of USysTable6 with the policy
  // whose category is it, or NULL, or the category is NULL" reads; `category` none for NULL.
  bool Listed(int64_t policy, std::optional<int64_t> category) const;

 private:
  class HostDrafts;
  // A stored host row (of the cache, then of the lists, each by id) with the plain text its
  // cipher text was found to be the cipher text of: the zero key for none.
  struct Plain {
    HostRow::Kind table;
    int64_t id;
    HostKey stored;  // of the cipher text
    HostKey plain;
  };
  // A list row (by id) whose plain text reads in another normal form.
  struct OtherForm {
    int64_t id;
    HostKey normal;
  };
  struct PolicyCategories {
    bool anyNull = false;
    std::vector<int64_t> categories;  // sorted
  };

  StateStamp made_;
  size_t rows_ = 0;
  HashedRows<HostRow> hosts_;
  HashedRows<Link> links_;
  std::vector<Plain> plains_;  // in the order of the table and the id
  std::vector<OtherForm> others_;  // by id
  std::vector<std::string> types_;
  std::unordered_map<int64_t, std::string> catalogue_;
  std::unordered_map<int64_t, PolicyCategories> policies_;
};

// The index of each database, read when none serves its state and enough checks have asked
// the statements since the last one was read that reading it pays (about one check per 64
// rows, the cost of reading a row against that of a decision by statements). The check
// that finds it is time hands the reading to the store's reader thread, and it and the
// other checks go on through the statements until the new index serves. Any thread may
// call any method.
class DecisionIndexStore {
 public:
  explicit DecisionIndexStore(size_t maxRows = kDefaultMaxRows) : maxRows_(maxRows) {}
  ~DecisionIndexStore() { StopReader(); }
  DecisionIndexStore(const DecisionIndexStore&) = delete;
  DecisionIndexStore& operator=(const DecisionIndexStore&) = delete;

  // About 64 bytes a cache or list row and 32 a link: some 200 MB at most.
  static constexpr size_t kDefaultMaxRows = 3'000'000;

  // The index of `database` serving `current` (the generations read after the caller's look);
  // null when there is none.
  std::shared_ptr<const DecisionIndex> Find(uint32_t database, const StateStamp& current);
  // Called by a check that found none: true when it should read one now (Read), which no
  // other check is doing.
  bool ShouldRead(uint32_t database);
  // Whether an index of some database serves `current` (for a benchmark that waits for one).
  bool Serving(const StateStamp& current);
  // Reads and keeps the index of `database` on `session`, inside the caller's read
  // transaction begun after `made` was read (which `rowsRead` may end, as in
  // DecisionIndex::Read); after ShouldRead said so. Null when none could be read (nor is one
  // kept): a database the index does not model, rows that do not read, memory that runs out.
  std::shared_ptr<const DecisionIndex> Read(uint32_t database, CSessionWrapper& session, CFieldCipher& cipher,
                                            const StateStamp& made, const std::function<void()>& rowsRead = {});
  // After ShouldRead said so: runs `read` on the reader thread (started when there is none),
  // without waiting for it. `read` opens a read transaction on a session of its own and
  // calls Read, or throws; a reading that throws, or that the reader drops, is given up.
  void ReadBeside(uint32_t database, std::function<void()> read);
  // After ShouldRead said so, when no reading can be made: the checks ask again after a
  // while, as after a failed reading.
  void GiveUp(uint32_t database);
  // Ends the reader thread at once: the reading it makes gives up at its next row (so does a
  // Read of any thread meanwhile), and the readings still waiting are given up. A later
  // ReadBeside starts it again.
  void StopReader();
  // Whether StopReader is under way: a reading that sees it gives up.
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::shared_ptr<const DecisionIndex> index;
    size_t asked = 0;      // checks that found none since the last read
    size_t lastRows = 0;   // rows the last read saw
    bool reading = false;
  };

  struct Reading {
    uint32_t database;
    std::function<void()> read;
  };
  void RunReader();

  const size_t maxRows_;
  std::mutex mutex_;
  std::map<uint32_t, Slot> slots_;
  // The reader thread and the readings it has yet to make: at most one per database, as
  // ShouldRead lets one reading at a time begin.
  std::mutex readerMutex_;
  std::condition_variable readerWake_;
  std::deque<Reading> readings_;
  // Set under readerMutex_, read by the readings without it.
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};
