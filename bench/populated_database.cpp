/*
 * Fills a fresh test database in one transaction with policies, groups, users, cached hosts and
 * the black and white list, then opens the session the benchmarks measure. The same arithmetic
 * that places rows here is used again to pick hosts and users for a query, so a lookup knows
 * beforehand which kind of row it will meet. The spacing of the wildcard rows and the host and SID
 * formats must therefore stay the same on both sides.
 */
#include "bench/populated_database.h"

#include <sqlite3.h>

#include <stdexcept>

#include "database/sql_values.h"

namespace bench_support {

namespace {

// The wildcard entries of the list: suffix, prefix and inside patterns.
CString WildcardEntry(int k) {
  switch (k % 3) {
    case 0: return CString::FromUtf8("*.wild" + std::to_string(k) + ".example.org");
    case 1: return CString::FromUtf8("promo" + std::to_string(k) + ".example.org/*");
    default: return CString::FromUtf8("*banner" + std::to_string(k) + "*");
  }
}

constexpr int kWildcards = 20;

// The list rows through one prepared statement: a million rows are too many for a text each.
void AddListRows(testing_support::TestDatabase& db, int entries, int64_t policy) {
  sqlite3* handle = db.session().session->handle();
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(handle, "INSERT INTO USysTable17 (Field2,Field3,Field4,Field5,Field6) VALUES(?,?,?,?,?)", -1,
                         &insert, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(handle));
  }
  const std::string black = EncryptedIntText(db.cipher(), -1).ToUtf8(), white = EncryptedIntText(db.cipher(), 0).ToUtf8();
  const std::string noTime = EncryptedDoubleText(db.cipher(), 0.0).ToUtf8();
  // With 10,000 entries every is 500, so rows 250, 750 and so on to 9750 take wildcards 0 to 19. A
  // list shorter than kWildcards gives 0 and gets none; the test for that also keeps the remainder
  // from dividing by zero.
  const int every = entries / kWildcards;
  for (int l = 0; l < entries; ++l) {
    const CString entry = every > 0 && l % every == every / 2 ? WildcardEntry(l / every) : Populated::Host("listed", l);
    const std::string text = EncryptedStrText(db.cipher(), entry).ToUtf8();
    const std::string& type = l % 2 == 0 ? black : white;
    // SQLite must copy this text, which dies with the pass; the type and time texts outlive the
    // statement and are bound without a copy.
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, noTime.data(), static_cast<int>(noTime.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, noTime.data(), static_cast<int>(noTime.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 5, policy);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(handle));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

}  // namespace

Populated::Populated(int listEntries) : listEntries(listEntries) {
  db.Exec("BEGIN");
  const int64_t actions[] = {db.AddAction(false, true), db.AddAction(false, false), db.AddAction(true, true),
                             db.AddAction(true, false)};
  int64_t categories[20];
  for (int i = 0; i < 20; ++i) categories[i] = db.AddCategory(100 + i);
  int64_t policies[50];
  for (int i = 0; i < 50; ++i) {
    policies[i] = db.AddPolicy(actions[i % 4], actions[(i + 1) % 4], actions[(i + 2) % 4]);
    // The step grows with i % 3: policy 0 lists all 20 categories, policy 1 every second one and
    // policy 2 every third.
    for (int c = 0; c < 20; c += 1 + i % 3) db.ListCategory(policies[i], categories[c]);
  }
  db.SetDefaultPolicy(policies[0]);
  int64_t groups[50];
  for (int i = 0; i < 50; ++i) groups[i] = db.AddGroup(policies[i % 2 == 0 ? 0 : i]);
  for (int u = 0; u < kUsers; ++u) db.AddUser(Sid(u), groups[u % 50]);
  for (int h = 0; h < kCachedHosts; ++h) {
    if (h % 3 == 0) {
      // Two different categories for each such host: host 3 gets those at index 3 and 10.
      db.AddCacheRow(Host("cached", h), 6, {categories[h % 20], categories[(h + 7) % 20]});
    } else {
      db.AddCacheRow(Host("cached", h), h % 3 == 1 ? 0 : 5);
    }
  }
  AddListRows(db, listEntries, policies[0]);
  db.Exec("COMMIT");
  db.Exec("ANALYZE");
  // As a database in use stands: its pages in the file, the write-ahead log empty.
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  session = db.OpenSession();
}

CString Populated::Sid(int u) { return CString::FromUtf8("S-1-5-21-1-2-3-" + std::to_string(1000 + u)); }

CString Populated::Host(const char* kind, int n) {
  return CString::FromUtf8(std::string("www.") + kind + std::to_string(n) + ".example.com");
}

Populated& Database() {
  static Populated* p = new Populated();
  return *p;
}

CString HostOf(int kind, int i, int listEntries) {
  switch (kind) {
    // 7919 shares no factor with 100,000, so 100,000 successive values of i reach each cached host
    // once, in scattered order. The product is taken in 64 bits because an int would overflow for
    // i beyond about 271,000.
    case 0: return Populated::Host("cached", static_cast<int>((int64_t{i} * 7919) % kCachedHosts));
    case 1: {
      // Rows that hold a wildcard entry name no listed host; the row after them does.
      int l = static_cast<int>((int64_t{i} * 131) % listEntries);
      const int every = listEntries / kWildcards;
      // For i = 250 and 10,000 entries, l is 2750, a wildcard row, so row 2751 is asked for.
      if (every > 0 && l % every == every / 2) l = (l + 1) % listEntries;
      return Populated::Host("listed", l);
    }
    default: return Populated::Host("unknown", i);
  }
}

// Users of even groups have policy 0, which holds the list.
CString ListUserSid(int i) { return Populated::Sid(2 * (i % kListUsers)); }

CString SidFor(int kind, int i) { return kind == 1 ? ListUserSid(i) : Populated::Sid(i % kUsers); }

const char* KindLabel(int kind) { return kind == 0 ? "cached host" : kind == 1 ? "listed host" : "unknown host"; }

}  // namespace bench_support
