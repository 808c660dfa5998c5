/*
 * Checks the record sets and the SQL helpers against a real SQLite file with two known rows. The
 * fixture fills the table through a plain sqlite3 connection, then opens the same file through the
 * data source and session the tests use. A test opens a record set on that session, moves or
 * requeries, and reads the columns as members of the set. Written rows are read back through a
 * second record set or a count, so the stored data is checked, not the writer's own fields. Each
 * test gets a fresh fixture, so ids and counts start from the same two rows.
 */
#include "support/record_set.h"

#include <gtest/gtest.h>

#include "support/exceptions.h"
#include "support/sql_helpers.h"
#include "testing/temp_folder.h"

namespace {

using namespace QEB::OLEDB;

// One column of every binding kind: a key, an integer, a date, a plain text of 5 characters,
// a cipher text and an integer read as 16 bits.
class ItemAccessor : public CCryptoViewAccessor<ItemAccessor> {
 public:
  // The column order has to match COLUMN_MAP, since the columns are bound by position.
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM Items";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM Items WHERE Field2=?";

  I4Column Field1;
  I4Column Field2;
  R8Column Field3;
  // The width is in bytes and includes the terminator: 12 bytes are six UTF-16 units, five
  // characters and the zero.
  WStrColumn<12> Field4;
  StrColumn<45> Field5;
  I2Column Field6;
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6)
};

class CountAccessor : public CKRDViewAccessor<CountAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT COUNT(*) FROM Items";
  static constexpr const char16_t* kStoredQuery = u"SELECT COUNT(*) FROM Items WHERE Field2=?";
  I4Column count;
  COLUMN_MAP(count)
};

class RecordSets : public ::testing::Test {
 protected:
  // Leaves two rows, with Field1 1 and 2. The second holds the edge cases: a text longer than
  // Field4, a NULL, and an integer beyond 16 bits.
  void SetUp() override {
    const std::string path = folder_.File("items.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE Items(Field1 INTEGER PRIMARY KEY AUTOINCREMENT, Field2 INTEGER, Field3 REAL,"
                           " Field4 TEXT, Field5 TEXT, Field6 INTEGER);"
                           "INSERT INTO Items(Field2,Field3,Field4,Field5,Field6) VALUES(10, 45000.5, 'abc', 'QUJD', 7);"
                           "INSERT INTO Items(Field2,Field3,Field4,Field5,Field6) VALUES(20, 1.25, 'long text', NULL, 70000);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(dataSource_.Open(CString::FromUtf8(path)), S_OK);
    dataSource_.OpenSession(session_);
    const std::u16string pw = u"test";
    // The four UTF-16 units of the text make the 8 bytes of the key.
    cipher_.SetKey(reinterpret_cast<const uint8_t*>(pw.data()), 8);
  }

  // The condition is appended to the table name, so the helper gets for example "Items WHERE
  // Field2=20". Null counts the whole table.
  int32_t Count(const char16_t* where) {
    return GetRecordCount(session_, CString(u"Items") + (where != nullptr ? CString(u" WHERE ") + where : CString()));
  }

  // Declared first, so it is destroyed last, after the session and data source that use the file
  // in it.
  testing_support::TempFolder folder_;
  CDataSourceWrapper dataSource_;
  CSessionWrapper session_;
  CFieldCipher cipher_;
};

TEST_F(RecordSets, ReadsEveryBindingKindAndCutsAtTheWidth) {
  OLEDBRecordSet<ItemAccessor> set(&session_);
  ASSERT_TRUE(set.MoveFirst());
  EXPECT_EQ(set.Field1.value, 1);
  EXPECT_EQ(set.Field2.value, 10);
  EXPECT_DOUBLE_EQ(set.Field3.value, 45000.5);
  EXPECT_EQ(std::u16string(set.Field4.value), u"abc");
  // Wide lengths are in bytes without the terminator: three characters give 6. The narrow Field5
  // below gives 4 for four.
  EXPECT_EQ(set.Field4.length, 6u);
  EXPECT_STREQ(set.Field5.value, "QUJD");
  EXPECT_EQ(set.Field5.length, 4u);
  EXPECT_EQ(set.Field5.status, DBSTATUS_S_OK);
  EXPECT_EQ(set.Field6.value, 7);

  ASSERT_EQ(set.MoveNext(), S_OK);
  EXPECT_EQ(std::u16string(set.Field4.value), u"long ") << "five characters and the terminator";
  EXPECT_EQ(set.Field4.status, DBSTATUS_S_TRUNCATED);
  EXPECT_EQ(set.Field5.status, DBSTATUS_S_ISNULL);
  EXPECT_STREQ(set.Field5.value, "") << "cleared before the fetch";
  // Only the low 16 bits remain: 70000 - 65536 = 4464.
  EXPECT_EQ(set.Field6.value, static_cast<int16_t>(70000));
  EXPECT_EQ(set.MoveNext(), DB_S_ENDOFROWSET);
  EXPECT_EQ(set.MoveNext(), DB_S_ENDOFROWSET) << "stays at the end";

  ASSERT_TRUE(set.MoveFirst()) << "restarts";
  EXPECT_EQ(set.Field1.value, 1);
}

TEST_F(RecordSets, ATextGivenToTheConstructorBecomesTheStoredQuery) {
  OLEDBRecordSet<ItemAccessor> set(&session_, ItemAccessor::kDefaultText);
  EXPECT_TRUE(set.MoveFirst());
  // The constructor already runs the text, with 0 for the "?". No row has Field6=0, so the set
  // starts empty, and Requery then runs the same text with another value.
  OLEDBRecordSet<ItemAccessor> byValue(&session_, u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM Items WHERE Field6=?");
  EXPECT_FALSE(byValue.MoveFirst()) << "opened with the parameter 0";
  ASSERT_TRUE(byValue.Requery(7));
  EXPECT_EQ(byValue.Field2.value, 10);
  EXPECT_FALSE(byValue.Requery(8));
  EXPECT_EQ(byValue.Field2.value, 0) << "values are cleared when there is no row";

  OLEDBRecordSet<CountAccessor> count(&session_);
  ASSERT_TRUE(count.MoveFirst());
  EXPECT_EQ(count.count.value, 2);
  // Without a text of its own, the set opened with kDefaultText and counted both rows; Requery
  // switches to kStoredQuery, which counts the one row with Field2=20.
  ASSERT_TRUE(count.Requery(20));
  EXPECT_EQ(count.count.value, 1);
}

TEST_F(RecordSets, UpdateWritesOnlyTheMarkedColumns) {
  OLEDBCryptoRecordTable<ItemAccessor> table(&session_, &cipher_);
  ASSERT_TRUE(table.Requery(10));
  // The fetch marked the columns it read as DBSTATUS_S_OK. They are all set to ignored first, so
  // that only the column marked afterwards is written.
  table.SetStatus(DBSTATUS_S_IGNORE);
  table.Field2.value = 11;
  table.Field2.status = DBSTATUS_S_OK;
  table.Update();

  // Looked up by key, because the update has just changed the Field2 value that first found the
  // row.
  OLEDBRecordSet<ItemAccessor> check(&session_, u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM Items WHERE Field1=?");
  ASSERT_TRUE(check.Requery(1));
  EXPECT_EQ(check.Field2.value, 11);
  EXPECT_DOUBLE_EQ(check.Field3.value, 45000.5);
  EXPECT_EQ(std::u16string(check.Field4.value), u"abc");
  EXPECT_STREQ(check.Field5.value, "QUJD");
}

TEST_F(RecordSets, AFreshTableStartsIgnoredAndInsertWritesTheSetColumns) {
  OLEDBCryptoRecordTable<ItemAccessor> table(&session_, &cipher_);
  EXPECT_EQ(table.Field3.status, DBSTATUS_S_IGNORE);
  EXPECT_EQ(table.Field5.length, 0u);
  EXPECT_EQ(table.param, 0);
  // An insert needs an open statement even though it uses no current row: the table and column
  // names are taken from it.
  table.OpenDefault();
  EXPECT_EQ(table.Field3.status, DBSTATUS_S_IGNORE) << "opening changes no status";
  table.Field2.value = 30;
  table.Field2.status = DBSTATUS_S_OK;
  table.SetEncryptedText(CString(u"ab"), table.Field5);
  table.Insert();
  // SetUp used the keys 1 and 2, so the next one is 3.
  EXPECT_EQ(ReadLastIdentity(session_), 3);
  EXPECT_EQ(Count(u"Field2=30 AND Field3 IS NULL AND Field4 IS NULL"), 1) << "unset columns take no value";

  OLEDBRecordSet<ItemAccessor> check(&session_);
  ASSERT_TRUE(check.Requery(30));
  EXPECT_EQ(cipher_.DecryptStr(check.Field5.value), CString(u"ab"));
  // The accessor is reused for its single integer column; the text given here replaces its own
  // query.
  OLEDBRecordSet<CLastIdentityAccessor> max(&session_, u"SELECT MAX(Field1) FROM Items");
  ASSERT_TRUE(max.MoveFirst());
  EXPECT_EQ(max.id.value, 3);
}

TEST_F(RecordSets, StatementsWithoutRowsRunThroughOpen) {
  OLEDBRecordTable<ItemAccessor> table(&session_);
  // With false nothing is bound, so a statement without result columns is accepted. It leaves no
  // open statement behind, which is why MoveFirst below finds no row.
  EXPECT_EQ(table.Open(u"DELETE FROM Items WHERE Field2=20", false), S_OK);
  EXPECT_EQ(Count(nullptr), 1);
  EXPECT_FALSE(table.MoveFirst());
  EXPECT_THROW(table.Open(u"DELETE FROM Items", true), ExceptionDB) << "nothing to bind";
  EXPECT_EQ(Count(nullptr), 0) << "the statement ran before the binding failed";
}

TEST_F(RecordSets, PlainTextsAreBoundNeverReadAsSql) {
  OLEDBRecordTable<ItemAccessor> table(&session_);
  const CString hostile(u"x' OR '1'='1");
  // The value travels as a bound parameter, so its quotes need no doubling. The count below writes
  // the same text as a literal and has to double them.
  table.Open(SqlText{u"INSERT INTO Items(Field2,Field4) VALUES(40,:NAME)", {}}.Bind(":NAME", hostile), false);
  EXPECT_EQ(Count(u"Field4='x'' OR ''1''=''1'"), 1) << "stored as given";

  // Opening binds 0 to the nameless "?", and 40<>0 holds, so the inserted row is found.
  // Requery(40) makes the condition 40<>40 and finds nothing; 41 finds the row again.
  SqlText byName{u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM Items WHERE Field4=:NAME AND Field2<>?", {}};
  OLEDBRecordSet<ItemAccessor> set(&session_, byName.Bind(":NAME", hostile));
  ASSERT_TRUE(set.MoveFirst()) << "the integer parameter binds to the nameless ?";
  EXPECT_EQ(set.Field2.value, 40);
  EXPECT_EQ(set.MoveNext(), DB_S_ENDOFROWSET) << "the quote ends no literal";
  EXPECT_FALSE(set.Requery(40)) << "the stored query keeps its bound text";
  EXPECT_TRUE(set.Requery(41));
  EXPECT_EQ(std::u16string(set.Field4.value), hostile.Left(5).str()) << "cut at the column's width";
}

TEST_F(RecordSets, FailuresRaiseDatabaseErrorsWithTheirDump) {
  try {
    // The constructor runs the statement, so a syntax error is thrown from here and FAIL is not
    // reached.
    OLEDBRecordSet<ItemAccessor> bad(&session_, u"SELEC Field1 FROM Items");
    FAIL();
  } catch (const ExceptionDB& e) {
    EXPECT_EQ(e.hr, DB_E_ERRORSINCOMMAND);
    // 36 is the length of the fixed prefix; the digits after it depend on the error.
    EXPECT_EQ(e.text.Left(36), CString(u"OLE DB Error Record dump for hr = 0x"));
    EXPECT_NE(e.text.Find(u"syntax error"), -1) << e.text;
  }
  OLEDBRecordSet<ItemAccessor> readOnly(&session_);
  try {
    readOnly.Insert();
    FAIL();
  } catch (const ExceptionDB& e) {
    EXPECT_EQ(e.hr, E_NOINTERFACE);
  }
  EXPECT_THROW(OLEDBRecordSet<ItemAccessor>(&session_, u"SELECT Field1 FROM Items"), ExceptionDB)
      << "fewer columns than the record binds";
  OLEDBRecordTable<ItemAccessor> table(&session_);
  table.OpenDefault();
  // With the other columns ignored, the insert names Field1 alone, so the existing key is the only
  // thing that can make it fail.
  table.SetStatus(DBSTATUS_S_IGNORE);
  table.Field1.value = 1;  // an existing key
  table.Field1.status = DBSTATUS_S_OK;
  try {
    table.Insert();
    FAIL();
  } catch (const ExceptionDB& e) {
    EXPECT_EQ(e.hr, DB_E_INTEGRITYVIOLATION);
  }
}

TEST_F(RecordSets, EncryptedSettersStoreLengthsAndCutLimitedTexts) {
  OLEDBCryptoRecordTable<ItemAccessor> table(&session_, &cipher_);
  StrColumn<199> guid;
  // 1677 bytes hold the longest cipher text below, 1676 characters, and its terminator.
  StrColumn<1677> url;
  struct Case {
    int chars;
    DBLENGTH length;
  };
  // Lengths grow in steps, not per character: 1 and 2 characters both give 32, 3 and 6 both give
  // 44. An empty text is stored with length 0, yet still marked as written.
  for (const Case& c : {Case{0, 0}, Case{1, 32}, Case{2, 32}, Case{3, 44}, Case{6, 44}, Case{49, 160}, Case{511, 1400},
                        Case{618, 1676}}) {
    table.SetEncryptedText(CString(u'u', c.chars), url);
    EXPECT_EQ(url.status, DBSTATUS_S_OK) << c.chars;
    EXPECT_EQ(url.length, c.length) << c.chars;
    EXPECT_EQ(strlen(url.value), c.length) << c.chars;
  }
  table.SetStatus(DBSTATUS_S_IGNORE);
  // url is not a column of the table, so SetStatus does not reach it. The loop above left it at
  // DBSTATUS_S_OK, which would hide a setter that marks the column before it throws.
  url.status = DBSTATUS_S_IGNORE;
  const CString tooLong(u'u', 619);
  for (const bool pointerForm : {false, true}) {
    try {
      if (pointerForm) table.SetEncryptedText(tooLong.GetString(), tooLong.GetLength(), url);
      else table.SetEncryptedText(tooLong, url);
      ADD_FAILURE() << "a text the column cannot hold is stored empty";
    } catch (const ExceptionDB& e) {
      EXPECT_EQ(e.hr, E_INVALIDARG);
      EXPECT_NE(e.text.Find(u"at most 618 characters; this one has 619"), -1) << e.text;
    }
    EXPECT_EQ(url.status, DBSTATUS_S_IGNORE) << "the column is not marked as written";
  }
  // The limit counts plain characters, not cipher text: 50 are cut to 49, and exactly 49 pass
  // uncut.
  table.SetEncryptedTextLimited<49>(CString(u'g', 50), guid);
  EXPECT_EQ(cipher_.DecryptStr(guid.value), CString(u'g', 49));
  table.SetEncryptedTextLimited<49>(CString(u'g', 49), guid);
  EXPECT_EQ(cipher_.DecryptStr(guid.value), CString(u'g', 49));
  const CString text(u"host.example");
  StrColumn<1677> pointerForm;
  table.SetEncryptedText(text, url);
  table.SetEncryptedText(text.GetString(), text.GetLength(), pointerForm);
  EXPECT_STREQ(url.value, pointerForm.value);
}

TEST_F(RecordSets, SetClauseNamesOnlyMarkedColumns) {
  OLEDBCryptoRecordTable<ItemAccessor> table(&session_, &cipher_);
  // f2 and f4 are never set, so the clause has to leave them out.
  StrColumn<45> f2, f3, f4, f5;
  table.SetEncryptedInt(1, f3);
  // Zero is a value like others: setting it marks the column, and Field5 appears in the clause.
  table.SetEncryptedInt(0, f5);
  CString sql(u"UPDATE USysTable4 SET ");
  // Carried from call to call to place the commas: still false at Field3, which gets none, and
  // true by Field5, which does. It also tells the caller whether there is anything to update.
  bool written = false;
  AppendSetClause(sql, f2, u"Field2", written);
  AppendSetClause(sql, f3, u"Field3", written);
  AppendSetClause(sql, f4, u"Field4", written);
  AppendSetClause(sql, f5, u"Field5", written);
  EXPECT_TRUE(written);
  EXPECT_EQ(sql, CString(u"UPDATE USysTable4 SET Field3='") + CString::FromUtf8(f3.value) + u"',Field5='" +
                     CString::FromUtf8(f5.value) + u"'");
  CString untouched(u"x");
  bool none = false;
  AppendSetClause(untouched, f2, u"Field2", none);
  EXPECT_EQ(untouched, CString(u"x"));
  EXPECT_FALSE(none);
}

TEST(SqlHelpers, PlaceholdersAndGuids) {
  // The replacement contains the placeholder itself, so text already replaced must not be searched
  // again.
  CString text(u"a ?POLICY b ?POLICY");
  ReplacePlaceholder(text, u"?POLICY", u"?POLICY1");
  EXPECT_EQ(text, CString(u"a ?POLICY1 b ?POLICY1"));
  // ?URL is also the start of ?URLNOTFOUND. Replacing it blindly would turn the middle word into
  // "xNOTFOUND" instead of 5.
  CString query(u"?URL ?URLNOTFOUND ?URL");
  FillPlaceholders(query, {{u"?URL", u"x"}, {u"?URLNOTFOUND", u"5"}});
  EXPECT_EQ(query, CString(u"x 5 x"));
  EXPECT_EQ(QuoteSqlText(u"O'Brien's"), CString(u"O''Brien''s"));
  CString guid;
  GuidToString(guid, GUID_NULL);
  EXPECT_EQ(guid, CString(u"{00000000-0000-0000-0000-000000000000}"));
}

TEST_F(RecordSets, RecordCountOfAnEmptySelectionIsZero) {
  EXPECT_EQ(Count(u"Field6=-1"), 0);
  EXPECT_EQ(Count(nullptr), 2);
  EXPECT_EQ(Count(u"Field5 LIKE 'QUJD'"), 1);
  // SQLite's LIKE ignores ASCII case by default, so this count is 0 only while the session makes
  // LIKE case-sensitive.
  EXPECT_EQ(Count(u"Field5 LIKE 'qujd'"), 0) << "cipher texts differ by case";
  EXPECT_THROW(Count(u"NoSuchColumn=1"), ExceptionDB);
}

}  // namespace
