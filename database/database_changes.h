// The process's view of whether the policy database changed: what the URL check keeps from
// one check to the next (verdicts, the policy facts of users, the wildcard entries of the
// lists) is valid for one state of the database, never for a time.
//
// Each kind of kept value has a generation; a change of what it rests on moves the
// generation on, and a value made under an older one is not used again. A change is learnt
// in three ways:
//  - A check first asks its connection whether anything was committed since that
//    connection's last look (UnchangedSinceLook): the WAL index header that every commit
//    rewrites, read from the connection's own map of it, is compared with the copy read just
//    before that look. Alike, the database is in the state that look saw, and a kept answer
//    is given without a read transaction.
//  - Otherwise the check starts a read transaction and looks first (Look): SQLite's data-version
//    counter of its connection tells, without a disk read, whether another connection has
//    committed since that connection last looked. If so, the process's writer connection
//    (one per database, below) is asked whether anyone but itself committed; unless it can
//    say no, every generation moves on.
//  - The process's own writes that go through the writer connection (Write; the URL check's
//    cache write of an unknown host, the Logs object's writes) clear exactly what they change. The writer's own
//    counter leaves out its own commits, which is what lets it tell them apart.
//  - The seam for every other writer of the process (Committed): the Manager and the
//    system-restrictions object call it after their commits with what they changed; it
//    moves the generations of what rests on that. (Their commits are also seen by the next
//    look, since they write on connections of their own; the seam makes the change known at
//    once and to the kept values of this process that no look guards.)
//
// The order that makes it exact: a caller reads the stamp (Current) before its look, keeps
// what it makes under that stamp, and uses a kept value only when the value's stamp equals
// the generations read after its own look. A commit after a maker's snapshot moves the
// generations before any later look completes, so a value made from an older snapshot never
// passes. Any thread may call any method.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "support/session.h"

// What a commit changed, by the tables the kept values rest on.
enum class DataChange : uint32_t {
  kNothing = 0,
  kUrlCache = 1u << 0,    // the category cache and its links (USysTable15, USysTable16)
  kLists = 1u << 1,       // the black and white lists (USysTable17)
  kPolicies = 1u << 2,    // users, groups, policies, actions, policy categories, the default policy
  kCategories = 1u << 3,  // the category catalogue (USysTable7)
  kSettings = 1u << 4,    // the settings row (USysTable1)
  kTraffic = 1u << 5,     // the hourly traffic (USysTable26, USysTable27), which only the traffic check reads
  kEverything = 0xFFFFFFFFu,
};
constexpr DataChange operator|(DataChange a, DataChange b) {
  return static_cast<DataChange>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool Touches(DataChange change, DataChange what) {
  return (static_cast<uint32_t>(change) & static_cast<uint32_t>(what)) != 0;
}

// The generations at one moment.
struct StateStamp {
  uint64_t verdicts = 0;    // any change of what a decision reads
  uint64_t facts = 0;       // users, groups, policies, actions
  uint64_t lists = 0;       // the lists
  uint64_t settings = 0;    // the settings row
  uint64_t traffic = 0;     // the hourly traffic
  uint64_t hostWrites = 0;  // the last host the process's writer wrote to the cache
  friend bool operator==(const StateStamp&, const StateStamp&) = default;
};

// What a connection saw at its last look: the data-version counter, and the WAL index
// header as it read just before (none when it could not be read).
struct ConnectionWatch {
  bool watched = false;
  int64_t dataVersion = 0;
  std::optional<QEB::OLEDB::WalIndexHeader> header;
};

// The cache hosts a value was decided from (HostAndParents, cut as stored), as hashes
// (HostHash); a write of one of them makes the value stale.
uint64_t HostHash(std::u16string_view host);

class DatabaseChanges {
 public:
  DatabaseChanges();
  ~DatabaseChanges();
  DatabaseChanges(const DatabaseChanges&) = delete;
  DatabaseChanges& operator=(const DatabaseChanges&) = delete;

  // A small number naming a database file under one key material; kept values carry it, so
  // that a value of one database is never taken for another's.
  uint32_t DatabaseId(const std::string& path, uint64_t keyGeneration);

  StateStamp Current() const;

  // The seam: a commit of this process changed `what`. Every value resting on it is stale
  // from now on.
  void Committed(DataChange what);

  // The first statement of a check's read transaction on `session` (a connection of
  // `database`): learns whether anyone else committed since `watch` was taken, and updates
  // it. Throws ExceptionDB when the counter cannot be read.
  void Look(uint32_t database, CSessionWrapper& session, ConnectionWatch& watch);
  // True when no connection committed since the last Look on `session`: the WAL index header
  // reads as it did just before that look. Costs no lock and no system call, and no read
  // transaction is needed for it; false whenever it cannot tell, and a Look is due then.
  static bool UnchangedSinceLook(const CSessionWrapper& session, const ConnectionWatch& watch);

  // Runs `write` on the writer connection of `database`, which serves one write at a time,
  // and then clears what it changed: `hosts` (HostHash) for the cache rows of those hosts,
  // and `what` otherwise (kNothing for a write that changes nothing the checks read). Passes
  // on what `write` throws, after rolling back whatever transaction it left open and clearing
  // as if it had committed (it may have, before it threw); ExceptionDB when the connection
  // cannot be opened. `write` must not call back into this object's writes or looks.
  template <typename Body>
  void Write(uint32_t database, DataChange what, std::span<const uint64_t> hosts, Body&& write) {
    Writer& writer = WriterOf(database);
    std::lock_guard lock(writer.mutex);
    OpenWriter(writer);
    try {
      write(writer.session);
    } catch (...) {
      writer.session.RollbackTrans();
      Cleared(what, hosts);
      throw;
    }
    Cleared(what, hosts);
  }

  // True when none of `hosts` was written since `made` (all of them when none was).
  bool HostsUnchangedSince(const StateStamp& made, std::span<const uint64_t> hosts) const;

 private:
  struct Writer {
    std::string path;
    std::timed_mutex mutex;
    CSessionWrapper session;
    CDataSourceWrapper dataSource;
    ConnectionWatch watch;
  };

  Writer& WriterOf(uint32_t database);
  // Opens the writer's connection on first use; under its mutex.
  void OpenWriter(Writer& writer);
  // After a look that saw another connection's commit: unless the writer of `database`
  // confirms that no one but itself committed since it last looked, everything is stale.
  void Settle(uint32_t database);
  void Cleared(DataChange what, std::span<const uint64_t> hosts);
  void Invalidate(DataChange what);

  std::atomic<uint64_t> verdicts_{1}, facts_{1}, lists_{1}, settings_{1}, traffic_{1}, hostWrites_{0};

  // The hosts written by the writer since the verdicts generation moved last, with the
  // number of their write; bounded: when full, the verdicts generation moves on instead.
  mutable std::shared_mutex hostsMutex_;
  std::unordered_map<uint64_t, uint64_t> writtenHosts_;
  std::atomic<bool> anyWrittenHost_{false};
  // The number of the last write of any host of a slot (by the host's hash), never cleared:
  // a host whose slot was not written since a stamp was not either, which a check learns
  // without the lock.
  static constexpr size_t kWriteSlots = 4096;
  std::unique_ptr<std::atomic<uint64_t>[]> lastWriteOf_;
  std::atomic<uint64_t>& SlotOf(uint64_t host) const { return lastWriteOf_[(host >> 17) % kWriteSlots]; }

  std::mutex writersMutex_;
  std::map<std::pair<std::string, uint64_t>, uint32_t> ids_;
  std::map<uint32_t, std::unique_ptr<Writer>> writers_;
};

// The seam for an object whose writes are many and spread over its methods (the Manager's
// faces): made at the start of a method, it calls Committed(`what`) at the end when rows of
// `session` changed meanwhile, so that no write is missed. Never throws.
class WritesAnnouncement {
 public:
  WritesAnnouncement(DatabaseChanges& changes, CSessionWrapper& session, DataChange what = DataChange::kEverything);
  ~WritesAnnouncement();
  WritesAnnouncement(const WritesAnnouncement&) = delete;
  WritesAnnouncement& operator=(const WritesAnnouncement&) = delete;

 private:
  DatabaseChanges& changes_;
  CSessionWrapper& session_;
  DataChange what_;
  int64_t before_;
};
