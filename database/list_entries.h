// What the whole-address list check and the URL decision need of a policy's local list,
// read once per state of the lists (database/database_changes.h) and shared by the checks of
// the process: the wildcard entries in row order, which exact entries hold more than a host,
// and the rows stored in another form than the normal form they read in (NormalizeListEntry:
// written in upper case, with a scheme or a port, a query unsorted, by an older program or
// before the lists stored normal forms), found by that normal form. Every row is read in
// normal form. Rows stored in it stay index lookups on their cipher texts; only wildcard
// entries take part in the pattern pass and only rows in another form are kept by their
// text, so a check costs what their numbers ask, whatever the size of the list.
//
// A refresh after a change reads the policy's rows again but decrypts only rows whose cipher
// texts changed; entries read just before, when no commit came since, serve the new state
// without a reading. Any thread may call any method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/database_changes.h"
#include "database/decision_index.h"
#include "platform/cstring.h"
#include "support/exceptions.h"
#include "support/field_cipher.h"
#include "support/session.h"

// A list entry as the wildcard pass reads it: the text between its stars.
class ListPattern {
 public:
  explicit ListPattern(const CString& entry);
  // An entry without a star at either end matches nothing here (the exact pass had it).
  bool Matches(std::u16string_view url) const;
  bool IsWildcard() const { return kind_ != Kind::kNone; }

 private:
  enum class Kind { kNone, kPrefix, kSuffix, kInside };
  Kind kind_;
  std::u16string core_;
};

// The entries of one policy's list as of one state.
class PolicyListEntries {
 public:
  // A row stored in another form than the one it reads in: its id, and its type as a
  // statement prints it (the empty text for NULL, a text up to a NUL).
  struct OtherForm {
    int64_t id;
    const std::string& type;
  };

  // The list type of the first wildcard entry in row order that matches `url`; none when
  // none does. A row before it whose entry does not decrypt, or the matching entry's type,
  // throws ExceptionCrypto as a pass over the rows would.
  std::optional<int32_t> MatchWildcard(std::u16string_view url) const;
  // False only when no row is stored as `url` (an address in normal form) itself: it has
  // more than its host, and no row stored with more than a host has its text.
  bool MayBeStoredAs(std::u16string_view url) const;
  // Calls f(OtherForm) for each row stored in another form whose normal form is `text`, in
  // row order.
  template <typename F>
  void ForEachInOtherForm(std::u16string_view text, F&& f) const {
    if (others_.size() == 0) return;
    const HostKey key = HostKeyOf(text);
    others_.ForEach(key.first, [&](const Other& other) {
      if (other.check == key.second) f(OtherForm{other.id, types_[other.type]});
    });
  }
  bool AnyInOtherForm() const { return others_.size() != 0; }

  size_t rows() const { return rows_.size(); }
  size_t wildcards() const { return items_.size(); }

 private:
  friend class ListEntriesStore;
  // A step of the pattern pass: a wildcard entry with its type, or a row that does not read.
  struct Item {
    std::optional<ListPattern> pattern;   // none for a row whose entry does not decrypt
    std::optional<int32_t> type;          // none when the type does not decrypt
    std::optional<QEB::ExceptionCrypto> error;
  };
  struct Row {
    int64_t id = 0;
    uint64_t print = 0;     // of the row's cipher texts
    int32_t item = -1;      // its step of the pattern pass, if any
    uint64_t entryHash = 0; // of an entry stored with more than a host; 0 for none
    HostKey other;          // of the normal form of a row stored in another form; 0 for none
  };
  struct Other {
    uint64_t check;  // HostKey::second
    int64_t id;
    uint32_t type;   // in types_
  };

  std::vector<Row> rows_;
  std::vector<Item> items_;
  std::unordered_set<uint64_t> entriesWithPath_;
  HashedRows<Other> others_;
  std::vector<std::string> types_;
  bool unreadable_ = false;  // some entry does not decrypt: any address may equal it
};

class ListEntriesStore {
 public:
  ListEntriesStore() = default;
  ListEntriesStore(const ListEntriesStore&) = delete;
  ListEntriesStore& operator=(const ListEntriesStore&) = delete;

  // The entries of the policy's list kept and valid for `current`; null when none are.
  std::shared_ptr<const PolicyListEntries> Find(uint32_t database, int32_t policyId, const StateStamp& current);
  // The entries of the policy's list valid for `current` (the generations read after the
  // caller's look); when none are kept, read on `session`, inside the caller's read
  // transaction, and kept under `made` (the generations read before that look). `seen` is
  // the WAL-index header read just before the transaction's snapshot (ConnectionWatch), if
  // any: entries read under a header that is still the database's now are the rows of this
  // state too, and serve it without a reading. Throws ExceptionDB when the rows cannot be read.
  std::shared_ptr<const PolicyListEntries> For(uint32_t database, int32_t policyId, const StateStamp& made,
                                               const StateStamp& current,
                                               const std::optional<QEB::OLEDB::WalIndexHeader>& seen,
                                               CSessionWrapper& session, CFieldCipher& cipher);
  // The entries of a policy as the user's facts give it (one that is no id the store keeps:
  // not an integer, or out of range), read on `session` inside the caller's read
  // transaction, and not kept. Throws ExceptionDB when the rows cannot be read.
  static std::shared_ptr<const PolicyListEntries> ReadOnce(const QEB::OLEDB::SqliteValue& policy,
                                                           CSessionWrapper& session, CFieldCipher& cipher);

 private:
  struct Slot {
    std::mutex mutex;  // one reader of the rows at a time; the others wait for what it reads
    std::shared_ptr<const PolicyListEntries> entries;
    uint64_t validFor = 0;  // the lists generation the entries serve
    // The header read before the snapshot the entries were read in; none when unknown.
    std::optional<QEB::OLEDB::WalIndexHeader> readAt;
  };
  static std::shared_ptr<const PolicyListEntries> Read(const std::function<void(sqlite3_stmt*)>& bindPolicy,
                                                      const PolicyListEntries* before, CSessionWrapper& session,
                                                      CFieldCipher& cipher);

  std::mutex mutex_;
  std::map<std::pair<uint32_t, int32_t>, std::shared_ptr<Slot>> slots_;
};

// The hash the exact-entry filter compares texts by.
uint64_t ListTextHash(std::u16string_view text);
