#include "database/list_entries.h"

#include <functional>

#include "database/url_host.h"
#include "support/oledb_ids.h"

namespace {

// More policies than this are not kept at once; the store starts again empty.
constexpr size_t kMaxPolicies = 1024;

// The rows of a policy in row order, as the pass over the rows reads them.
constexpr const char kPolicyRows[] = "SELECT Field1,Field2,Field3 FROM USysTable17 WHERE Field6=?1 ORDER BY Field1";

uint64_t Print(std::string_view entry, std::string_view type) {
  const uint64_t a = std::hash<std::string_view>()(entry);
  const uint64_t b = std::hash<std::string_view>()(type);
  return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
}

std::string_view Column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string_view();
}

}  // namespace

uint64_t ListTextHash(std::u16string_view text) {
  // Never 0, which marks a row without such an entry.
  return std::hash<std::u16string_view>()(text) | 1;
}

ListPattern::ListPattern(const CString& entry) {
  const std::u16string& p = entry.str();
  const bool starts = !p.empty() && p.front() == u'*';
  const bool ends = !p.empty() && p.back() == u'*';
  if (starts && ends) {
    kind_ = Kind::kInside;
    core_ = p.size() <= 2 ? std::u16string() : p.substr(1, p.size() - 2);
  } else if (starts) {
    kind_ = Kind::kSuffix;
    core_ = p.substr(1);
  } else if (ends) {
    kind_ = Kind::kPrefix;
    core_ = p.substr(0, p.size() - 1);
  } else {
    kind_ = Kind::kNone;
  }
}

bool ListPattern::Matches(std::u16string_view url) const {
  switch (kind_) {
    case Kind::kInside:
      return url.find(core_) != std::u16string_view::npos;
    case Kind::kSuffix:
      return url.ends_with(core_);
    case Kind::kPrefix:
      return url.starts_with(core_);
    case Kind::kNone:
      break;
  }
  return false;
}

std::optional<int32_t> PolicyListEntries::MatchWildcard(std::u16string_view url) const {
  for (const Item& item : items_) {
    if (!item.pattern.has_value()) throw *item.error;
    if (!item.pattern->Matches(url)) continue;
    if (!item.type.has_value()) throw *item.error;
    return item.type;
  }
  return std::nullopt;
}

bool PolicyListEntries::MayEqualAnEntry(std::u16string_view url) const {
  // Only entries that hold a separator are remembered; a NUL ends a decrypted entry early,
  // so such an address is compared by its cipher text.
  if (unreadable_ || url.find_first_of(kUrlHostSeparators) == std::u16string_view::npos ||
      url.find(u'\0') != std::u16string_view::npos) {
    return true;
  }
  return entriesWithPath_.count(ListTextHash(url)) != 0;
}

std::shared_ptr<const PolicyListEntries> ListEntriesStore::Read(int32_t policyId,
                                                               const PolicyListEntries* before,
                                                               CSessionWrapper& session, CFieldCipher& cipher) {
  auto entries = std::make_shared<PolicyListEntries>();
  QEB::OLEDB::StatementLease statement;
  HRESULT hr = session.session->Prepare(kPolicyRows, IID_ICommand, &statement);
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  sqlite3_stmt* stmt = statement.get();
  sqlite3_bind_int(stmt, 1, policyId);
  // What each row of a batch is: taken from `before` when its row of the same id held the
  // same cipher texts, else decrypted with the batch's other new rows, many at once (the first
  // reading of a large list decrypts every row). Batches bound what is held meanwhile.
  struct Found {
    std::optional<PolicyListEntries::Item> item;  // its step of the pattern pass, if any
    uint64_t entryHash = 0;
  };
  struct Pending {
    size_t found;
    std::string entry;
    std::string type;
  };
  constexpr size_t kBatchRows = 1 << 16;
  std::vector<Found> found;
  std::vector<Pending> pending;
  const auto decrypt = [&](CFieldCipher& own, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      PolicyListEntries::Item item;
      Found& f = found[pending[i].found];
      try {
        const CString plain = own.DecryptStr(pending[i].entry.c_str());
        const ListPattern pattern(plain);
        if (pattern.IsWildcard()) {
          item.pattern = pattern;
          try {
            item.type = own.DecryptValue<int32_t>(pending[i].type.c_str());
          } catch (const QEB::ExceptionCrypto& e) {
            item.error = e;
          }
        } else if (plain.FindOneOf(kUrlHostSeparators) >= 0) {
          f.entryHash = ListTextHash(plain.str());
        }
      } catch (const QEB::ExceptionCrypto& e) {
        item.error = e;
      }
      if (item.pattern.has_value() || item.error.has_value()) f.item = std::move(item);
    }
  };
  // The batch's rows, in row order, into the entries.
  const auto take = [&] {
    DecryptInShares(cipher, pending.size(), decrypt);
    const size_t first = entries->rows_.size() - found.size();
    for (size_t i = 0; i < found.size(); ++i) {
      PolicyListEntries::Row& row = entries->rows_[first + i];
      row.entryHash = found[i].entryHash;
      if (found[i].item.has_value()) {
        // A row whose entry does not decrypt could equal any address.
        if (!found[i].item->pattern.has_value()) entries->unreadable_ = true;
        row.item = static_cast<int32_t>(entries->items_.size());
        entries->items_.push_back(std::move(*found[i].item));
      }
      if (row.entryHash != 0) entries->entriesWithPath_.insert(row.entryHash);
    }
    found.clear();
    pending.clear();
  };
  size_t previous = 0;  // rows of `before` are in row order too: one walk pairs them
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    PolicyListEntries::Row row;
    row.id = sqlite3_column_int64(stmt, 0);
    const std::string_view entry = Column(stmt, 1), type = Column(stmt, 2);
    row.print = Print(entry, type);
    const PolicyListEntries::Row* same = nullptr;
    if (before != nullptr) {
      while (previous < before->rows_.size() && before->rows_[previous].id < row.id) ++previous;
      if (previous < before->rows_.size() && before->rows_[previous].id == row.id &&
          before->rows_[previous].print == row.print) {
        same = &before->rows_[previous];
      }
    }
    Found f;
    if (same != nullptr) {
      f.entryHash = same->entryHash;
      if (same->item >= 0) f.item = before->items_[static_cast<size_t>(same->item)];
    } else {
      pending.push_back(Pending{found.size(), std::string(entry), std::string(type)});
    }
    found.push_back(std::move(f));
    entries->rows_.push_back(row);
    if (found.size() == kBatchRows) take();
  }
  if (rc != SQLITE_DONE) throw QEB::OLEDB::ExceptionDB(session.session->ReportError(rc, IID_ICommand));
  take();
  return entries;
}

std::shared_ptr<const PolicyListEntries> ListEntriesStore::Find(uint32_t database, int32_t policyId,
                                                                const StateStamp& current) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find({database, policyId});
    if (it == slots_.end()) return nullptr;
    slot = it->second;
  }
  std::lock_guard lock(slot->mutex);
  if (slot->entries != nullptr && slot->validFor == current.lists) return slot->entries;
  return nullptr;
}

std::shared_ptr<const PolicyListEntries> ListEntriesStore::For(uint32_t database, int32_t policyId,
                                                               const StateStamp& made, const StateStamp& current,
                                                               const std::optional<QEB::OLEDB::WalIndexHeader>& seen,
                                                               CSessionWrapper& session, CFieldCipher& cipher) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Slot>& kept = slots_[{database, policyId}];
    if (kept == nullptr) {
      if (slots_.size() > kMaxPolicies) {
        slots_.clear();
        slot = std::make_shared<Slot>();
        slots_[{database, policyId}] = slot;
      } else {
        kept = std::make_shared<Slot>();
        slot = kept;
      }
    } else {
      slot = kept;
    }
  }
  std::lock_guard lock(slot->mutex);
  if (slot->entries != nullptr && slot->validFor == current.lists) return slot->entries;
  // No commit since the header read before the reading's snapshot: that snapshot and this
  // transaction's, taken in between, hold the same rows.
  QEB::OLEDB::WalIndexHeader now;
  if (slot->entries != nullptr && slot->readAt.has_value() && session.session &&
      session.session->ReadWalIndexHeader(&now) && now == *slot->readAt) {
    slot->validFor = current.lists;
    return slot->entries;
  }
  // Made from this snapshot, it serves this check whatever moved since `made`; it is kept
  // under `made`, so that a later check uses it only when nothing moved, and reads its rows
  // again decrypting only what changed.
  slot->entries = Read(policyId, slot->entries.get(), session, cipher);
  slot->validFor = made.lists;
  slot->readAt = seen;
  return slot->entries;
}
