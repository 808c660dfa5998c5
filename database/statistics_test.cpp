/*
 * Writes log, traffic, unblock and category rows to a fixture database and reads them back, which
 * checks the column maps, the default orders and the stored queries together. Most writes follow
 * one sequence: open the table object, mark all columns as ignored, Put the wanted ones, then
 * Insert or Update. A column without a mark is left out of the statement, so the database supplies
 * or keeps its value. Keys obtained after an insert then drive Requery, which runs the accessor's
 * stored query for that key.
 */
#include "database/statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/localized_strings.h"
#include "support/exceptions.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"
#include "testing/database_rows.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

// Text needs its own overload because the cut to the column size and the byte length have to be
// set along with the characters; the general one below just assigns.
template <size_t B>
void Put(WStrColumn<B>& column, const CString& text) {
  SetWideText(column, text.GetString(), static_cast<size_t>(text.GetLength()));
}

// The decltype keeps the second parameter out of deduction, so C comes from the column alone and a
// literal such as 100 converts to the 64-bit or double type of that column.
template <typename C>
void Put(C& column, decltype(column.value) value) {
  column.value = value;
  column.status = DBSTATUS_S_OK;
}

// Writes one visit the way the log object does: the row, its key, then its categories.
int32_t WriteVisit(CSessionWrapper& session, const CString& user, int32_t time, const std::vector<int32_t>& codes) {
  OLEDBRecordTable<CLogUrlAccessor> log(&session);
  log.OpenQuery(nullptr);
  // Field1 is never Put, so the database assigns the key.
  log.SetStatus(DBSTATUS_S_IGNORE);
  Put(log.Field2, user);
  Put(log.Field3, CString(u"example.com"));
  Put(log.Field4, CString(u"/index.html"));
  Put(log.Field5, CString(u"q=1"));
  Put(log.Field6, CString(u"browser"));
  Put(log.Field7, 1);
  Put(log.Field8, 1500);
  Put(log.Field9, time);
  Put(log.Field10, 0);
  Put(log.Field11, 0);
  Put(log.Field12, 2);
  log.Insert();
  // The highest key belongs to the row just inserted as long as keys keep growing and no other
  // visit is written in between.
  OLEDBRecordSet<CLastIdentityAccessor> last(&session, u"SELECT MAX(Field1) FROM USysTable12");
  EXPECT_TRUE(last.MoveFirst());
  OLEDBRecordTable<CLogCatUrlAccessor> categories(&session);
  categories.OpenDefault();
  for (const int32_t code : codes) {
    // Clears the marks before every insert, so each category row again gets a key of its own.
    categories.SetStatus(DBSTATUS_S_IGNORE);
    Put(categories.Field2, last.id.value);
    Put(categories.Field3, code);
    categories.Insert();
  }
  return last.id.value;
}

std::vector<int32_t> CategoriesOf(CSessionWrapper& session, int32_t row) {
  OLEDBRecordTable<CLogCatUrlAccessor> categories(&session);
  std::vector<int32_t> codes;
  // Requery already stands on the first row, or returns false when there is none, so the body
  // reads before it moves. DB_S_ENDOFROWSET is itself a success code, which is why MoveNext is
  // compared with S_OK.
  for (bool more = categories.Requery(row); more; more = categories.MoveNext() == S_OK) {
    codes.push_back(categories.Field3.value);
  }
  return codes;
}

TEST(TrafficUserName, IsCutToTheStoredLengthWithItsByteCount) {
  struct Case {
    int chars;
    int stored;
  };
  // The length counts bytes without the terminator: 256 characters are cut to 255 and give 510. An
  // empty name still counts as set, with length 0.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{256, 255}, Case{300, 255}}) {
    TestDatabase db;
    CSessionWrapper session = db.OpenSession();
    OLEDBRecordTable<CLogTrafficUserAccessor> traffic(&session);
    traffic.SetUserName(CString(u'n', c.chars));
    EXPECT_EQ(traffic.Field2.status, DBSTATUS_S_OK);
    EXPECT_EQ(traffic.Field2.length, static_cast<DBLENGTH>(c.stored * 2)) << c.chars;
    EXPECT_EQ(std::u16string(traffic.Field2.value).size(), static_cast<size_t>(c.stored));
  }
}

class Statistics : public ::testing::Test {
 protected:
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(Statistics, UrlLogRowsComeNewestFirstWithTheirOwnCategories) {
  // A quote would end an SQL literal, and % and _ are LIKE wildcards; the name must come back
  // unchanged.
  const CString awkward(u"O'Brien 100%_x");
  const int32_t older = WriteVisit(session_, awkward, 1000, {7, 8, 9});
  const int32_t newer = WriteVisit(session_, u"plain", 2000, {});
  // Deleting the highest key is the case in which a plain SQLite rowid would be handed out again,
  // and a new visit could then inherit the old one's categories.
  db_.Exec("DELETE FROM USysTable12 WHERE Field1=" + std::to_string(newer));
  const int32_t latest = WriteVisit(session_, u"plain", 3000, {4});
  EXPECT_GT(latest, newer) << "a deleted row's key is not given again";

  OLEDBRecordSet<CLogUrlAccessor> log(&session_);
  ASSERT_TRUE(log.MoveFirst());
  EXPECT_EQ(log.Field1.value, latest);
  EXPECT_EQ(CategoriesOf(session_, log.Field1.value), std::vector<int32_t>{4});
  ASSERT_EQ(log.MoveNext(), S_OK);
  EXPECT_EQ(log.Field1.value, older);
  EXPECT_EQ(CString(log.Field2.value), awkward);
  EXPECT_EQ(log.Field8.value, 1500);
  EXPECT_EQ(log.Field12.value, 2);
  EXPECT_EQ(CategoriesOf(session_, older), (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(log.MoveNext(), DB_S_ENDOFROWSET);
  EXPECT_TRUE(CategoriesOf(session_, newer).empty()) << "nothing attaches to a deleted row's key";
}

TEST_F(Statistics, ShortReaderTakesTheTimeAsADoubleAndItsTextAsStoredQuery) {
  WriteVisit(session_, u"a", 1700000000, {});
  WriteVisit(session_, u"b", 1700000500, {});
  // A null text falls back to kDefaultText, so the later visit comes first.
  OLEDBRecordSet<CShortLogUrlAccessor> all(&session_, nullptr);
  ASSERT_TRUE(all.MoveFirst());
  EXPECT_DOUBLE_EQ(all.Field9.value, 1700000500.0);
  EXPECT_EQ(all.Field12.value, 2);
  EXPECT_EQ(CString(all.Field3.value), CString(u"example.com"));

  // The text given here replaces kStoredQuery, so Requery runs it again with the key. Until then
  // its parameter has no value and no row matches.
  OLEDBRecordSet<CShortLogUrlAccessor> oneRow(
      &session_, u"SELECT Field1,Field3,Field4,Field5,Field7,Field9,Field11,Field12 FROM USysTable12 WHERE Field1=?");
  EXPECT_FALSE(oneRow.MoveFirst());
  ASSERT_TRUE(oneRow.Requery(1));
  EXPECT_DOUBLE_EQ(oneRow.Field9.value, 1700000000.0);
}

TEST_F(Statistics, TrafficRowsAreUpdatedInPlaceThroughTheirKey) {
  const double day = 45000.0;
  OLEDBRecordTable<CLogTrafficUserAccessor> table(&session_);
  table.OpenDefault();
  table.SetStatus(DBSTATUS_S_IGNORE);
  Put(table.Field3, day);
  Put(table.Field4, 100);
  Put(table.Field5, 10);
  table.SetUserName(u"user");
  table.Insert();
  // Has to follow the insert directly, before another one on this session changes the last
  // identity.
  const int32_t key = ReadLastIdentity(session_);

  OLEDBRecordTable<CLogTrafficUserAccessor> again(&session_);
  ASSERT_TRUE(again.Requery(key));
  // The update builds on the value just read: 100 + 50 gives the 150 checked below, while Field5
  // stays unmarked and keeps its 10.
  const int32_t in = again.Field4.value;
  again.SetStatus(DBSTATUS_S_IGNORE);
  Put(again.Field4, in + 50);
  again.Update();
  EXPECT_FALSE(OLEDBRecordTable<CLogTrafficUserAccessor>(&session_).Requery(key + 1)) << "no such row";

  {
    OLEDBRecordSet<CLogTrafficUserAccessor> read(&session_);
    ASSERT_TRUE(read.MoveFirst());
    EXPECT_EQ(read.Field1.value, key);
    EXPECT_EQ(read.Field4.value, 150);
    EXPECT_EQ(read.Field5.value, 10) << "a column not set is not written";
    EXPECT_EQ(CString(read.Field2.value), CString(u"user"));
    EXPECT_EQ(read.MoveNext(), DB_S_ENDOFROWSET);
  }

  OLEDBRecordTable<CLogTrafficAccessor> totals(&session_);
  // The later day is inserted first, so the ascending result can't come from insertion order. The
  // same object first runs a statement without rows and is then opened again for reading.
  totals.Open(u"INSERT INTO USysTable26 (Field2,Field3,Field4) VALUES(45001,1,2),(44999,3,4)", false);
  totals.OpenDefault();
  std::vector<double> days;
  for (bool more = totals.MoveFirst(); more; more = totals.MoveNext() == S_OK) days.push_back(totals.Field2.value);
  EXPECT_EQ(days, (std::vector<double>{44999, 45001})) << "by day";
}

TEST_F(Statistics, TermsWrittenWithoutTheSentFlagCountAsNotSent) {
  OLEDBRecordTable<CLogTermsAccessor> terms(&session_);
  terms.OpenQuery(nullptr);
  // Field8 is deliberately not Put: the INSERT omits it and the table's default has to make the
  // row count as not sent.
  terms.SetStatus(DBSTATUS_S_IGNORE);
  Put(terms.Field2, CString(u"user"));
  Put(terms.Field3, CString(u"term"));
  Put(terms.Field7, 45000.25);
  terms.Insert();
  db_.Exec("INSERT INTO USysTable13 (Field2,Field3,Field8) VALUES('other','sent',1)");

  OLEDBRecordSet<CLogTermsAccessor> notSent(&session_, kNotSentLogTermsSql);
  ASSERT_TRUE(notSent.MoveFirst());
  EXPECT_EQ(CString(notSent.Field3.value), CString(u"term"));
  EXPECT_EQ(notSent.Field8.value, 0);
  EXPECT_DOUBLE_EQ(notSent.Field7.value, 45000.25);
  EXPECT_EQ(notSent.MoveNext(), DB_S_ENDOFROWSET);
  // The unfiltered reader still finds both rows, so the missing one above was held back by the
  // WHERE clause.
  OLEDBRecordSet<CLogTermsAccessor> all(&session_);
  EXPECT_TRUE(all.MoveFirst());
  EXPECT_EQ(all.MoveNext(), S_OK);

  OLEDBRecordTable<CLogUrlAccessor> clear(&session_);
  // A DELETE that touches no rows reports plain success, not an end-of-rows code.
  EXPECT_EQ(clear.Open(u"DELETE FROM USysTable12", false), S_OK) << "clearing an empty log";
}

TEST_F(Statistics, TheNewestUnblockRequestComesFirst) {
  for (const char16_t* address : {u"first.example", u"second.example", u"third.example"}) {
    // The object serves first as an encryption buffer and then to run the INSERT. Its cipher texts
    // can stand between quotes because Base64 contains none.
    OLEDBCryptoRecordTable<CLastBlockedURLAccessor> requests(&session_, &db_.cipher());
    requests.OpenDefault();
    requests.SetEncryptedText(CString(address), requests.Field2);
    requests.SetEncryptedText(CString(u"S-1-5-18"), requests.Field3);
    CString insert;
    insert.Format(u"INSERT INTO USysTable24 (Field2,Field3) VALUES('%s','%s')", requests.Field2.value,
                  requests.Field3.value);
    requests.Open(insert.GetString(), false);
  }
  OLEDBCryptoRecordTable<CLastBlockedURLAccessor> newest(&session_, &db_.cipher());
  newest.OpenDefault();
  ASSERT_TRUE(newest.MoveFirst());
  // Keys run from 1 to 3 in insertion order, so the descending sort puts the third request first.
  EXPECT_EQ(newest.Field1.value, 3);
  EXPECT_EQ(db_.cipher().DecryptStr(newest.Field2.value), CString(u"third.example"));
  EXPECT_EQ(db_.cipher().DecryptStr(newest.Field3.value), CString(u"S-1-5-18"));
}

TEST_F(Statistics, CategoryNamesFollowTheSettingsLanguage) {
  // The 100 and 101 in Field3 are the string ids under which the translations are stored below;
  // the reader joins on them.
  const int64_t news = db_.Exec("INSERT INTO USysTable7 (Field2,Field3) VALUES(" + db_.EncInt(10) + ",100)");
  db_.Exec("INSERT INTO USysTable7 (Field2,Field3) VALUES(" + db_.EncInt(11) + ",101)");
  PutStringTranslation(100, kLanguageEnglish, u"News", session_, db_.cipher());
  PutStringTranslation(100, kLanguageRussian, u"Новости", session_, db_.cipher());
  PutStringTranslation(101, kLanguageEnglish, u"Sport", session_, db_.cipher());
  PutStringTranslation(101, kLanguageRussian, u"Спорт", session_, db_.cipher());
  const int64_t policy = db_.AddPolicy(1, 1, 1);
  // Just one of the two categories is listed, so the query by policy must return fewer rows than
  // the default one.
  db_.ListCategory(policy, news);

  struct Case {
    int32_t language;
    std::vector<std::u16string> names;
  };
  for (const Case& c : {Case{kLanguageEnglish, {u"News", u"Sport"}},
                        Case{kLanguageRussian, {u"Новости", u"Спорт"}}}) {
    // The language must be set before the reader opens, since the join compares it while the query
    // runs. Field6 is cipher text, so the match relies on equal numbers encrypting to equal texts.
    testing_support::SetLanguage(db_, c.language);
    OLEDBCryptoRecordSet<CCategoryStringAccessor> names(&session_, &db_.cipher());
    std::vector<std::u16string> read;
    for (bool more = names.MoveFirst(); more; more = names.MoveNext() == S_OK) {
      read.push_back(db_.cipher().DecryptStr(names.name.value).str());
    }
    EXPECT_EQ(read, c.names) << c.language;
    // Requery switches to the query with the policy filter; the settings language still picks one
    // name per category, so a single row remains.
    ASSERT_TRUE(names.Requery(static_cast<int32_t>(policy)));
    EXPECT_EQ(db_.DecInt(names.code.value), 10);
    EXPECT_EQ(names.id.value, news);
    EXPECT_EQ(names.MoveNext(), DB_S_ENDOFROWSET);
    EXPECT_FALSE(names.Requery(static_cast<int32_t>(policy + 1))) << "a policy without listed categories";
  }
}

}  // namespace
