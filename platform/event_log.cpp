/*
 * Implements the Windows event log calls over an SQLite table. A writer registers a source name
 * and gets a handle, reports entries with it and deregisters it; readers ask for the entries after
 * a given id, or for the newest id. One mutex guards the set of handles and the use of the
 * database. Reading never asks for the database to be created, so a missing file counts as an
 * empty log, apart from errors.
 */
#include "platform/event_log.h"

#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/sid.h"
#include "platform/state_database.h"
#include "platform/state_folder.h"

namespace {

// The address of this object is the handle given to the writer.
struct EventSource {
  std::u16string name;
};

// Never destroyed: a writer may deregister from the module's unload, after the statics of
// this file would have gone.
std::mutex& g_mutex = *new std::mutex;
// Holds the registered handles. A handle is looked up here by address before it is dereferenced,
// so an unknown one is refused without touching its memory.
std::set<const EventSource*>& g_sources = *new std::set<const EventSource*>;

// Created on first use and then kept for the life of the process. AUTOINCREMENT never reuses an
// id, so a reader can pass the last id it saw and get only newer entries.
StateDatabase& LogFile() {
  static StateDatabase* file = new StateDatabase(
      "eventlog.db",
      "CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
      " source TEXT NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL, event_id INTEGER NOT NULL,"
      " user_sid TEXT NOT NULL, message TEXT NOT NULL);");
  return *file;
}

}  // namespace

HANDLE RegisterEventSourceW(const char16_t*, const char16_t* sourceName) {
  if (sourceName == nullptr || *sourceName == 0) return nullptr;
  // The log file is made by the first entry, not by a writer that may never write one.
  if (!state::CheckStateFolder(nullptr)) return nullptr;
  std::lock_guard lock(g_mutex);
  auto* source = new EventSource{sourceName};
  g_sources.insert(source);
  return source;
}

BOOL DeregisterEventSource(HANDLE source) {
  std::lock_guard lock(g_mutex);
  auto* s = static_cast<EventSource*>(source);
  // Erasing comes first because it only compares the address; the object is deleted only if it was
  // registered.
  if (g_sources.erase(s) == 0) return FALSE;
  delete s;
  return TRUE;
}

// Writes one entry, with the strings joined by line breaks; a null string leaves an empty line, so
// "a", null, "b" gives "a", a blank line and "b". The raw data is ignored.
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, const void* userSid, WORD stringCount,
                  DWORD, const char16_t** strings, const void*) {
  std::lock_guard lock(g_mutex);
  const auto* s = static_cast<const EventSource*>(source);
  if (g_sources.count(s) == 0) return FALSE;
  std::u16string message;
  for (WORD i = 0; i < stringCount && strings != nullptr; ++i) {
    if (i > 0) message += u'\n';
    if (strings[i] != nullptr) message += strings[i];
  }
  std::u16string sidText;
  if (userSid != nullptr) {
    const auto* b = static_cast<const BYTE*>(userSid);
    CSid sid;
    // A binary SID has 8 bytes of header and 4 for each sub-authority, whose count is in its
    // second byte: 5 of them make 28 bytes. A SID that cannot be read leaves the text empty, and
    // the entry is still written.
    if (CSid::FromBinary(b, 8 + 4 * size_t{b[1]}, &sid)) sidText = sid.ToString();
  }
  if (!state::StateFolderExists()) return FALSE;
  sqlite3* db = LogFile().Get(true);
  if (db == nullptr) return FALSE;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO entries(time, source, type, category, event_id, user_sid, message)"
                         " VALUES(?, ?, ?, ?, ?, ?, ?)",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return FALSE;
  }
  sqlite3_bind_int64(stmt, 1, clock_source::UnixSeconds());
  BindUtf16(stmt, 2, s->name);
  sqlite3_bind_int(stmt, 3, type);
  sqlite3_bind_int(stmt, 4, category);
  // Bound as 64 bits because an id such as 0xC0000001 does not fit a signed int; the reader
  // fetches it the same way.
  sqlite3_bind_int64(stmt, 5, eventId);
  BindUtf16(stmt, 6, sidText);
  BindUtf16(stmt, 7, message);
  const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return ok ? TRUE : FALSE;
}

// Replaces the contents of out with the entries after afterId, oldest first. On a failure midway
// it returns false but keeps the entries read so far.
bool ReadEventLog(int64_t afterId, std::vector<EventLogRecord>* out, std::string* error) {
  out->clear();
  std::lock_guard lock(g_mutex);
  sqlite3* db = LogFile().Get(false);
  if (db == nullptr) {
    // No file: no entry was ever written.
    *error = LogFile().error();
    return error->empty();
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id, time, source, type, category, event_id, user_sid, message"
                         " FROM entries WHERE id > ? ORDER BY id",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    *error = std::string("the event log cannot be read: ") + sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_int64(stmt, 1, afterId);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    out->push_back(EventLogRecord{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1), ColumnUtf16(stmt, 2),
                                  static_cast<WORD>(sqlite3_column_int(stmt, 3)),
                                  static_cast<WORD>(sqlite3_column_int(stmt, 4)),
                                  static_cast<DWORD>(sqlite3_column_int64(stmt, 5)), ColumnUtf16(stmt, 6),
                                  ColumnUtf16(stmt, 7)});
  }
  // The message is fetched before the statement is finalized, since later calls on the connection
  // may replace it.
  if (rc != SQLITE_DONE) *error = std::string("the event log cannot be read to its end: ") + sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

// Takes no lock itself: the overload it calls locks the mutex, which is not recursive. The error
// text is dropped, so a caller that must tell a failure from an empty log needs the other
// overload.
std::vector<EventLogRecord> ReadEventLog(int64_t afterId) {
  std::vector<EventLogRecord> records;
  std::string error;
  ReadEventLog(afterId, &records, &error);
  return records;
}

// Returns 0 when there is no file or no entry, and -1 when the log cannot be read. MAX over an
// empty table is NULL, which COALESCE turns into 0.
int64_t NewestEventLogId() {
  std::lock_guard lock(g_mutex);
  sqlite3* db = LogFile().Get(false);
  sqlite3_stmt* stmt = nullptr;
  if (db == nullptr && LogFile().error().empty()) return 0;
  if (db == nullptr ||
      sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(id), 0) FROM entries", -1, &stmt, nullptr) != SQLITE_OK) {
    return -1;
  }
  const int64_t id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return id;
}
