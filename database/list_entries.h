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
// A reading after a change costs what changed, not what the list holds. It is exact because
// the list's row ids are never given twice (AUTOINCREMENT: a new row's id is above every id
// before) and no writer of the system changes a list row in place (rows are only inserted
// and deleted): the rows added since the reading before are those above the largest id of
// the table it saw, read by id; the rows it kept (wildcard entries, entries that do not
// decrypt, rows in another form) are asked for by id and compared with what was read, so a
// kept row that went or changed is seen; a row in normal form that is no wildcard entry is
// kept by nothing but the hash of its text (for an entry with more than a host), which
// stays after the row is gone and only costs a statement that finds nothing. The reading is
// whole, as the first one is, when the table may have given ids again or be another table:
// its schema changed, the sequence of its ids went down, or the row at the largest id read
// is there with other texts; when it cannot tell that the snapshot is no older than the
// reading before; and once the rows added since the last whole reading outnumber the rows it
// read (at least kRowsBeforeWholeReading), so that its cost is spread over as many rows. A
// row in normal form that a writer outside the system changes in place is seen at that next
// whole reading, or when the process starts again.
//
// Entries read just before, when no commit came since, serve the new state without a
// reading. Any thread may call any method.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A list entry as the wildcard pass reads it: the text between its stars. An entry that is
// the start of a dotted IPv4 literal and a star ("1.2.3.*", "192.168.*") is a range of
// addresses: it matches the addresses whose host is an IPv4 literal in it, and no other host
// that merely begins with its text ("1.2.3.45.evil.test").
class ListPattern {
 public:
  explicit ListPattern(const CString& entry);
  // Whether the entry matches an address in normal form, `url`, whose host, when it is an
  // IPv4 literal, gives the spelling `dotted` (DottedIpv4Spelling): an entry matches either
  // spelling, a range only the dotted one. An entry without a star at either end matches
  // nothing here (the exact pass had it).
  bool Matches(std::u16string_view url, std::optional<std::u16string_view> dotted = std::nullopt) const;
  bool IsWildcard() const { return kind_ != Kind::kNone; }

 private:
  enum class Kind { kNone, kPrefix, kSuffix, kInside };
  bool MatchesText(std::u16string_view url) const;
  Kind kind_;
  bool range_ = false;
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
  // What the reading that made these entries read: whole, or what changed since the one before.
  struct Reading {
    bool whole = true;
    size_t rows = 0;  // list rows it read
  };

  // The list type of the first wildcard entry in row order that matches `url` (with its
  // dotted spelling, as ListPattern::Matches takes them); none when none does. A row before
  // it whose entry does not decrypt, or the matching entry's type, throws ExceptionCrypto as
  // a pass over the rows would.
  std::optional<int32_t> MatchWildcard(std::u16string_view url,
                                       std::optional<std::u16string_view> dotted = std::nullopt) const;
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

  size_t wildcards() const { return items_.size(); }
  const Reading& reading() const { return reading_; }

 private:
  friend class ListEntriesReading;
  // A step of the pattern pass: a wildcard entry with its type, or a row that does not read.
  struct Item {
    std::optional<ListPattern> pattern;   // none for a row whose entry does not decrypt
    std::optional<int32_t> type;          // none when the type does not decrypt
    std::optional<QEB::ExceptionCrypto> error;
  };
  // A row a later reading asks for by id: one with a step of the pattern pass, or in
  // another form.
  struct Kept {
    int64_t id = 0;
    uint64_t print = 0;  // of the row's cipher texts
    int32_t item = -1;   // its step of the pattern pass, if any
    HostKey other;       // of the normal form of a row stored in another form; 0 for none
    uint32_t type = 0;   // of a row in another form, in types_
  };
  struct Other {
    uint64_t check;  // HostKey::second
    int64_t id;
    uint32_t type;   // in types_
  };
  // The table as the reading saw it, for the reading after it.
  struct TableMark {
    bool known = false;
    int64_t schema = 0;                // PRAGMA schema_version
    std::optional<int64_t> sequence;   // of the table's ids, none when it has none
    int64_t top = 0;                   // the largest id, 0 for an empty table
    uint64_t topPrint = 0;             // of that row's texts and policy
    std::optional<uint32_t> commits;   // WalIndexHeader::commits read after the reading's snapshot
  };
  // Hashes (ListTextHash) of the entries with more than a host, in layers shared with the
  // entries read before: a reading adds a layer of what it read instead of copying them.
  using HashLayer = std::unordered_set<uint64_t>;

  std::vector<Kept> kept_;  // in row order
  std::vector<Item> items_;
  std::vector<std::shared_ptr<const HashLayer>> withPath_;
  HashedRows<Other> others_;
  std::vector<std::string> types_;
  bool unreadable_ = false;  // some entry does not decrypt: any address may equal it
  TableMark mark_;
  Reading reading_;
  size_t rowsAtWhole_ = 0;      // rows the last whole reading read
  size_t addedSinceWhole_ = 0;  // rows the readings since added
};

class ListEntriesStore {
 public:
  ListEntriesStore() = default;
  ListEntriesStore(const ListEntriesStore&) = delete;
  ListEntriesStore& operator=(const ListEntriesStore&) = delete;

  // Rows added since the last whole reading, past which a reading is whole again, whatever
  // the size of the list.
  static constexpr size_t kRowsBeforeWholeReading = 65536;

  // The entries of the policy's list kept and valid for `current`; null when none are.
  std::shared_ptr<const PolicyListEntries> Find(uint32_t database, int32_t policyId, const StateStamp& current);
  // The entries of the policy's list valid for `current` (the generations read after the
  // caller's look); when none are kept, read on `session`, inside the caller's read
  // transaction, from the entries kept before by what changed since, and kept under `made`
  // (the generations read before that look). `seen` is the WAL-index header read just
  // before the transaction's snapshot (ConnectionWatch), if any: entries read under a header
  // that is still the database's now are the rows of this state too, and serve it without a
  // reading; without it the reading is whole. Throws ExceptionDB when the rows cannot be read.
  std::shared_ptr<const PolicyListEntries> For(uint32_t database, int32_t policyId, const StateStamp& made,
                                               const StateStamp& current,
                                               const std::optional<QEB::OLEDB::WalIndexHeader>& seen,
                                               CSessionWrapper& session, CFieldCipher& cipher);
  // The entries of a policy as the user's facts give it (one that is no id the store keeps:
  // not an integer, or out of range), read whole on `session` inside the caller's read
  // transaction, and not kept. Throws ExceptionDB when the rows cannot be read.
  static std::shared_ptr<const PolicyListEntries> ReadOnce(const QEB::OLEDB::SqliteValue& policy,
                                                           CSessionWrapper& session, CFieldCipher& cipher);
  // The entries of the policy's list in the snapshot of `session`'s open transaction, for
  // a caller that keeps its own: read from `before` (entries of the same policy, database
  // and keys, read with `cipher` in an earlier snapshot; null for none) by what changed
  // since, as For reads them. `seen` as for For. Throws ExceptionDB.
  static std::shared_ptr<const PolicyListEntries> ReadSince(int32_t policyId,
                                                           const std::shared_ptr<const PolicyListEntries>& before,
                                                           const std::optional<QEB::OLEDB::WalIndexHeader>& seen,
                                                           CSessionWrapper& session, CFieldCipher& cipher);

 private:
  struct Slot {
    std::mutex mutex;  // one reader of the rows at a time; the others wait for what it reads
    std::shared_ptr<const PolicyListEntries> entries;
    uint64_t validFor = 0;  // the lists generation the entries serve
    // The header read before the snapshot the entries were read in; none when unknown.
    std::optional<QEB::OLEDB::WalIndexHeader> readAt;
  };
  std::mutex mutex_;
  std::map<std::pair<uint32_t, int32_t>, std::shared_ptr<Slot>> slots_;
};

// The hash the exact-entry filter compares texts by.
uint64_t ListTextHash(std::u16string_view text);
