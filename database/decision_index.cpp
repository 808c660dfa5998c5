#include "database/decision_index.h"

#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include "database/normal_address.h"
#include "support/exceptions.h"
#include "support/oledb_ids.h"

namespace {

// Each table in an order its statements give its rows: the cache and list rows by id (the
// order a host's rows come in), the links as their index orders them.
constexpr const char kCacheRows[] = "SELECT Field1,Field2,Field4 FROM USysTable15 ORDER BY Field1";
constexpr const char kListRows[] = "SELECT Field2,Field3,Field6,Field1 FROM USysTable17 ORDER BY Field1";
constexpr const char kLinks[] = "SELECT Field1,Field2 FROM USysTable16 ORDER BY Field1,Field2,rowid";
constexpr const char kCatalogue[] = "SELECT Field1,Field2 FROM USysTable7";
constexpr const char kPolicyCategories[] = "SELECT Field1,Field2 FROM USysTable6";

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// A hash of its own, unlike the standard one.
uint64_t SecondHash(std::string_view text) {
  uint64_t h = 0x243F6A8885A308D3ull ^ (text.size() * 0x9E3779B97F4A7C15ull);
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    h = (h ^ word) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, text.data() + at, text.size() - at);
  return Mix(h ^ tail);
}

// Thrown inside Read for a value the index does not model.
struct Unmodelled {};

bool StopAsked(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

class Statement {
 public:
  Statement(CSessionWrapper& session, const char* text) : session_(session) {
    const HRESULT hr = session.session->Prepare(text, IID_ICommand, &lease_);
    if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  }
  bool Step() {
    const int rc = sqlite3_step(lease_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw QEB::OLEDB::ExceptionDB(session_.session->ReportError(rc, IID_ICommand));
    return false;
  }
  int Type(int column) const { return sqlite3_column_type(lease_.get(), column); }
  int64_t Int(int column) const { return sqlite3_column_int64(lease_.get(), column); }
  std::string_view Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(lease_.get(), column));
    return text != nullptr ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(lease_.get(), column)))
                           : std::string_view();
  }
  // An integer, or none for NULL; anything else is not modelled.
  std::optional<int64_t> IntOrNull(int column) const {
    const int type = Type(column);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER) throw Unmodelled{};
    return Int(column);
  }

 private:
  CSessionWrapper& session_;
  QEB::OLEDB::StatementLease lease_;
};

}  // namespace

// The host rows as the scans find them, each with the plain text of its host: taken from
// the index before when its row of the same id held the same cipher text (both scans go by
// id, so this is a walk beside the rows before), else decrypted at the end, many at once on
// a few threads (the first reading of a large database decrypts every host).
class DecisionIndex::HostDrafts {
 public:
  explicit HostDrafts(const DecisionIndex* before) : before_(before) {
    if (before != nullptr) drafts_.reserve(before->plains_.size() + before->plains_.size() / 8);
  }

  // Rows come by table (the cache's, then the lists') and within it by id.
  void Add(int64_t id, std::string_view cipherText, const HostRow& row) {
    Draft d{Plain{row.kind, id, HostKeyOf(cipherText), HostKey{}}, HostKey{}, row};
    bool known = false;
    if (before_ != nullptr) {
      const std::vector<Plain>& rows = before_->plains_;
      while (cursor_ < rows.size() &&
             (rows[cursor_].table < d.plain.table || (rows[cursor_].table == d.plain.table && rows[cursor_].id < id))) {
        ++cursor_;
      }
      if (cursor_ < rows.size()) {
        const Plain& p = rows[cursor_];
        known = p.table == d.plain.table && p.id == id && p.stored.first == d.plain.stored.first &&
                p.stored.second == d.plain.stored.second;
        if (known) d.plain.plain = p.plain;
      }
      if (known && row.kind == HostRow::kList) {
        const std::vector<OtherForm>& others = before_->others_;
        while (otherCursor_ < others.size() && others[otherCursor_].id < id) ++otherCursor_;
        if (otherCursor_ < others.size() && others[otherCursor_].id == id) d.normal = others[otherCursor_].normal;
      }
    }
    if (!known) {
      pending_.push_back(Pending{drafts_.size(), texts_.size(), cipherText.size()});
      texts_.append(cipherText);
    }
    drafts_.push_back(d);
  }

  // Decrypts what is pending and hands out the rows of the hosts that have a plain text,
  // and what each row was found to be; when `stop` is set meanwhile, gives up with nothing.
  void Finish(CFieldCipher& cipher, std::vector<HashedRows<HostRow>::Item>* hosts, std::vector<Plain>* plains,
              std::vector<OtherForm>* others, const std::atomic<bool>* stop) {
    stop_ = stop;
    Decrypt(cipher);
    if (StopAsked(stop)) return;
    plains->reserve(drafts_.size());
    hosts->reserve(drafts_.size());
    auto add = [&](const Draft& d, const HostKey& key) {
      if (key.first == 0 && key.second == 0) return;
      HostRow row = d.row;
      row.check = key.second;
      hosts->push_back({key.first, row});
    };
    for (const Draft& d : drafts_) {
      plains->push_back(d.plain);
      add(d, d.plain.plain);
      add(d, d.normal);
      if (d.normal.first != 0 || d.normal.second != 0) others->push_back(OtherForm{d.plain.id, d.normal});
    }
  }

 private:
  struct Draft {
    Plain plain;
    HostKey normal;  // of a list row's normal form when that is another text
    HostRow row;
  };
  struct Pending {
    size_t draft;
    size_t at;
    size_t length;
  };

  void DecryptRange(CFieldCipher& cipher, size_t from, size_t to) {
    std::u16string text;
    for (size_t i = from; i < to; ++i) {
      if (i % 1024 == 0 && StopAsked(stop_)) return;
      const Pending& p = pending_[i];
      if (cipher.DecryptExactStr(std::string_view(texts_).substr(p.at, p.length), &text)) {
        Draft& d = drafts_[p.draft];
        d.plain.plain = HostKeyOf(std::u16string_view(text));
        if (d.plain.table != HostRow::kList) continue;
        const NormalListEntry normal = NormalizeListEntry(text);
        if (normal.text.str() != text) d.normal = HostKeyOf(std::u16string_view(normal.text.str()));
      }
    }
  }

  void Decrypt(CFieldCipher& cipher) {
    DecryptInShares(cipher, pending_.size(),
                    [this](CFieldCipher& own, size_t from, size_t to) { DecryptRange(own, from, to); });
  }

  const DecisionIndex* before_;
  const std::atomic<bool>* stop_ = nullptr;
  size_t cursor_ = 0;       // in before_->plains_
  size_t otherCursor_ = 0;  // in before_->others_
  std::vector<Draft> drafts_;
  std::vector<Pending> pending_;
  std::string texts_;  // the cipher texts to decrypt, one after another
};

HostKey HostKeyOf(std::string_view cipherText) {
  return HostKey{std::hash<std::string_view>()(cipherText), SecondHash(cipherText)};
}

HostKey HostKeyOf(std::u16string_view host) {
  return HostKey{std::hash<std::u16string_view>()(host),
                 SecondHash(std::string_view(reinterpret_cast<const char*>(host.data()), host.size() * 2))};
}

const std::string* DecisionIndex::Code(int64_t category) const {
  const auto it = catalogue_.find(category);
  return it != catalogue_.end() ? &it->second : nullptr;
}

bool DecisionIndex::Listed(int64_t policy, std::optional<int64_t> category) const {
  const auto it = policies_.find(policy);
  if (it == policies_.end()) return false;
  const PolicyCategories& p = it->second;
  if (!category.has_value() || p.anyNull) return true;
  return std::binary_search(p.categories.begin(), p.categories.end(), *category);
}

std::shared_ptr<const DecisionIndex> DecisionIndex::Read(CSessionWrapper& session, CFieldCipher& cipher,
                                                         const StateStamp& made, size_t maxRows,
                                                         const DecisionIndex* before, size_t* rows,
                                                         const std::atomic<bool>* stop,
                                                         const std::function<void()>& rowsRead) {
  if (!session.session) {
    QEB::OLEDB::ReportEngineError(u"no open session", IID_ICommand);
    throw QEB::OLEDB::ExceptionDB(E_FAIL);
  }
  auto index = std::make_shared<DecisionIndex>();
  index->made_ = made;
  size_t read = 0;
  auto counted = [&] {
    if (++read > maxRows) throw Unmodelled{};
    if (StopAsked(stop)) throw QEB::OLEDB::ExceptionDB(E_ABORT);
  };
  std::unordered_map<std::string, uint32_t> typeIds{{std::string(), kNullType}};
  index->types_.emplace_back();
  // A type as the rank text prints it and the verdict compares it: NULL as the empty text.
  auto typeOf = [&](const Statement& s, int column) -> uint32_t {
    const int type = s.Type(column);
    if (type == SQLITE_NULL) return kNullType;
    const std::string_view text = s.Text(column);
    // printf's %s would end such a text at its first NUL.
    if (type != SQLITE_TEXT || text.find('\0') != std::string_view::npos) throw Unmodelled{};
    const auto [it, added] = typeIds.try_emplace(std::string(text), static_cast<uint32_t>(index->types_.size()));
    if (added) index->types_.emplace_back(text);
    return it->second;
  };
  HostDrafts drafts(before);
  try {
    {
      // Texts compare as the bytes a statement binds only in a UTF-8 database.
      Statement encoding(session, "PRAGMA encoding");
      if (!encoding.Step() || encoding.Text(0) != "UTF-8") throw Unmodelled{};
    }
    std::vector<HashedRows<HostRow>::Item> hosts;
    {
      Statement s(session, kCacheRows);
      while (s.Step()) {
        counted();
        // A host that is not text never equals the text a check binds.
        if (s.Type(1) != SQLITE_TEXT) continue;
        // The rank text holds the id plus one, which must not overflow.
        const int64_t id = s.Int(0);
        if (id == std::numeric_limits<int64_t>::max()) throw Unmodelled{};
        drafts.Add(id, s.Text(1), HostRow{0, id, typeOf(s, 2), HostRow::kCache});
      }
    }
    {
      Statement s(session, kListRows);
      while (s.Step()) {
        counted();
        const std::optional<int64_t> policy = s.IntOrNull(2);
        const uint32_t type = typeOf(s, 1);
        if (s.Type(0) != SQLITE_TEXT || !policy.has_value()) continue;
        drafts.Add(s.Int(3), s.Text(0), HostRow{0, *policy, type, HostRow::kList});
      }
    }
    std::vector<HashedRows<Link>::Item> links;
    {
      Statement s(session, kLinks);
      while (s.Step()) {
        counted();
        const std::optional<int64_t> row = s.IntOrNull(0);
        const std::optional<int64_t> category = s.IntOrNull(1);
        if (!row.has_value()) continue;
        links.push_back({LinkHash(*row), Link{*row, category.value_or(0), !category.has_value()}});
      }
    }
    index->links_.Assign(std::move(links));
    {
      Statement s(session, kCatalogue);
      while (s.Step()) {
        counted();
        const std::optional<int64_t> id = s.IntOrNull(0);
        if (id.has_value()) index->catalogue_.emplace(*id, std::string(s.Text(1)));
      }
    }
    {
      Statement s(session, kPolicyCategories);
      while (s.Step()) {
        counted();
        const std::optional<int64_t> policy = s.IntOrNull(0);
        const std::optional<int64_t> category = s.IntOrNull(1);
        if (!policy.has_value()) continue;
        PolicyCategories& p = index->policies_[*policy];
        if (category.has_value()) {
          p.categories.push_back(*category);
        } else {
          p.anyNull = true;
        }
      }
      for (auto& [policy, p] : index->policies_) std::sort(p.categories.begin(), p.categories.end());
    }
    // The hosts' texts were copied as they were read: decrypting them needs no snapshot.
    if (rowsRead) rowsRead();
    drafts.Finish(cipher, &hosts, &index->plains_, &index->others_, stop);
    if (StopAsked(stop)) throw QEB::OLEDB::ExceptionDB(E_ABORT);
    index->hosts_.Assign(std::move(hosts));
  } catch (const Unmodelled&) {
    *rows = read;
    return nullptr;
  }
  index->rows_ = read;
  *rows = read;
  return index;
}

std::shared_ptr<const DecisionIndex> DecisionIndexStore::Find(uint32_t database, const StateStamp& current) {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(database);
  if (it == slots_.end() || it->second.index == nullptr) return nullptr;
  if (it->second.index->made().verdicts != current.verdicts) return nullptr;
  return it->second.index;
}

bool DecisionIndexStore::Serving(const StateStamp& current) {
  std::lock_guard lock(mutex_);
  for (const auto& [database, slot] : slots_) {
    if (slot.index != nullptr && slot.index->made().verdicts == current.verdicts) return true;
  }
  return false;
}

bool DecisionIndexStore::ShouldRead(uint32_t database) {
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[database];
  ++slot.asked;
  if (slot.reading || slot.asked * 64 < slot.lastRows) return false;
  slot.reading = true;
  return true;
}

void DecisionIndexStore::GiveUp(uint32_t database) {
  // The checks keep asking the statements, which answer or fail by themselves, and try
  // again after a while.
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[database];
  slot.reading = false;
  slot.asked = 0;
  slot.lastRows = std::max<size_t>(slot.lastRows, 64 * 64);
}

std::shared_ptr<const DecisionIndex> DecisionIndexStore::Read(uint32_t database, CSessionWrapper& session,
                                                              CFieldCipher& cipher, const StateStamp& made,
                                                              const std::function<void()>& rowsRead) {
  size_t rows = 0;
  std::shared_ptr<const DecisionIndex> index, before;
  {
    std::lock_guard lock(mutex_);
    before = slots_[database].index;
  }
  try {
    index = DecisionIndex::Read(session, cipher, made, maxRows_, before.get(), &rows, &stopping_, rowsRead);
  } catch (const QEB::OLEDB::ExceptionDB&) {
    GiveUp(database);
    return nullptr;
  } catch (const std::bad_alloc&) {
    GiveUp(database);
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[database];
  slot.reading = false;
  slot.asked = 0;
  slot.lastRows = rows;
  // An older index is never put back over a newer one.
  if (slot.index == nullptr || index == nullptr || slot.index->made().verdicts <= made.verdicts) slot.index = index;
  return index;
}

void DecisionIndexStore::ReadBeside(uint32_t database, std::function<void()> read) {
  try {
    std::unique_lock lock(readerMutex_);
    if (stopping_) {
      lock.unlock();
      GiveUp(database);
      return;
    }
    if (!reader_.joinable()) reader_ = std::thread([this] { RunReader(); });
    readings_.push_back(Reading{database, std::move(read)});
  } catch (...) {
    // No thread to read on (or no memory to say so): the checks ask again later.
    GiveUp(database);
    return;
  }
  readerWake_.notify_one();
}

void DecisionIndexStore::RunReader() {
  std::unique_lock lock(readerMutex_);
  for (;;) {
    readerWake_.wait(lock, [this] { return stopping_ || !readings_.empty(); });
    if (stopping_) break;
    Reading reading = std::move(readings_.front());
    readings_.pop_front();
    lock.unlock();
    try {
      reading.read();
    } catch (...) {
      // It threw before its reading ended, or instead of it: Read was not through.
      GiveUp(reading.database);
    }
    lock.lock();
  }
  for (const Reading& reading : readings_) GiveUp(reading.database);
  readings_.clear();
}

void DecisionIndexStore::StopReader() {
  std::thread reader;
  {
    std::lock_guard lock(readerMutex_);
    if (!reader_.joinable()) return;
    stopping_ = true;
    reader = std::move(reader_);
  }
  readerWake_.notify_all();
  reader.join();
  std::lock_guard lock(readerMutex_);
  stopping_ = false;
}
