/*
 * Drives ListCursor over a SQLite database file through two sessions: one carries the cursor, the
 * other writes between its moves. The checks are that no statement stays open after a move, that
 * rows written or deleted since the last move are taken into account, that rows come in the order
 * of kRowKeys, and that a move that throws leaves the position alone. SetUp gives each test the
 * items 1 to 4 with the Field2 values 10, 20, 10, 10.
 */
#include "support/list_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/temp_folder.h"

namespace {

using namespace QEB::OLEDB;

class ItemAccessor : public CKRDViewAccessor<ItemAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2 FROM Items";
  static constexpr const char16_t* kStoredQuery = u"SELECT Field1,Field2 FROM Items WHERE Field2=?";
  static constexpr const char16_t* kRowKeys = u"Field1";
  I4Column Field1;
  I4Column Field2;
  COLUMN_MAP(Field1, Field2)
};

// An item once per name it has.
class NamedItemAccessor : public CKRDViewAccessor<NamedItemAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Items.Field1,Names.Field3 FROM Items,Names WHERE Names.Field2=Items.Field1";
  static constexpr const char16_t* kStoredQuery = kDefaultText;
  // Both keys are needed to tell the join's rows apart: an item with two names gives two rows with
  // the same Items.Field1, and Names.Field1 then decides their order.
  static constexpr const char16_t* kRowKeys = u"Items.Field1, Names.Field1";
  I4Column item;
  WStrColumn<16> name;
  COLUMN_MAP(item, name)
};

class ListCursors : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = folder_.File("items.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // AUTOINCREMENT does not hand out a deleted id again, so a row added later gets a key above
    // those before it.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE Items(Field1 INTEGER PRIMARY KEY AUTOINCREMENT, Field2 INTEGER);"
                           "CREATE TABLE Names(Field1 INTEGER PRIMARY KEY AUTOINCREMENT, Field2 INTEGER, Field3 TEXT);"
                           "INSERT INTO Items(Field2) VALUES(10),(20),(10),(10);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(dataSource_.Open(CString::FromUtf8(path)), S_OK);
    dataSource_.OpenSession(session_);
    dataSource_.OpenSession(other_);
  }
  // Goes through the second connection, so the change never comes from the cursor's own. A failed
  // ASSERT leaves only this helper: the test is marked as failed but runs on.
  void Write(const char* sql) {
    ASSERT_EQ(sqlite3_exec(other_.session->handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Whether the cursor's connection has a statement under way, and with it a read snapshot.
  bool Reading() const {
    // Two signs are needed: a statement stepped but neither finished nor reset counts as busy,
    // while an explicit transaction can be open with no busy statement.
    sqlite3* db = session_.session->handle();
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
      if (sqlite3_stmt_busy(s)) return true;
    }
    return !sqlite3_get_autocommit(db);
  }
  // The ids met from the row the cursor stands on to the end.
  template <class A>
  static std::vector<int32_t> Rest(ListCursor<A>& cursor, bool standing) {
    // `standing` is the result of the move just made; false gives an empty list without another
    // move.
    std::vector<int32_t> ids;
    for (bool row = standing; row; row = cursor.MoveNext()) ids.push_back(cursor.row().Field1.value);
    return ids;
  }

  // Declared first, so destroyed last: the sessions and the data source go before the folder that
  // holds their database.
  testing_support::TempFolder folder_;
  CDataSourceWrapper dataSource_;
  CSessionWrapper session_, other_;
};

TEST_F(ListCursors, KeepsNoStatementUnderWayBetweenMoves) {
  ListCursor<ItemAccessor> items(&session_);
  ASSERT_TRUE(items.MoveFirst());
  EXPECT_FALSE(Reading());
  ASSERT_TRUE(items.MoveNext());
  EXPECT_FALSE(Reading());
  ASSERT_TRUE(items.ReadAgain());
  EXPECT_FALSE(Reading());
  EXPECT_EQ(items.row().Field1.value, 2) << "the row it stands on, read again";
  while (items.MoveNext()) {
  }
  EXPECT_FALSE(Reading());
}

TEST_F(ListCursors, SeesWhatAnotherConnectionWroteBetweenTwoMoves) {
  ListCursor<ItemAccessor> items(&session_);
  ASSERT_TRUE(items.MoveFirst());
  // The cursor stands on 1. The new row gets id 5, so the walk goes on with 3, 4 and 5.
  Write("DELETE FROM Items WHERE Field1=2; INSERT INTO Items(Field2) VALUES(30)");
  EXPECT_EQ(Rest(items, items.MoveNext()), (std::vector<int32_t>{3, 4, 5})) << "2 is skipped, 5 is met";
  EXPECT_FALSE(items.MoveNext()) << "at the end it stays there";
  // Id 6 lies beyond the last row met, yet a cursor that has reached its end does not take up the
  // walk again.
  Write("INSERT INTO Items(Field2) VALUES(40)");
  EXPECT_FALSE(items.MoveNext());
  EXPECT_FALSE(items.ReadAgain());

  ASSERT_TRUE(items.MoveFirst());
  Write("DELETE FROM Items WHERE Field1=1");
  ASSERT_TRUE(items.ReadAgain()) << "the row it stood on has gone: the next one";
  EXPECT_EQ(items.row().Field1.value, 3);
}

TEST_F(ListCursors, WalksTheListsOwnRowsInKeyOrderAJoinOncePerJoinedRow) {
  ListCursor<ItemAccessor> tens(&session_, ItemAccessor::kStoredQuery, 10);
  EXPECT_EQ(Rest(tens, tens.MoveFirst()), (std::vector<int32_t>{1, 3, 4}));

  // Names written from the last item back, so that the order of the join's rows as stored
  // is not the order of the keys.
  Write("INSERT INTO Names(Field2,Field3) VALUES(4,'d'),(3,'c2'),(3,'c1'),(1,'a')");
  ListCursor<NamedItemAccessor> named(&session_);
  std::vector<std::pair<int32_t, std::u16string>> met;
  for (bool row = named.MoveFirst(); row; row = named.MoveNext()) met.emplace_back(named.row().item.value, named.row().name.value);
  const std::vector<std::pair<int32_t, std::u16string>> expected = {{1, u"a"}, {3, u"c2"}, {3, u"c1"}, {4, u"d"}};
  EXPECT_EQ(met, expected);

  ListCursor<ItemAccessor> none(&session_, ItemAccessor::kStoredQuery, 99);
  EXPECT_FALSE(none.MoveFirst());
  EXPECT_FALSE(none.MoveNext());
  Write("INSERT INTO Items(Field2) VALUES(99)");
  EXPECT_TRUE(none.MoveFirst()) << "starting again finds what was written since";
}

TEST_F(ListCursors, AFailingMoveThrowsAndLeavesTheCursorWhereItStood) {
  // The engine fails on every row after the first: abs() of the smallest integer overflows.
  ListCursor<ItemAccessor> items(
      &session_, u"SELECT Field1,Field2 FROM Items WHERE CASE WHEN Field1 > 1 THEN abs(-9223372036854775807 - 1) ELSE 1 END");
  ASSERT_TRUE(items.MoveFirst());
  EXPECT_THROW(items.MoveNext(), ExceptionDB);
  EXPECT_FALSE(Reading());
  // Row 1 takes the ELSE branch, whose value 1 is true, so it can still be read after the failure
  // on row 2.
  ASSERT_TRUE(items.ReadAgain());
  EXPECT_EQ(items.row().Field1.value, 1);
}

}  // namespace
