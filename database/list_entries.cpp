#include "database/list_entries.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "database/normal_address.h"
#include "support/oledb_ids.h"

namespace {

// More policies than this are not kept at once; the store starts again empty.
constexpr size_t kMaxPolicies = 1024;

// The rows of a policy in row order, as the pass over the rows reads them; and those above
// an id (?2).
constexpr const char kPolicyRows[] = "SELECT Field1,Field2,Field3 FROM USysTable17 WHERE Field6=?1 ORDER BY Field1";
constexpr const char kPolicyRowsAfter[] =
    "SELECT Field1,Field2,Field3 FROM USysTable17 WHERE Field6=?1 AND Field1>?2 ORDER BY Field1";
// The rows of a policy among some ids (?2 on, kIdsPerStatement of them; those not bound stay
// NULL and name no row).
constexpr int kIdsPerStatement = 500;
// What the table is: its schema's version, the sequence of its ids, its last row (and a row
// by id, read as the last row is).
constexpr const char kSchemaVersion[] = "PRAGMA schema_version";
constexpr const char kIdSequence[] = "SELECT seq FROM sqlite_sequence WHERE name='USysTable17'";
constexpr const char kLastRow[] = "SELECT Field1,Field2,Field3,Field6 FROM USysTable17 ORDER BY Field1 DESC LIMIT 1";
constexpr const char kRowById[] = "SELECT Field1,Field2,Field3,Field6 FROM USysTable17 WHERE Field1=?1";

// What follows the host of an address in normal form that has more than its host.
constexpr std::u16string_view kMoreThanAHost = u"/?";

uint64_t Mix(uint64_t a, uint64_t b) { return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2)); }

uint64_t Print(std::string_view entry, std::string_view type) {
  return Mix(std::hash<std::string_view>()(entry), std::hash<std::string_view>()(type));
}

std::string_view Column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string_view();
}

// Of a row's texts and its policy, as the statements read them.
uint64_t RowPrint(sqlite3_stmt* statement) {
  return Mix(Print(Column(statement, 1), Column(statement, 2)), std::hash<std::string_view>()(Column(statement, 3)));
}

const std::string& KeptRowsSql() {
  static const std::string sql = [] {
    std::string text = "SELECT Field1,Field2,Field3 FROM USysTable17 WHERE Field6=?1 AND Field1 IN (";
    for (int i = 0; i < kIdsPerStatement; ++i) text += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
    return text + ")";
  }();
  return sql;
}

QEB::OLEDB::StatementLease Prepare(CSessionWrapper& session, std::string_view sql) {
  QEB::OLEDB::StatementLease statement;
  const HRESULT hr = session.session->Prepare(sql, IID_ICommand, &statement);
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  return statement;
}

// True for a row, false at the end; throws ExceptionDB on a failure.
bool Step(CSessionWrapper& session, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) throw QEB::OLEDB::ExceptionDB(session.session->ReportError(rc, IID_ICommand));
  return false;
}

}  // namespace

// One reading of a policy's entries: the rows it reads, and the rows kept from the reading
// before, go in through Read and Keep in row order.
class ListEntriesReading {
 public:
  using Entries = PolicyListEntries;

  static std::shared_ptr<const Entries> Whole(const std::function<void(sqlite3_stmt*)>& bindPolicy,
                                              Entries::TableMark mark, CSessionWrapper& session,
                                              CFieldCipher& cipher);
  // Whole, and never read from again.
  static std::shared_ptr<const Entries> Once(const std::function<void(sqlite3_stmt*)>& bindPolicy,
                                             CSessionWrapper& session, CFieldCipher& cipher) {
    return Whole(bindPolicy, Entries::TableMark{}, session, cipher);
  }
  static std::shared_ptr<const Entries> Since(int32_t policyId, const std::shared_ptr<const Entries>& before,
                                              const std::optional<QEB::OLEDB::WalIndexHeader>& seen,
                                              CSessionWrapper& session, CFieldCipher& cipher);

 private:
  ListEntriesReading(Entries::TableMark mark, CSessionWrapper& session, CFieldCipher& cipher)
      : entries_(std::make_shared<Entries>()), session_(session), cipher_(cipher) {
    entries_->mark_ = mark;
  }
  static Entries::TableMark ReadMark(CSessionWrapper& session);
  // Whether the rows added since `before` are those above its largest id, and its kept
  // rows may be asked for by id, in the snapshot `now` was read in.
  static bool ChangesReadable(const Entries& before, const Entries::TableMark& now,
                              const std::optional<QEB::OLEDB::WalIndexHeader>& seen, CSessionWrapper& session);
  std::shared_ptr<const Entries> Changes(int32_t policyId, const Entries& before);

  // What a row's texts read as: the work of a row that needs no other row, so that many
  // rows are decrypted at once on a few threads.
  struct Decoded {
    std::optional<Entries::Item> item;  // its step of the pattern pass, if any
    uint64_t withPath = 0;              // the hash of an entry with more than a host
    HostKey other;                      // of its normal form, when stored in another form
  };
  static Decoded Decode(CFieldCipher& cipher, std::string_view entry, std::string_view type);
  // A row read from the table.
  void Read(int64_t id, std::string_view entry, std::string_view type) {
    Take(id, entry, type, Decode(cipher_, entry, type));
  }
  void Take(int64_t id, std::string_view entry, std::string_view type, Decoded decoded);
  // Every row `statement` gives, in batches.
  void ReadAll(sqlite3_stmt* statement);
  // A row kept by `before`, unchanged since.
  void Keep(const Entries& before, const Entries::Kept& kept);
  uint32_t TypeId(std::string_view type);
  std::shared_ptr<const Entries> Finish();

  std::shared_ptr<Entries> entries_;
  CSessionWrapper& session_;
  CFieldCipher& cipher_;
  std::vector<HashedRows<Entries::Other>::Item> others_;
  std::map<std::string, uint32_t, std::less<>> typeIds_;
  Entries::HashLayer withPath_;
  size_t rows_ = 0;
};

uint64_t ListTextHash(std::u16string_view text) {
  // Never 0, which marks a row without such an entry.
  return std::hash<std::u16string_view>()(text) | 1;
}

namespace {

// The start of a dotted IPv4 literal: up to four labels of up to three digits, a dot between
// each two, at least one dot.
bool IsDottedIpv4Start(std::u16string_view text) {
  int labels = 1, digits = 0;
  for (const char16_t c : text) {
    if (c == u'.') {
      if (digits == 0 || ++labels > 4) return false;
      digits = 0;
    } else if (c < u'0' || c > u'9' || ++digits > 3) {
      return false;
    }
  }
  return labels > 1;
}

}  // namespace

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
  range_ = kind_ == Kind::kPrefix && IsDottedIpv4Start(core_);
}

bool ListPattern::Matches(std::u16string_view url, std::optional<std::u16string_view> dotted) const {
  if (range_) return dotted.has_value() && MatchesText(*dotted);
  return MatchesText(url) || (dotted.has_value() && MatchesText(*dotted));
}

bool ListPattern::MatchesText(std::u16string_view url) const {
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

std::optional<int32_t> PolicyListEntries::MatchWildcard(std::u16string_view url,
                                                        std::optional<std::u16string_view> dotted) const {
  for (const Item& item : items_) {
    if (!item.pattern.has_value()) throw *item.error;
    if (!item.pattern->Matches(url, dotted)) continue;
    if (!item.type.has_value()) throw *item.error;
    return item.type;
  }
  return std::nullopt;
}

bool PolicyListEntries::MayBeStoredAs(std::u16string_view url) const {
  // Only entries with more than a host are remembered; a NUL ends a decrypted entry early,
  // so such an address is compared by its cipher text.
  if (unreadable_ || url.find_first_of(kMoreThanAHost) == std::u16string_view::npos ||
      url.find(u'\0') != std::u16string_view::npos) {
    return true;
  }
  const uint64_t hash = ListTextHash(url);
  for (const std::shared_ptr<const HashLayer>& layer : withPath_) {
    if (layer->count(hash) != 0) return true;
  }
  return false;
}

PolicyListEntries::TableMark ListEntriesReading::ReadMark(CSessionWrapper& session) {
  Entries::TableMark mark;
  {
    const QEB::OLEDB::StatementLease statement = Prepare(session, kSchemaVersion);
    if (!Step(session, statement.get())) return mark;
    mark.schema = sqlite3_column_int64(statement.get(), 0);
  }
  {
    QEB::OLEDB::StatementLease statement;
    // A database without the table of sequences holds no table whose ids are never given twice.
    if (FAILED(session.session->Prepare(kIdSequence, IID_ICommand, &statement))) return mark;
    if (Step(session, statement.get())) mark.sequence = sqlite3_column_int64(statement.get(), 0);
  }
  {
    const QEB::OLEDB::StatementLease statement = Prepare(session, kLastRow);
    if (Step(session, statement.get())) {
      mark.top = sqlite3_column_int64(statement.get(), 0);
      mark.topPrint = RowPrint(statement.get());
    }
  }
  // Rows without a sequence: ids that may be given again.
  mark.known = mark.sequence.has_value() || mark.top == 0;
  return mark;
}

bool ListEntriesReading::ChangesReadable(const Entries& before, const Entries::TableMark& now,
                                         const std::optional<QEB::OLEDB::WalIndexHeader>& seen,
                                         CSessionWrapper& session) {
  const Entries::TableMark& then = before.mark_;
  if (!then.known || !now.known || now.schema != then.schema) return false;
  // The snapshot is no older than the one read before when the commits counted after that
  // reading are no more than those counted before this snapshot. Fewer: an older snapshot,
  // or an index made again since, which no reading can tell apart.
  if (!seen.has_value() || !then.commits.has_value() ||
      static_cast<int32_t>(seen->commits() - *then.commits) < 0) {
    return false;
  }
  if (then.sequence.has_value() && !(now.sequence.has_value() && *now.sequence >= *then.sequence)) return false;
  // A row at the largest id read that reads otherwise is a row whose id was given again.
  if (then.top != 0) {
    if (now.top == then.top && now.topPrint != then.topPrint) return false;
    if (now.top > then.top) {
      const QEB::OLEDB::StatementLease statement = Prepare(session, kRowById);
      sqlite3_bind_int64(statement.get(), 1, then.top);
      if (Step(session, statement.get()) && RowPrint(statement.get()) != then.topPrint) return false;
    }
  }
  return before.addedSinceWhole_ <= std::max(before.rowsAtWhole_, ListEntriesStore::kRowsBeforeWholeReading);
}

uint32_t ListEntriesReading::TypeId(std::string_view type) {
  auto at = typeIds_.find(type);
  if (at == typeIds_.end()) {
    at = typeIds_.emplace(std::string(type), static_cast<uint32_t>(entries_->types_.size())).first;
    entries_->types_.emplace_back(type);
  }
  return at->second;
}

ListEntriesReading::Decoded ListEntriesReading::Decode(CFieldCipher& cipher, std::string_view entry,
                                                      std::string_view type) {
  Decoded decoded;
  Entries::Item item;
  try {
    std::u16string exact;
    const bool isExact = cipher.DecryptExactStr(entry, &exact);
    const CString plain = isExact ? CString(std::move(exact)) : cipher.DecryptStr(std::string(entry).c_str());
    const NormalListEntry normal = NormalizeListEntry(plain.str());
    if (normal.wildcard) {
      item.pattern = ListPattern(normal.text);
      try {
        item.type = cipher.DecryptValue<int32_t>(std::string(type).c_str());
      } catch (const QEB::ExceptionCrypto& e) {
        item.error = e;
      }
    }
    if (plain.str().find_first_of(kMoreThanAHost) != std::u16string::npos) decoded.withPath = ListTextHash(plain.str());
    // A text whose cipher text is not the stored one is found by no statement either.
    if (isExact && !(normal.text == plain)) decoded.other = HostKeyOf(std::u16string_view(normal.text.str()));
  } catch (const QEB::ExceptionCrypto& e) {
    item.error = e;
  }
  if (item.pattern.has_value() || item.error.has_value()) decoded.item = std::move(item);
  return decoded;
}

void ListEntriesReading::Take(int64_t id, std::string_view entry, std::string_view type, Decoded decoded) {
  ++rows_;
  Entries::Kept kept;
  kept.id = id;
  kept.other = decoded.other;
  if (decoded.withPath != 0) withPath_.insert(decoded.withPath);
  if (decoded.item.has_value()) {
    kept.item = static_cast<int32_t>(entries_->items_.size());
    entries_->items_.push_back(std::move(*decoded.item));
  }
  const bool other = kept.other.first != 0 || kept.other.second != 0;
  // As printf's %s gives it.
  if (other) kept.type = TypeId(type.substr(0, type.find('\0')));
  if (kept.item >= 0 || other) {
    kept.print = Print(entry, type);
    entries_->kept_.push_back(kept);
  }
}

void ListEntriesReading::ReadAll(sqlite3_stmt* statement) {
  // A batch bounds the texts held at once (some 50 MB) and is large enough for several
  // threads' shares; rows go in in row order.
  constexpr size_t kBatchRows = 1 << 17;
  struct Row {
    int64_t id;
    std::string entry;
    std::string type;
  };
  std::vector<Row> rows;
  std::vector<Decoded> decoded;
  const auto take = [&] {
    decoded.assign(rows.size(), Decoded{});
    DecryptInShares(cipher_, rows.size(), [&](CFieldCipher& cipher, size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) decoded[i] = Decode(cipher, rows[i].entry, rows[i].type);
    });
    for (size_t i = 0; i < rows.size(); ++i) Take(rows[i].id, rows[i].entry, rows[i].type, std::move(decoded[i]));
    rows.clear();
  };
  while (Step(session_, statement)) {
    rows.push_back(Row{sqlite3_column_int64(statement, 0), std::string(Column(statement, 1)),
                       std::string(Column(statement, 2))});
    if (rows.size() == kBatchRows) take();
  }
  take();
}

void ListEntriesReading::Keep(const Entries& before, const Entries::Kept& kept) {
  Entries::Kept now = kept;
  if (kept.item >= 0) {
    now.item = static_cast<int32_t>(entries_->items_.size());
    entries_->items_.push_back(before.items_[static_cast<size_t>(kept.item)]);
  }
  if (kept.other.first != 0 || kept.other.second != 0) now.type = TypeId(before.types_[kept.type]);
  entries_->kept_.push_back(now);
}

std::shared_ptr<const PolicyListEntries> ListEntriesReading::Finish() {
  Entries& entries = *entries_;
  for (const Entries::Item& item : entries.items_) entries.unreadable_ |= !item.pattern.has_value();
  for (const Entries::Kept& kept : entries.kept_) {
    if (kept.other.first != 0 || kept.other.second != 0) {
      others_.push_back({kept.other.first, Entries::Other{kept.other.second, kept.id, kept.type}});
    }
  }
  entries.others_.Assign(std::move(others_));
  if (!withPath_.empty()) {
    auto layer = std::make_shared<const Entries::HashLayer>(std::move(withPath_));
    // A layer joins the one below while it is at least half its size: layers halve in size
    // upwards, so a lookup asks a few, and a hash is copied a few times in its life.
    while (!entries.withPath_.empty() && layer->size() * 2 >= entries.withPath_.back()->size()) {
      auto joined = std::make_shared<Entries::HashLayer>(*entries.withPath_.back());
      joined->insert(layer->begin(), layer->end());
      layer = std::move(joined);
      entries.withPath_.pop_back();
    }
    entries.withPath_.push_back(std::move(layer));
  }
  entries.reading_.rows = rows_;
  QEB::OLEDB::WalIndexHeader after;
  if (session_.session->ReadWalIndexHeader(&after)) entries.mark_.commits = after.commits();
  return entries_;
}

std::shared_ptr<const PolicyListEntries> ListEntriesReading::Whole(
    const std::function<void(sqlite3_stmt*)>& bindPolicy, Entries::TableMark mark, CSessionWrapper& session,
    CFieldCipher& cipher) {
  ListEntriesReading reading(mark, session, cipher);
  const QEB::OLEDB::StatementLease statement = Prepare(session, kPolicyRows);
  sqlite3_stmt* stmt = statement.get();
  bindPolicy(stmt);
  reading.ReadAll(stmt);
  Entries& entries = *reading.entries_;
  entries.reading_.whole = true;
  entries.rowsAtWhole_ = reading.rows_;
  return reading.Finish();
}

std::shared_ptr<const PolicyListEntries> ListEntriesReading::Changes(int32_t policyId, const Entries& before) {
  // The kept rows as they are now: the same texts, other texts, or gone.
  const std::vector<Entries::Kept>& kept = before.kept_;
  enum class Now : uint8_t { kGone, kSame, kChanged };
  std::vector<Now> now(kept.size(), Now::kGone);
  std::map<size_t, std::pair<std::string, std::string>> changed;
  if (!kept.empty()) {
    const QEB::OLEDB::StatementLease statement = Prepare(session_, KeptRowsSql());
    sqlite3_stmt* stmt = statement.get();
    for (size_t first = 0; first < kept.size(); first += kIdsPerStatement) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      sqlite3_bind_int(stmt, 1, policyId);
      const size_t last = std::min(kept.size(), first + kIdsPerStatement);
      for (size_t i = first; i < last; ++i) sqlite3_bind_int64(stmt, static_cast<int>(i - first) + 2, kept[i].id);
      while (Step(session_, stmt)) {
        ++rows_;
        const int64_t id = sqlite3_column_int64(stmt, 0);
        const auto at = std::lower_bound(kept.begin() + static_cast<ptrdiff_t>(first),
                                         kept.begin() + static_cast<ptrdiff_t>(last), id,
                                         [](const Entries::Kept& k, int64_t v) { return k.id < v; });
        const auto index = static_cast<size_t>(at - kept.begin());
        if (Print(Column(stmt, 1), Column(stmt, 2)) == at->print) {
          now[index] = Now::kSame;
        } else {
          now[index] = Now::kChanged;
          changed[index] = {std::string(Column(stmt, 1)), std::string(Column(stmt, 2))};
        }
      }
    }
  }
  const size_t verified = rows_;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (now[i] == Now::kSame) Keep(before, kept[i]);
    if (now[i] == Now::kChanged) Read(kept[i].id, changed[i].first, changed[i].second);
  }
  rows_ = verified;
  // Ids are never given twice: every row added since has an id above the largest then.
  const QEB::OLEDB::StatementLease statement = Prepare(session_, kPolicyRowsAfter);
  sqlite3_stmt* stmt = statement.get();
  sqlite3_bind_int(stmt, 1, policyId);
  sqlite3_bind_int64(stmt, 2, before.mark_.top);
  const size_t added = rows_;
  ReadAll(stmt);
  Entries& entries = *entries_;
  entries.reading_.whole = false;
  entries.rowsAtWhole_ = before.rowsAtWhole_;
  entries.addedSinceWhole_ = before.addedSinceWhole_ + (rows_ - added);
  entries.withPath_ = before.withPath_;
  return Finish();
}

std::shared_ptr<const PolicyListEntries> ListEntriesReading::Since(
    int32_t policyId, const std::shared_ptr<const Entries>& before,
    const std::optional<QEB::OLEDB::WalIndexHeader>& seen, CSessionWrapper& session, CFieldCipher& cipher) {
  const Entries::TableMark mark = ReadMark(session);
  if (before != nullptr && ChangesReadable(*before, mark, seen, session)) {
    return ListEntriesReading(mark, session, cipher).Changes(policyId, *before);
  }
  return Whole([policyId](sqlite3_stmt* statement) { sqlite3_bind_int(statement, 1, policyId); }, mark, session,
               cipher);
}

std::shared_ptr<const PolicyListEntries> ListEntriesStore::ReadOnce(const QEB::OLEDB::SqliteValue& policy,
                                                                    CSessionWrapper& session, CFieldCipher& cipher) {
  return ListEntriesReading::Once([&](sqlite3_stmt* statement) { policy.Bind(statement, 1); }, session, cipher);
}

std::shared_ptr<const PolicyListEntries> ListEntriesStore::ReadSince(
    int32_t policyId, const std::shared_ptr<const PolicyListEntries>& before,
    const std::optional<QEB::OLEDB::WalIndexHeader>& seen, CSessionWrapper& session, CFieldCipher& cipher) {
  return ListEntriesReading::Since(policyId, before, seen, session, cipher);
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
  // under `made`, so that a later check uses it only when nothing moved, and reads what
  // changed since.
  slot->entries = ListEntriesReading::Since(policyId, slot->entries, seen, session, cipher);
  slot->validFor = made.lists;
  slot->readAt = seen;
  return slot->entries;
}
