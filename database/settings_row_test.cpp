/*
 * Takes the settings row in USysTable1 through its life: inserted with mostly encrypted defaults,
 * read back through several accessors, updated a few columns at a time and probed with a foreign
 * key. Checks go two ways, by decrypting fetched columns and by querying the stored values
 * directly. The fixture gives each test its own database, session and frozen clock. Initialise has
 * to run before LoadForUpdate, which fetches the row and clears the column marks, so that an
 * update carries just what the test sets afterwards. The last test reads encrypted module ids from
 * USysTable11 instead.
 */
#include "database/settings_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/sql_values.h"
#include "platform/clock.h"
#include "platform/ole_date.h"
#include "support/exceptions.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using QEB::OLEDB::DBSTATUS_S_IGNORE;

constexpr int64_t kInitTime = 1700000000;

class SettingsRow : public ::testing::Test {
 protected:
  // The clock is frozen before a test calls Initialise, so the time stored in Field15 can be
  // compared exactly.
  void SetUp() override { clock_source::SetUnixSecondsForTesting([] { return kInitTime; }); }
  void TearDown() override { clock_source::SetUnixSecondsForTesting(nullptr); }

  void Initialise(int32_t server, int32_t status, int32_t language, uint8_t safeSearch, int16_t mode) {
    OLEDBCryptoRecordTable<CManagerTRVAccessor> row(&session_, &db_.cipher());
    // Columns that FillDefaultSettingsRow leaves alone stay marked as ignored and out of the
    // INSERT.
    row.SetStatus(DBSTATUS_S_IGNORE);
    InsertSettingsRow(FillDefaultSettingsRow(row, server, status, language, safeSearch, mode));
  }
  std::vector<std::string> StoredRow() { return db_.StoredRow("USysTable1"); }
  // Loads the row into an updatable set and resets its statuses.
  void LoadForUpdate(OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor>& row) {
    // The order matters: the fetch fills the buffers, and only then are the marks cleared. After
    // that a column reaches the UPDATE only if the test sets it.
    row.OpenDefault();
    ASSERT_TRUE(row.MoveFirst());
    row.SetStatus(DBSTATUS_S_IGNORE);
  }

  // Declared before session_, whose initialiser uses it; destruction runs in reverse, so the
  // session goes before its database.
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(SettingsRow, ANewRowDecryptsToTheInitialValues) {
  struct Case {
    int32_t server, status, language;
    uint8_t safeSearch;
    int16_t mode;
  };
  for (const Case& c : {Case{7, 2, 2, 1, 1}, Case{3, 2, 1, 0, 2}}) {
    // MoveFirst takes the first row it finds, so the row of the previous case has to go.
    db_.Exec("DELETE FROM USysTable1");
    Initialise(c.server, c.status, c.language, c.safeSearch, c.mode);
    OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session_, &db_.cipher());
    ASSERT_TRUE(row.MoveFirst());
    DATE initTime = 0;
    ASSERT_TRUE(DateFromUnixTime(kInitTime, &initTime));
    EXPECT_EQ(db_.DecInt(row.Field3.value), 0) << "a port list without ports";
    EXPECT_EQ(db_.DecInt(row.Field4.value), 0);
    EXPECT_EQ(db_.DecInt(row.Field5.value), 0x02000000);
    EXPECT_EQ(db_.DecInt(row.Field6.value), c.language);
    EXPECT_EQ(row.Field9.value, c.server);
    EXPECT_EQ(db_.DecInt(row.Field13.value), c.status);
    EXPECT_EQ(db_.DecDouble(row.Field14.value), 0.0);
    EXPECT_EQ(db_.DecDouble(row.Field15.value), initTime);
    // Starts at a value neither case expects, so a Decrypt that wrote nothing would fail the
    // comparison.
    uint8_t safeSearch = 0xFF;
    db_.cipher().Decrypt(row.Field16.value, &safeSearch, 1);
    EXPECT_EQ(safeSearch, c.safeSearch) << "one byte";
    EXPECT_EQ(db_.DecShort(row.Field17.value), c.mode);
    EXPECT_EQ(db_.DecInt(row.Field20.value), 0);
    EXPECT_EQ(db_.DecInt(row.Field22.value), 0);
    // Empty texts are stored as the empty string, not as cipher text.
    EXPECT_EQ(db_.Count("USysTable1 WHERE Field2='' AND Field19='' AND Field21=''"), 1);
    EXPECT_EQ(db_.Count("USysTable1 WHERE typeof(Field9)='integer' AND Field9=" + std::to_string(c.server)), 1)
        << "the quoted server id is stored as an integer";
  }
}

TEST_F(SettingsRow, OnlyTheKeysTheRowWasWrittenWithOpenIt) {
  CFieldCipher other;
  const char16_t otherPassword[] = u"another password";
  // The key is the text without its terminator: 17 char16_t units make 34 bytes, less 2 leaves 32.
  ASSERT_TRUE(other.SetKey(reinterpret_cast<const uint8_t*>(otherPassword), sizeof otherPassword - 2));
  // A missing row and a wrong key both answer false, whereas a missing table throws, so a database
  // failure can't pass for a wrong password.
  EXPECT_FALSE(SettingsRowOpensWith(session_, db_.cipher())) << "no row yet";
  Initialise(1, 2, 2, 0, 1);
  EXPECT_TRUE(SettingsRowOpensWith(session_, db_.cipher()));
  EXPECT_FALSE(SettingsRowOpensWith(session_, other));
  db_.Exec("DROP TABLE USysTable1");
  EXPECT_THROW(SettingsRowOpensWith(session_, db_.cipher()), QEB::OLEDB::ExceptionDB);
}

TEST_F(SettingsRow, AnUpdateWritesOnlyTheColumnsSetAfterTheReset) {
  Initialise(7, 2, 2, 1, 1);
  const std::vector<std::string> before = StoredRow();
  OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor> row(&session_, &db_.cipher());
  LoadForUpdate(row);
  // Field4 starts as the cipher text of 0, so storing 1 is a visible change. The numbers
  // ChangedColumns returns match the field numbers.
  row.SetEncryptedInt(1, row.Field4);
  UpdateSettingsRow(row);
  const std::vector<std::string> after = StoredRow();
  EXPECT_EQ(testing_support::ChangedColumns(before, after), std::vector<int>{4});
  // A second reader is needed because the buffer of `row` would hold the 1 even if nothing had
  // been written.
  OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> check(&session_, &db_.cipher());
  ASSERT_TRUE(check.MoveFirst());
  EXPECT_EQ(db_.DecInt(check.Field4.value), 1);

  row.SetStatus(DBSTATUS_S_IGNORE);
  EXPECT_THROW(UpdateSettingsRow(row), QEB::OLEDB::ExceptionDB) << "nothing set: an empty SET list";
  EXPECT_EQ(StoredRow(), after);
}

TEST_F(SettingsRow, ProxyAddressesAreCutTo511Characters) {
  Initialise(7, 2, 2, 1, 1);
  struct Case {
    CString address, stored;
  };
  const CString long511 = CString(u'p', 511);
  // The limit counts plain characters, before encryption: 511 pass whole, 511 + 4 lose the "tail",
  // and 700 shrink to 511. Each pass overwrites the same row, so the empty address must also
  // replace the long one left by the pass before it.
  for (const Case& c : {Case{u"proxy.example", u"proxy.example"}, Case{long511, long511},
                        Case{long511 + u"tail", long511}, Case{CString(u'q', 700), CString(u'q', 511)},
                        Case{u"", u""}}) {
    OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor> row(&session_, &db_.cipher());
    LoadForUpdate(row);
    // Both proxies share the address but not the port, so swapped port columns would show up.
    row.SetHttpProxy(c.address, 3128);
    row.SetHttpsProxy(c.address, 8443);
    UpdateSettingsRow(row);
    OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> check(&session_, &db_.cipher());
    ASSERT_TRUE(check.MoveFirst());
    EXPECT_EQ(db_.DecStr(check.Field19.value), c.stored) << c.address.GetLength();
    EXPECT_EQ(db_.DecStr(check.Field21.value), c.stored) << c.address.GetLength();
    EXPECT_EQ(db_.DecInt(check.Field20.value), 3128);
    EXPECT_EQ(db_.DecInt(check.Field22.value), 8443);
  }
}

TEST_F(SettingsRow, AServerSwitchWritesField9AsAPlainInteger) {
  Initialise(7, 2, 2, 1, 1);
  const std::vector<std::string> before = StoredRow();
  OLEDBCryptoRecordTable<CManagerTRV_Data_Accessor> row(&session_, &db_.cipher());
  LoadForUpdate(row);
  SetIntColumn(row.Field9, 9);
  row.Update();
  EXPECT_EQ(db_.Count("USysTable1 WHERE typeof(Field9)='integer' AND Field9=9"), 1);
  EXPECT_EQ(testing_support::ChangedColumns(before, StoredRow()), std::vector<int>{9});
}

TEST_F(SettingsRow, OneColumnReadersAgreeWithTheRowReader) {
  // All five arguments differ, so a reader that picked up another one's column would return a
  // wrong number.
  Initialise(7, 3, 1, 0, 2);
  // The statement, not the accessor, chooses the column: the same template reads Field6 here and
  // Field13 below.
  OLEDBCryptoRecordSet<CManagerTRVLongAccessor<long>> language(&session_, u"SELECT Field6 FROM USysTable1",
                                                                &db_.cipher());
  ASSERT_TRUE(language.MoveFirst());
  OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session_, &db_.cipher());
  ASSERT_TRUE(row.MoveFirst());
  EXPECT_EQ(language.Decrypted(), 1L);
  EXPECT_EQ(language.Decrypted(), db_.DecInt(row.Field6.value));
  OLEDBCryptoRecordSet<CManagerTRVLongAccessor<int>> status(&session_, u"SELECT Field13 FROM USysTable1",
                                                             &db_.cipher());
  ASSERT_TRUE(status.MoveFirst());
  EXPECT_EQ(status.Decrypted(), 3);

  OLEDBCryptoRecordTable<CManagerTRVAccessor> whole(&session_, &db_.cipher());
  whole.OpenDefault();
  ASSERT_TRUE(whole.MoveFirst());
  EXPECT_EQ(whole.Field1.value, 1);
  EXPECT_EQ(db_.DecShort(whole.Field17.value), 2);
}

TEST_F(SettingsRow, ModuleIdsReadBackAsStored) {
  // The two ids differ in letter case alone, so any case folding on the way in or out would make
  // them equal.
  const CString ids[] = {u"6f1d2c3b-0000-4000-8000-00000000000a", u"6F1D2C3B-0000-4000-8000-00000000000A"};
  for (const CString& id : ids) db_.Exec("INSERT INTO USysTable11 (Field1) VALUES(" + db_.Enc(id) + ")");
  OLEDBCryptoRecordSet<CAuthorizeAccessor> modules(&session_, &db_.cipher());
  ASSERT_TRUE(modules.MoveFirst());
  EXPECT_EQ(db_.DecStr(modules.Field1.value), ids[0]);
  ASSERT_EQ(modules.MoveNext(), S_OK);
  EXPECT_EQ(db_.DecStr(modules.Field1.value), ids[1]) << "letter case is kept";
  EXPECT_EQ(modules.MoveNext(), DB_S_ENDOFROWSET);
}

}  // namespace
