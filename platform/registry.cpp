/*
 * Implements the Windows registry calls on an SQLite store with two tables: keys, and the values
 * that belong to them. A call takes g_mutex, opens the Store, turns its HKEY and subkey into a
 * physical path with Resolve, and finds rows by the case-folded form of that path. Handles keep a
 * path and access rights but no row, so a key deleted under an open handle is noticed at the next
 * use. Changes of several rows run in a WriteTransaction, which rolls back on an early return.
 */
#include "platform/registry.h"

#include <memory>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/account.h"
#include "platform/state_database.h"
#include "platform/state_folder.h"

// What a handle that is not predefined points to. The path keeps the spelling it was opened with
// and is folded for each lookup.
struct RegistryKey {
  std::u16string path;  // physical path, e.g. HKLM\SOFTWARE\WOW6432Node\TOLM
  REGSAM access;
};

namespace {

// The limit also keeps a value's size within the int that sqlite3_bind_blob is given.
constexpr DWORD kMaxValueBytes = 16u << 20;
const char16_t* const kPredefinedMachineKeys[] = {u"SOFTWARE", u"SYSTEM", u"HARDWARE", u"SAM", u"SECURITY"};

std::mutex g_mutex;
// The open handles, guarded by g_mutex. A handle is looked up here before it is dereferenced, so
// one that was closed yields ERROR_INVALID_HANDLE instead of a read of freed memory.
std::set<const RegistryKey*> g_handles;

bool IsPredefined(HKEY key) {
  // The predefined roots are plain numbers, not pointers to a RegistryKey, and must not be
  // dereferenced or deleted.
  const auto v = reinterpret_cast<uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000003u;
}

// Registry names compare without case: ASCII, Latin-1 and Cyrillic letters fold to upper case.
std::u16string Fold(std::u16string_view s) {
  // Letters are replaced one for one, so the folded text has the length of the original; MoveHive
  // counts on that when it cuts a prefix off both forms.
  std::u16string f(s);
  for (auto& c : f) {
    // The ranges map by a fixed distance: U+0430 becomes U+0410 and U+0450 becomes U+0400. U+00F7
    // is the division sign, which has no upper case.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0x430 && c <= 0x44F) c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0x450 && c <= 0x45F) c = static_cast<char16_t>(c - 0x50);
  }
  return f;
}

std::vector<std::u16string> Split(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    // Steps past the separator. After the last part this is size + 1, which ends the loop.
    start = end + 1;
  }
  return parts;
}

// Joins the first `count` parts, which must not be more than there are. RegCreateKeyExW uses it to
// form the path of each ancestor.
std::u16string Join(const std::vector<std::u16string>& parts, size_t count) {
  std::u16string p;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) p += u'\\';
    p += parts[i];
  }
  return p;
}

// A root such as HKLM has an empty parent, and that is what its row stores.
std::u16string ParentOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, slash));
}

std::u16string LastPart(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The open store of this process, for the state folder it was opened in.
class Store {
 public:
  ~Store() = delete;  // lives for the process; closing at exit could race other threads

  // The store for a call that writes, or only reads: a reader of a store that was never
  // written finds its fixed keys alone, in memory, and the file is made by the first write.
  LONG Open(bool write) {
    bool opened = false;
    sqlite3* db = file_.Get(write, &opened);
    // For a reader, a null database without an error text means that nothing was stored yet; a
    // writer cannot go on without the file.
    if (db == nullptr && (write || !file_.error().empty())) return ERROR_ACCESS_DENIED;
    if (db == nullptr && (db = NothingStored()) == nullptr) return ERROR_OUTOFMEMORY;
    // A different connection, as when the first write moves the process from the empty store to
    // the file, has neither the fixed keys nor the user's hive checked yet.
    if (opened || db != db_) {
      seeded_ = false;
      userHiveLoaded_ = false;
    }
    // Set before the seeding, because EnsureKeyRow prepares its statement on db_.
    db_ = db;
    // Seeded once per connection; a seeding that threw (out of memory) is done again.
    if (!seeded_) {
      for (const char16_t* root : {u"HKLM", u"HKU"}) EnsureKeyRow(root);
      for (const char16_t* name : kPredefinedMachineKeys) EnsureKeyRow(std::u16string(u"HKLM\\") + name);
      EnsureKeyRow(u"HKLM\\SOFTWARE\\Classes");
      EnsureKeyRow(u"HKLM\\SOFTWARE\\WOW6432Node");
      seeded_ = true;
    }
    return ERROR_SUCCESS;
  }

  // HKEY_CURRENT_USER's hive, loaded on first use: once per connection, and again for
  // another effective user (a child that changed its uid).
  const std::u16string& CurrentUserHive() {
    const uid_t uid = geteuid();
    // The uid is compared at each call, so the cached path cannot serve another user.
    if (!userHiveLoaded_ || userHiveUid_ != uid) {
      userHive_ = u"HKU\\" + account::SidForUid(uid);
      userHiveUid_ = uid;
      // A failed insert leaves the flag false, and the next call tries again.
      userHiveLoaded_ = EnsureKeyRow(userHive_) == ERROR_SUCCESS;
    }
    return userHive_;
  }

  sqlite3* db() const { return db_; }

  // Owns one prepared statement and finalizes it at the end of its scope. Parameters of Bind count
  // from 1 and columns of Text from 0, as in SQLite.
  struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
    bool Bind(int i, std::u16string_view s) { return BindUtf16(stmt, i, s); }
    std::u16string Text(int i) const { return ColumnUtf16(stmt, i); }
  };

  // Give it a Statement not yet prepared: the pointer is overwritten without finalizing the old
  // one.
  LONG Prepare(const char* sql, Statement* s) {
    return sqlite3_prepare_v2(db_, sql, -1, &s->stmt, nullptr) == SQLITE_OK ? ERROR_SUCCESS : Error();
  }

  LONG Error() const {
    // The low byte is the primary result code. An extended code such as 517 (SQLITE_BUSY_SNAPSHOT)
    // becomes 5, SQLITE_BUSY.
    switch (sqlite3_errcode(db_) & 0xFF) {
      case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
      case SQLITE_READONLY:
      case SQLITE_PERM:
      case SQLITE_CANTOPEN:
      case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
      case SQLITE_BUSY:
      case SQLITE_LOCKED: return ERROR_TIMEOUT;
      default: return ERROR_INVALID_DATA;
    }
  }

  bool KeyExists(std::u16string_view path) {
    Statement s;
    if (Prepare("SELECT 1 FROM keys WHERE fold=?", &s) != ERROR_SUCCESS) return false;
    s.Bind(1, Fold(path));
    return sqlite3_step(s.stmt) == SQLITE_ROW;
  }

  LONG EnsureKeyRow(std::u16string_view path) {
    Statement s;
    // A key that exists keeps its row and its first spelling, so calling this again changes
    // nothing. The parent's row is not made here; RegCreateKeyExW walks down from the root for
    // that.
    if (LONG r = Prepare("INSERT OR IGNORE INTO keys(fold, parent, path) VALUES(?, ?, ?)", &s); r != ERROR_SUCCESS) {
      return r;
    }
    s.Bind(1, Fold(path));
    s.Bind(2, Fold(ParentOf(path)));
    s.Bind(3, path);
    return sqlite3_step(s.stmt) == SQLITE_DONE ? ERROR_SUCCESS : Error();
  }

  LONG Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? ERROR_SUCCESS : Error(); }

 private:
  // Shared by the file and the in-memory store, so the same queries run on both. The unique pair
  // (key, fold) in vals is what the upsert in RegSetValueExW conflicts on, and the index on parent
  // serves the listing of subkeys.
  static constexpr const char* kSchema =
      "CREATE TABLE IF NOT EXISTS keys(fold TEXT PRIMARY KEY, parent TEXT NOT NULL, path TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);"
      "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL, fold TEXT NOT NULL, name TEXT NOT NULL,"
      " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";

  // The empty store of this process, made on first use and kept.
  sqlite3* NothingStored() {
    if (empty_ == nullptr) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
          sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, so it is closed on either
        // error; closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
      }
      empty_ = db;
    }
    return empty_;
  }

  StateDatabase file_{"registry.db", kSchema};
  sqlite3* db_ = nullptr;
  sqlite3* empty_ = nullptr;
  bool seeded_ = false;
  std::u16string userHive_;
  uid_t userHiveUid_ = 0;
  bool userHiveLoaded_ = false;
};

Store& TheStore() {
  static Store* store = new Store();
  return *store;
}

// The transaction of one multi-row change; rolls back unless committed.
class WriteTransaction {
 public:
  // IMMEDIATE takes SQLite's write lock at the start, so what is read inside the transaction
  // cannot be changed by another process before the commit. Check result() before writing.
  explicit WriteTransaction(Store& store) : store_(store), result_(store.Exec("BEGIN IMMEDIATE")) {}
  ~WriteTransaction() {
    // When BEGIN failed there is no transaction to roll back.
    if (result_ == ERROR_SUCCESS && !done_) store_.Exec("ROLLBACK");
  }
  LONG result() const { return result_; }
  LONG Commit() {
    done_ = true;
    return store_.Exec("COMMIT");
  }

 private:
  Store& store_;
  LONG result_;
  bool done_ = false;
};

// The physical path of `subKey` below `key` in the view `desired` asks for.
LONG Resolve(Store& store, HKEY key, const char16_t* subKey, REGSAM desired, std::u16string* out) {
  std::u16string base;
  if (key == HKEY_LOCAL_MACHINE) {
    base = u"HKLM";
  } else if (key == HKEY_USERS) {
    base = u"HKU";
  } else if (key == HKEY_CLASSES_ROOT) {
    base = u"HKLM\\SOFTWARE\\Classes";
  } else if (key == HKEY_CURRENT_USER) {
    // May insert the hive's row, so the store has to be open before Resolve is called.
    base = store.CurrentUserHive();
  } else if (g_handles.count(key) != 0) {
    base = key->path;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  std::vector<std::u16string> parts = Split(base);
  // A null or empty subKey adds no parts and yields the key itself.
  for (auto& part : Split(subKey != nullptr ? std::u16string_view(subKey) : std::u16string_view())) {
    if (part.size() > kMaxRegistryNameLength) return ERROR_INVALID_PARAMETER;
    parts.push_back(std::move(part));
  }
  // WOW64 redirection: the 32-bit view of HKLM\SOFTWARE lives under WOW6432Node.
  if ((desired & KEY_WOW64_32KEY) != 0 && (desired & KEY_WOW64_64KEY) == 0 && parts.size() >= 2 &&
      parts[0] == u"HKLM" && Fold(parts[1]) == u"SOFTWARE" &&
      (parts.size() == 2 || Fold(parts[2]) != u"WOW6432NODE") && (parts.size() < 3 || Fold(parts[2]) != u"CLASSES")) {
    // HKLM\SOFTWARE\TOLM becomes HKLM\SOFTWARE\WOW6432Node\TOLM. Paths already under WOW6432Node
    // are left alone, so a subkey of a redirected handle is not redirected twice, and Classes is
    // shared by both views.
    parts.insert(parts.begin() + 2, u"WOW6432Node");
  }
  *out = Join(parts, parts.size());
  return ERROR_SUCCESS;
}

LONG MakeHandle(std::u16string path, REGSAM desired, PHKEY result) {
  // The view bits are dropped because the path already contains the chosen view; what remains are
  // the rights that Allows compares.
  auto key = std::make_unique<RegistryKey>(RegistryKey{std::move(path), desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)});
  g_handles.insert(key.get());  // may throw; the key goes with it
  *result = key.release();
  return ERROR_SUCCESS;
}

// Dereferences the handle without looking it up, so call it after Resolve has accepted the key.
REGSAM AccessOf(HKEY key) { return IsPredefined(key) ? KEY_ALL_ACCESS : key->access; }

// Every needed bit has to be granted; a partial overlap is not enough.
bool Allows(REGSAM granted, REGSAM needed) { return (granted & needed) == needed; }

// Common preamble: the store is open (for writing when `write`), `key` names an existing key
// and its handle holds the `needed` rights.
LONG OpenExisting(Store& store, HKEY key, REGSAM needed, std::u16string* path, bool write = false) {
  if (LONG r = store.Open(write); r != ERROR_SUCCESS) return r;
  // A handle's path is physical already, so no view is asked for here.
  if (LONG r = Resolve(store, key, nullptr, 0, path); r != ERROR_SUCCESS) return r;
  // A handle was opened on a key that existed then, so a missing row means it was deleted since. A
  // predefined key was not opened and reports not found.
  if (!store.KeyExists(*path)) return IsPredefined(key) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  return Allows(AccessOf(key), needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A null name and an empty one both mean the key's default value.
std::u16string NameOf(const char16_t* valueName) { return valueName != nullptr ? valueName : u""; }

// Hands out the type (column `first`) and data (the next column) of a value row: the size
// alone without a buffer, ERROR_MORE_DATA with the size when the buffer is too small.
LONG CopyValue(sqlite3_stmt* row, int first, DWORD* type, BYTE* data, DWORD* size) {
  // The type is written even when the buffer turns out too small.
  if (type != nullptr) *type = static_cast<DWORD>(sqlite3_column_int64(row, first));
  const auto bytes = static_cast<DWORD>(sqlite3_column_bytes(row, first + 1));
  if (data == nullptr) {
    if (size != nullptr) *size = bytes;
    return ERROR_SUCCESS;
  }
  // Callers refuse a buffer without a size beforehand, so `size` is not null here.
  if (*size < bytes) {
    *size = bytes;
    return ERROR_MORE_DATA;
  }
  // SQLite returns a null pointer for an empty blob, which must not reach memcpy.
  if (bytes > 0) std::memcpy(data, sqlite3_column_blob(row, first + 1), bytes);
  *size = bytes;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  // Opening a key does not write, so no state file is made for it.
  if (LONG r = store.Open(false); r != ERROR_SUCCESS) return r;
  std::u16string path;
  if (LONG r = Resolve(store, key, subKey, desired, &path); r != ERROR_SUCCESS) return r;
  if (!store.KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  // The rights asked for are recorded in the handle and tested by the calls that use it.
  return MakeHandle(std::move(path), desired, result);
}

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM desired, const void*,
                     PHKEY result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  if (LONG r = store.Open(true); r != ERROR_SUCCESS) return r;
  std::u16string path;
  if (LONG r = Resolve(store, key, subKey, desired, &path); r != ERROR_SUCCESS) return r;
  // Missing ancestors are made together with the key: a return before Commit rolls back those
  // already inserted.
  WriteTransaction tx(store);
  if (tx.result() != ERROR_SUCCESS) return tx.result();
  const std::vector<std::u16string> parts = Split(path);
  bool created = false;
  // Walks down from the root. For HKLM\SOFTWARE\A\B with A present, the first three prefixes are
  // skipped and the fourth is inserted.
  for (size_t n = 1; n <= parts.size(); ++n) {
    const std::u16string prefix = Join(parts, n);
    if (store.KeyExists(prefix)) continue;
    // The roots' direct subkeys are fixed: machine keys exist, user hives are loaded.
    if (n <= 2) return ERROR_ACCESS_DENIED;
    // The right is tested once, before the first insertion, so merely opening a key that exists
    // does not need it.
    if (!created && !IsPredefined(key) && !Allows(AccessOf(key), KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (LONG r = store.EnsureKeyRow(prefix); r != ERROR_SUCCESS) return r;
    created = true;
  }
  // Committed before the handle is made, so a handle never refers to a key that was rolled back.
  if (LONG r = tx.Commit(); r != ERROR_SUCCESS) return r;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return MakeHandle(std::move(path), desired, result);
}

LONG RegCloseKey(HKEY key) {
  // Predefined keys were not allocated and stay usable after a close.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  std::lock_guard lock(g_mutex);
  // Erasing first tells an unknown or already closed handle apart, so the delete below runs once
  // per key.
  if (g_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  std::u16string path;
  if (LONG r = OpenExisting(store, key, KEY_QUERY_VALUE, &path); r != ERROR_SUCCESS) return r;
  Store::Statement s;
  if (LONG r = store.Prepare("SELECT type, data FROM vals WHERE key=? AND fold=?", &s); r != ERROR_SUCCESS) return r;
  s.Bind(1, Fold(path));
  s.Bind(2, Fold(NameOf(valueName)));
  const int step = sqlite3_step(s.stmt);
  // The key's existence was settled by OpenExisting, so no row means the value is missing.
  if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (step != SQLITE_ROW) return store.Error();
  return CopyValue(s.stmt, 0, type, data, size);
}

LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if ((data == nullptr && size != 0) || size > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  const std::u16string name = NameOf(valueName);
  // 16383 characters is the Windows limit for a value name.
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  std::u16string path;
  if (LONG r = OpenExisting(store, key, KEY_SET_VALUE, &path, true); r != ERROR_SUCCESS) return r;
  Store::Statement s;
  // An existing value is updated in its row, so it keeps its rowid and with it its place in
  // RegEnumValueW, while the name takes the new spelling.
  if (LONG r = store.Prepare(
          "INSERT INTO vals(key, fold, name, type, data) VALUES(?, ?, ?, ?, ?)"
          " ON CONFLICT(key, fold) DO UPDATE SET name=excluded.name, type=excluded.type, data=excluded.data",
          &s);
      r != ERROR_SUCCESS) {
    return r;
  }
  s.Bind(1, Fold(path));
  s.Bind(2, Fold(name));
  s.Bind(3, name);
  sqlite3_bind_int64(s.stmt, 4, type);
  // Binding a null pointer would store SQL NULL, which the NOT NULL column refuses; a valid
  // address with size 0 stores an empty blob.
  static const BYTE kNothing = 0;
  sqlite3_bind_blob(s.stmt, 5, data != nullptr ? data : &kNothing, static_cast<int>(size), SQLITE_TRANSIENT);
  return sqlite3_step(s.stmt) == SQLITE_DONE ? ERROR_SUCCESS : store.Error();
}

LONG RegDeleteValueW(HKEY key, const char16_t* valueName) {
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  std::u16string path;
  // Opened as for reading: where nothing was ever stored there is no value to delete and no reason
  // to make the file.
  if (LONG r = OpenExisting(store, key, KEY_SET_VALUE, &path); r != ERROR_SUCCESS) return r;
  Store::Statement s;
  if (LONG r = store.Prepare("DELETE FROM vals WHERE key=? AND fold=?", &s); r != ERROR_SUCCESS) return r;
  s.Bind(1, Fold(path));
  s.Bind(2, Fold(NameOf(valueName)));
  if (sqlite3_step(s.stmt) != SQLITE_DONE) return store.Error();
  // The DELETE succeeds without a match too; the count of changed rows tells whether the value
  // existed.
  return sqlite3_changes(store.db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

namespace {

// Removes `path` (when `withSelf`) and everything below it.
LONG DeleteSubtree(Store& store, const std::u16string& path, bool withSelf) {
  const std::u16string fold = Fold(path);
  // The open range between the two strings holds the paths that begin with the key and a
  // backslash. For A it takes in A\X but not AB, since B sorts before the backslash, nor A_, which
  // sorts after the bracket.
  const std::u16string low = fold + u"\\", high = fold + u"]";  // ']' follows '\' in code order
  Store::Statement values, keys;
  // The key's own rows go only when ?3 is 1. Callers run both deletions in one transaction, so
  // values do not outlive their keys.
  if (LONG r = store.Prepare("DELETE FROM vals WHERE (key>?1 AND key<?2) OR (?3 AND key=?4)", &values); r != 0) return r;
  if (LONG r = store.Prepare("DELETE FROM keys WHERE (fold>?1 AND fold<?2) OR (?3 AND fold=?4)", &keys); r != 0) return r;
  for (Store::Statement* s : {&values, &keys}) {
    s->Bind(1, low);
    s->Bind(2, high);
    sqlite3_bind_int(s->stmt, 3, withSelf ? 1 : 0);
    s->Bind(4, fold);
    if (sqlite3_step(s->stmt) != SQLITE_DONE) return store.Error();
  }
  return ERROR_SUCCESS;
}

// Roots and their direct subkeys, such as HKLM\SOFTWARE or a user's hive, have at most two parts
// and cannot be deleted.
bool IsFixedKey(const std::u16string& path) { return Split(path).size() <= 2; }

}  // namespace

LONG RegDeleteKeyExW(HKEY key, const char16_t* subKey, REGSAM desired, DWORD) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  if (LONG r = store.Open(false); r != ERROR_SUCCESS) return r;
  std::u16string path;
  if (LONG r = Resolve(store, key, subKey, desired, &path); r != ERROR_SUCCESS) return r;
  if (!store.KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  if (IsFixedKey(path)) return ERROR_ACCESS_DENIED;
  Store::Statement children;
  // Only a key without subkeys is deleted here, as on Windows; RegDeleteTreeW takes whole
  // subtrees. One child is enough to refuse.
  if (LONG r = store.Prepare("SELECT 1 FROM keys WHERE parent=? LIMIT 1", &children); r != ERROR_SUCCESS) return r;
  children.Bind(1, Fold(path));
  if (sqlite3_step(children.stmt) == SQLITE_ROW) return ERROR_ACCESS_DENIED;
  WriteTransaction tx(store);
  if (tx.result() != ERROR_SUCCESS) return tx.result();
  if (LONG r = DeleteSubtree(store, path, true); r != ERROR_SUCCESS) return r;
  return tx.Commit();
}

LONG RegDeleteTreeW(HKEY key, const char16_t* subKey) {
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  if (LONG r = store.Open(false); r != ERROR_SUCCESS) return r;
  std::u16string path;
  if (LONG r = Resolve(store, key, subKey, 0, &path); r != ERROR_SUCCESS) return r;
  if (!store.KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  // Without a subkey name the call empties `key` but leaves it in place, which is why a fixed key
  // passes the next test in that case.
  const bool withSelf = subKey != nullptr && *subKey != 0;
  if (withSelf && IsFixedKey(path)) return ERROR_ACCESS_DENIED;
  // Either of the two rights is enough.
  if (!IsPredefined(key) && !Allows(AccessOf(key), KEY_SET_VALUE) && !Allows(AccessOf(key), REG_DELETE)) {
    return ERROR_ACCESS_DENIED;
  }
  WriteTransaction tx(store);
  if (tx.result() != ERROR_SUCCESS) return tx.result();
  if (LONG r = DeleteSubtree(store, path, withSelf); r != ERROR_SUCCESS) return r;
  if (!withSelf) {
    // The key itself stays, without its values.
    Store::Statement s;
    // DeleteSubtree without the key itself also leaves the key's own values, so they are removed
    // here within the same transaction.
    if (LONG r = store.Prepare("DELETE FROM vals WHERE key=?", &s); r != ERROR_SUCCESS) return r;
    s.Bind(1, Fold(path));
    if (sqlite3_step(s.stmt) != SQLITE_DONE) return store.Error();
  }
  return tx.Commit();
}

namespace {

LONG CopyName(const std::u16string& name, char16_t* buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  // Lengths are in characters. The buffer has to hold the terminator, but the length returned
  // leaves it out: TOLM needs 5 and reports 4. When the buffer is too small the length stays as it
  // was.
  if (*length < name.size() + 1) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, char16_t* keyClass,
                   DWORD* classLength, void*) {
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  std::u16string path;
  if (LONG r = OpenExisting(store, key, KEY_ENUMERATE_SUB_KEYS, &path); r != ERROR_SUCCESS) return r;
  Store::Statement s;
  // The index is an offset into the subkeys sorted by folded path, so creating or deleting one
  // during an enumeration shifts those after it.
  if (LONG r = store.Prepare("SELECT path FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?", &s); r != 0) return r;
  s.Bind(1, Fold(path));
  sqlite3_bind_int64(s.stmt, 2, index);
  const int step = sqlite3_step(s.stmt);
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return store.Error();
  // No class is stored for a key, so it reads as an empty string.
  if (keyClass != nullptr && classLength != nullptr && *classLength > 0) *keyClass = 0;
  if (classLength != nullptr) *classLength = 0;
  return CopyName(LastPart(s.Text(0)), name, nameLength);
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                   DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  std::u16string path;
  if (LONG r = OpenExisting(store, key, KEY_QUERY_VALUE, &path); r != ERROR_SUCCESS) return r;
  Store::Statement s;
  // Ordered by rowid, not by name, so overwriting a value during an enumeration does not move it.
  if (LONG r = store.Prepare("SELECT name, type, data FROM vals WHERE key=? ORDER BY rowid LIMIT 1 OFFSET ?", &s);
      r != ERROR_SUCCESS) {
    return r;
  }
  s.Bind(1, Fold(path));
  sqlite3_bind_int64(s.stmt, 2, index);
  const int step = sqlite3_step(s.stmt);
  if (step == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (step != SQLITE_ROW) return store.Error();
  // The name goes first: if its buffer is too small, neither the type nor the data is handed out.
  if (LONG r = CopyName(s.Text(0), name, nameLength); r != ERROR_SUCCESS) return r;
  return CopyValue(s.stmt, 1, type, data, size);
}

LONG RegQueryInfoKeyW(HKEY key, char16_t* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, void*) {
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  std::u16string path;
  if (LONG r = OpenExisting(store, key, KEY_QUERY_VALUE, &path); r != ERROR_SUCCESS) return r;
  DWORD keyCount = 0, keyMax = 0, valueCount = 0, nameMax = 0, dataMax = 0;
  {
    Store::Statement s;
    if (LONG r = store.Prepare("SELECT path FROM keys WHERE parent=?", &s); r != ERROR_SUCCESS) return r;
    s.Bind(1, Fold(path));
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
      ++keyCount;
      // The longest name in characters, without a terminator, so a caller adds one when sizing a
      // buffer for RegEnumKeyExW.
      keyMax = std::max<DWORD>(keyMax, static_cast<DWORD>(LastPart(s.Text(0)).size()));
    }
  }
  {
    Store::Statement s;
    if (LONG r = store.Prepare("SELECT name, length(data) FROM vals WHERE key=?", &s); r != ERROR_SUCCESS) return r;
    s.Bind(1, Fold(path));
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
      ++valueCount;
      nameMax = std::max<DWORD>(nameMax, static_cast<DWORD>(s.Text(0).size()));
      // The length of a blob is its size in bytes.
      dataMax = std::max<DWORD>(dataMax, static_cast<DWORD>(sqlite3_column_int64(s.stmt, 1)));
    }
  }
  if (keyClass != nullptr && classLength != nullptr && *classLength > 0) *keyClass = 0;
  if (classLength != nullptr) *classLength = 0;
  if (subKeys != nullptr) *subKeys = keyCount;
  if (maxSubKeyLength != nullptr) *maxSubKeyLength = keyMax;
  if (maxClassLength != nullptr) *maxClassLength = 0;
  if (values != nullptr) *values = valueCount;
  if (maxValueNameLength != nullptr) *maxValueNameLength = nameMax;
  if (maxValueLength != nullptr) *maxValueLength = dataMax;
  if (securityDescriptor != nullptr) *securityDescriptor = 0;
  return ERROR_SUCCESS;
}

namespace {

// An unloaded hive keeps its keys and values under this root, which no handle reaches, so
// that loading it again brings them back as a hive file would.
constexpr std::u16string_view kUnloadedRoot = u"UNLOADED";

// A hive is a direct child of its root, so its name must be a single, non-empty part.
bool IsHiveName(const char16_t* subKey) {
  if (subKey == nullptr || *subKey == 0) return false;
  const std::u16string_view name(subKey);
  return name.find(u'\\') == std::u16string_view::npos && name.size() <= kMaxRegistryNameLength;
}

// Moves the subtree `from`\name to `to`\name, keys and values. Both roots are written in
// upper case, so their folded and written forms are one text.
LONG MoveHive(Store& store, std::u16string_view from, std::u16string_view to, std::u16string_view name) {
  // Nothing may be left at the destination, because the folded path is the primary key of the
  // table.
  const std::u16string fold = Fold(std::u16string(from) + u"\\" + std::u16string(name));
  const std::u16string low = fold + u"\\", high = fold + u"]";
  Store::Statement keys, values;
  // The old root is cut off and the new one put in front: with HKU, ?5 is 4 and HKU\X becomes
  // UNLOADED\X. The hive's own parent is just HKU, of which nothing remains, so it becomes
  // UNLOADED.
  if (LONG r = store.Prepare("UPDATE keys SET fold=?4||substr(fold,?5), parent=?4||substr(parent,?5),"
                             " path=?4||substr(path,?5) WHERE fold=?1 OR (fold>?2 AND fold<?3)",
                             &keys);
      r != ERROR_SUCCESS) {
    return r;
  }
  if (LONG r = store.Prepare("UPDATE vals SET key=?4||substr(key,?5) WHERE key=?1 OR (key>?2 AND key<?3)", &values);
      r != ERROR_SUCCESS) {
    return r;
  }
  // Both statements number their parameters alike, so one loop serves them.
  for (Store::Statement* s : {&keys, &values}) {
    s->Bind(1, fold);
    s->Bind(2, low);
    s->Bind(3, high);
    s->Bind(4, to);
    sqlite3_bind_int64(s->stmt, 5, static_cast<sqlite3_int64>(from.size()) + 1);
    if (sqlite3_step(s->stmt) != SQLITE_DONE) return store.Error();
  }
  return ERROR_SUCCESS;
}

// Loads a hive (bringing back what its unload kept) or unloads it, in one transaction.
LONG SwitchHive(HKEY key, const char16_t* subKey, bool load) {
  if (key != HKEY_USERS || !IsHiveName(subKey)) return ERROR_INVALID_PARAMETER;
  const std::u16string name = subKey;
  std::lock_guard lock(g_mutex);
  Store& store = TheStore();
  if (LONG r = store.Open(load); r != ERROR_SUCCESS) return r;
  const std::u16string kept = std::u16string(kUnloadedRoot) + u"\\" + name;
  // Loading a hive that is present succeeds without a change, and unloading one that is absent
  // reports not found.
  if (store.KeyExists(u"HKU\\" + name) == load) return load ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  // HKEY_CURRENT_USER stays on the process's own hive.
  if (!load && Fold(name) == Fold(account::SidForUid(geteuid()))) return ERROR_ACCESS_DENIED;
  WriteTransaction tx(store);
  if (tx.result() != ERROR_SUCCESS) return tx.result();
  LONG r = ERROR_SUCCESS;
  if (!load) {
    // Clears an earlier copy kept under this name, with which the moved rows would collide.
    r = DeleteSubtree(store, kept, true);
    if (r == ERROR_SUCCESS) r = MoveHive(store, u"HKU", kUnloadedRoot, name);
  } else if (store.KeyExists(kept)) {
    // The hive comes back with the keys and values it had when it was unloaded.
    r = MoveHive(store, kUnloadedRoot, u"HKU", name);
  } else {
    r = store.EnsureKeyRow(u"HKU\\" + name);
  }
  return r == ERROR_SUCCESS ? tx.Commit() : r;
}

}  // namespace

// The file name is not used: a hive's content comes from the store.
LONG RegLoadKeyW(HKEY key, const char16_t* subKey, const char16_t*) { return SwitchHive(key, subKey, true); }

LONG RegUnLoadKeyW(HKEY key, const char16_t* subKey) { return SwitchHive(key, subKey, false); }

LONG CRegKey::Open(HKEY parent, const char16_t* subKey, REGSAM desired) {
  // The old handle is given up first. If opening fails, m_hKey is null, since RegOpenKeyExW clears
  // its result for a failure.
  Close();
  return RegOpenKeyExW(parent, subKey, 0, desired, &m_hKey);
}

LONG CRegKey::Create(HKEY parent, const char16_t* subKey, REGSAM desired, DWORD* disposition) {
  Close();
  return RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, desired, nullptr, &m_hKey, disposition);
}

LONG CRegKey::Close() {
  // An object without a key closes successfully, so Open and Create can call this unconditionally.
  if (m_hKey == nullptr) return ERROR_SUCCESS;
  const LONG r = RegCloseKey(m_hKey);
  // Cleared whatever RegCloseKey answers, so the same handle is not closed twice.
  m_hKey = nullptr;
  return r;
}
