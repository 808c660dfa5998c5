#include "database/database_changes.h"

#include <algorithm>
#include <functional>

#include "support/exceptions.h"
#include "support/oledb_ids.h"

namespace {

// Host writes remembered one by one; past this many the verdicts are dropped all at once.
constexpr size_t kMaxWrittenHosts = 4096;

// How long a look that meets the writer mid-write (a logged visit, another look settling)
// waits for it before it trusts nothing kept.
constexpr std::chrono::milliseconds kWriterWait{10};

// SQLite's count of the commits other connections made, as this connection last read the
// database; the statement starts the read transaction's snapshot when one is open.
int64_t DataVersion(CSessionWrapper& session) {
  if (!session.session) {
    QEB::OLEDB::ReportEngineError(u"no open session", IID_ICommand);
    throw QEB::OLEDB::ExceptionDB(E_FAIL);
  }
  QEB::OLEDB::StatementLease statement;
  HRESULT hr = session.session->Prepare("PRAGMA data_version", IID_ICommand, &statement);
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  const int rc = sqlite3_step(statement.get());
  if (rc != SQLITE_ROW) throw QEB::OLEDB::ExceptionDB(session.session->ReportError(rc, IID_ICommand));
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace

uint64_t HostHash(std::u16string_view host) { return std::hash<std::u16string_view>()(host); }

DatabaseChanges::DatabaseChanges() : lastWriteOf_(new std::atomic<uint64_t>[kWriteSlots]) {
  for (size_t i = 0; i < kWriteSlots; ++i) lastWriteOf_[i].store(0);
}
DatabaseChanges::~DatabaseChanges() = default;

uint32_t DatabaseChanges::DatabaseId(const std::string& path, uint64_t keyGeneration) {
  std::lock_guard lock(writersMutex_);
  const auto [it, made] = ids_.try_emplace({path, keyGeneration}, static_cast<uint32_t>(ids_.size() + 1));
  if (made) {
    auto writer = std::make_unique<Writer>();
    writer->path = path;
    writers_.emplace(it->second, std::move(writer));
  }
  return it->second;
}

StateStamp DatabaseChanges::Current() const {
  StateStamp s;
  s.hostWrites = hostWrites_.load();
  s.verdicts = verdicts_.load();
  s.facts = facts_.load();
  s.lists = lists_.load();
  s.settings = settings_.load();
  s.traffic = traffic_.load();
  return s;
}

void DatabaseChanges::Committed(DataChange what) { Invalidate(what); }

void DatabaseChanges::Invalidate(DataChange what) {
  if (what == DataChange::kNothing) return;
  if (Touches(what, DataChange::kTraffic)) ++traffic_;
  // The URL check reads none of the traffic.
  if (what == DataChange::kTraffic) return;
  // Under the lock that host checks read under, so that no check takes a cleared list of
  // hosts for the generation before.
  std::unique_lock lock(hostsMutex_);
  ++verdicts_;
  if (Touches(what, DataChange::kPolicies)) ++facts_;
  if (Touches(what, DataChange::kLists)) ++lists_;
  if (Touches(what, DataChange::kSettings)) ++settings_;
  writtenHosts_.clear();
  anyWrittenHost_ = false;
}

void DatabaseChanges::Cleared(DataChange what, std::span<const uint64_t> hosts) {
  Invalidate(what);
  if (hosts.empty()) return;
  std::unique_lock lock(hostsMutex_);
  if (writtenHosts_.size() + hosts.size() > kMaxWrittenHosts) {
    lock.unlock();
    Invalidate(DataChange::kUrlCache);
    return;
  }
  for (const uint64_t host : hosts) {
    const uint64_t write = ++hostWrites_;
    writtenHosts_[host] = write;
    SlotOf(host).store(write);
  }
  anyWrittenHost_ = true;
}

bool DatabaseChanges::HostsUnchangedSince(const StateStamp& made, std::span<const uint64_t> hosts) const {
  // A host write clears under the writer's lock, which every look that saw the write waits
  // for (Settle); so no host written before a check's look is missed here.
  if (!anyWrittenHost_.load()) return verdicts_.load() == made.verdicts;
  const bool slotsUnwritten = std::all_of(hosts.begin(), hosts.end(),
                                          [&](uint64_t host) { return SlotOf(host).load() <= made.hostWrites; });
  if (slotsUnwritten) return verdicts_.load() == made.verdicts;
  std::shared_lock lock(hostsMutex_);
  if (verdicts_.load() != made.verdicts) return false;
  for (const uint64_t host : hosts) {
    const auto it = writtenHosts_.find(host);
    if (it != writtenHosts_.end() && it->second > made.hostWrites) return false;
  }
  return true;
}

DatabaseChanges::Writer& DatabaseChanges::WriterOf(uint32_t database) {
  std::lock_guard lock(writersMutex_);
  const auto it = writers_.find(database);
  if (it == writers_.end()) {
    QEB::OLEDB::ReportEngineError(u"no database of that number", IID_IDBInitialize);
    throw QEB::OLEDB::ExceptionDB(E_UNEXPECTED);
  }
  return *it->second;
}

void DatabaseChanges::OpenWriter(Writer& writer) {
  if (writer.session.session) return;
  const HRESULT hr = writer.dataSource.Open(CString::FromUtf8(writer.path));
  if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  writer.dataSource.OpenSession(writer.session);
}

void DatabaseChanges::Look(uint32_t database, CSessionWrapper& session, ConnectionWatch& watch) {
  // Read before the counter's statement takes the snapshot: a commit between the two shows
  // as a header that differs at the next check, never as one that matches too soon.
  QEB::OLEDB::WalIndexHeader header;
  const bool read = session.session && session.session->ReadWalIndexHeader(&header);
  // Until the look is through, no header vouches for the connection.
  watch.header.reset();
  const int64_t version = DataVersion(session);
  if (!watch.watched || version != watch.dataVersion) {
    Settle(database);
    watch.watched = true;
    watch.dataVersion = version;
  }
  if (read) watch.header = header;
}

bool DatabaseChanges::UnchangedSinceLook(const CSessionWrapper& session, const ConnectionWatch& watch) {
  QEB::OLEDB::WalIndexHeader header;
  return watch.watched && watch.header.has_value() && session.session && session.session->ReadWalIndexHeader(&header) &&
         header == *watch.header;
}

void DatabaseChanges::Settle(uint32_t database) {
  Writer& writer = WriterOf(database);
  // A writer busy with a long write cannot answer in time; nothing kept is trusted then.
  std::unique_lock lock(writer.mutex, kWriterWait);
  if (!lock.owns_lock()) {
    Invalidate(DataChange::kEverything);
    return;
  }
  try {
    OpenWriter(writer);
    const int64_t version = DataVersion(writer.session);
    if (writer.watch.watched && version == writer.watch.dataVersion) return;
    // Cleared before the writer's new baseline can confirm anyone.
    Invalidate(DataChange::kEverything);
    writer.watch.watched = true;
    writer.watch.dataVersion = version;
  } catch (...) {
    // Without the writer nothing kept is trusted; the check itself goes on.
    Invalidate(DataChange::kEverything);
  }
}

namespace {

int64_t RowsChanged(const CSessionWrapper& session) {
  return session.session ? sqlite3_total_changes64(session.session->handle()) : 0;
}

}  // namespace

WritesAnnouncement::WritesAnnouncement(DatabaseChanges& changes, CSessionWrapper& session, DataChange what)
    : changes_(changes), session_(session), what_(what), before_(RowsChanged(session)) {}

WritesAnnouncement::~WritesAnnouncement() {
  // A session opened or replaced meanwhile counts from 0 again: any count that differs.
  if (RowsChanged(session_) != before_) changes_.Committed(what_);
}
