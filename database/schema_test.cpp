/*
 * Runs the schema functions against real files in a temporary folder, then works with rows in
 * databases supplied by the fixture. The file tests reopen each database on a connection of their
 * own, so they see what was committed and not just what the call reported. The row tests pin
 * properties of the schema's SQL: key generation, defaults, column comparison and the view's join.
 * Table and column names are literals here, so a rename in the schema has to be repeated.
 */
#include "database/schema.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

TEST(Schema, MakesEveryTableAndTheViewAndNeverOverwritesAFile) {
  testing_support::TempFolder folder;
  const std::string path = folder.File("new.db");
  std::string error;
  ASSERT_TRUE(CreateDatabaseFile(path, &error)) << error;
  // The exclusive create now fails with EEXIST, which the must-be-new mode turns into a refusal;
  // the expected text comes from strerror.
  EXPECT_FALSE(CreateDatabaseFile(path, &error));
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // If the prepare fails, stmt stays null and the result reads as 0; the expectation on the
  // prepare still fails the test, even where 0 was wanted.
  auto count = [&](const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    sqlite3_step(stmt);
    const int n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  };
  // Number 29 is a gap, so 36 names must exist. The total of 37 in the next test includes one
  // table outside this numbering; SQLite lists its own sqlite_sequence as a table once a schema
  // uses AUTOINCREMENT.
  for (int t = 1; t <= 37; ++t) {
    const std::string name = "USysTable" + std::to_string(t);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='" + name + "'"), t == 29 ? 0 : 1)
        << name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name='USysView1'"), 1);
  // Indexes that SQLite makes itself for a UNIQUE constraint have a null sql and do not match;
  // only an explicit CREATE UNIQUE INDEX would count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql LIKE '%UNIQUE%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM USysTable1"), 0);
  sqlite3_close(db);
}

// What a creation cut short leaves behind, and what the next run makes of it.
TEST(Schema, AFileWithoutTablesGetsTheSchemaAndAFileWithTablesIsKept) {
  testing_support::TempFolder folder;
  auto tables = [](const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'", -1, &stmt, nullptr);
    // The -1 keeps a query that could not run apart from a database with 0 tables.
    const int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  };
  const std::string zeroLength = folder.File("zero.db");
  close(open(zeroLength.c_str(), O_WRONLY | O_CREAT, 0600));
  // A creation killed after the engine set the file up and before the schema was committed.
  const std::string noTables = folder.File("no-tables.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(noTables.c_str(), &db), SQLITE_OK);
    // Switching to WAL writes the database header, so the file has content while its schema is
    // still empty.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string missing = folder.File("missing.db");
  // The missing file is made by the exclusive create, while the other two get EEXIST and are
  // opened as they are. All three then count 0 schema objects; on the second call the count is
  // positive, which returns before the write lock is taken.
  for (const std::string& path : {zeroLength, noTables, missing}) {
    bool written = false;
    std::string error;
    ASSERT_TRUE(EnsureDatabaseSchema(path, &written, &error)) << path << ": " << error;
    EXPECT_TRUE(written) << path;
    EXPECT_EQ(tables(path), 37) << path;
    ASSERT_TRUE(EnsureDatabaseSchema(path, &written, &error)) << path << ": " << error;
    EXPECT_FALSE(written) << path << ": a second run leaves the schema as it is";
    EXPECT_EQ(tables(path), 37) << path;
  }

  const std::string other = folder.File("other.db");
  {
    std::FILE* f = std::fopen(other.c_str(), "w");
    std::fputs("not a database, but somebody's file\n", f);
    std::fclose(f);
  }
  bool written = true;
  std::string error;
  // Opening alone does not read the header, so the refusal comes from the first query, the count
  // of schema objects.
  EXPECT_FALSE(EnsureDatabaseSchema(other, &written, &error));
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;
  struct stat st {};
  EXPECT_EQ(stat(other.c_str(), &st), 0) << "a file it did not make is never removed";
}

TEST(Schema, KeysGrowAndAreNeverReused) {
  TestDatabase db;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(db.AddAction(i % 2 == 0, true), i);
  // A plain rowid would start again at 1 once the table is empty; here, if the first insert gives
  // 1, the next must give at least 2.
  const int64_t row = db.Exec("INSERT INTO USysTable12 (Field2) VALUES('u')");
  db.Exec("DELETE FROM USysTable12");
  EXPECT_GT(db.Exec("INSERT INTO USysTable12 (Field2) VALUES('u')"), row);
}

TEST(Schema, StoredFormsCompareAsTheSystemExpects) {
  TestDatabase db;
  // This action takes id 1, so that the next one gets the id 2 that the join below names
  // literally.
  db.AddAction(false, true);
  const int64_t allow = db.AddAction(true, true);
  // Action ids written inside quotes are stored as integers and join as integers.
  db.Exec("INSERT INTO USysTable4 (Field2) VALUES('" + std::to_string(allow) + "')");
  EXPECT_EQ(db.Count("USysTable4, USysTable5 WHERE USysTable4.Field2=USysTable5.Field1 AND USysTable5.Field1=2"), 1);
  // The terms log's sent flag defaults to 0 and is found by '0'.
  db.Exec("INSERT INTO USysTable13 (Field2,Field3) VALUES('u','t')");
  // SQLite treats integer 0 and text '0' as unequal unless the column's affinity brings both to
  // one form.
  EXPECT_EQ(db.Count("USysTable13 WHERE Field8='0'"), 1);
  // Cipher texts compare as exact strings.
  db.Exec("INSERT INTO USysTable15 (Field2) VALUES('QUJD')");
  EXPECT_EQ(db.Count("USysTable15 WHERE Field2='qujd'"), 0);
  // The view has one row per user whose group exists, with the group's policy.
  const int64_t group = db.AddGroup(7);
  db.AddUser(u"S-1-5-21-1-2-3-1001", group);
  db.AddUser(u"S-1-5-21-1-2-3-1002", group + 100);
  EXPECT_EQ(db.Count("USysView1 WHERE Field1=7 AND Field2=" + db.Enc(u"S-1-5-21-1-2-3-1001")), 1);
  // The second user's group does not exist; an outer join from the users would give 2 here.
  EXPECT_EQ(db.Count("USysView1"), 1);
}

}  // namespace
