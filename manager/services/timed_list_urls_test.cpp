/*
 * Checks the retiring of list entries that have a time window, through the update face of a
 * logged-in session. Each test writes encrypted rows straight into the table, asks for the
 * earliest end, removes one entry and compares the row ids that are left. The cases cover the
 * choice of the window, ties, rows without a window and a row that cannot be decrypted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/url_lists.h"
#include "manager/services/services_session_fixture.h"

namespace {

using testing_support::ServicesSession;

class TimedListUrls : public ServicesSession {
 protected:
  void BeforeLogin() override {
    ServicesSession::BeforeLogin();
    office_ = db_.AddPolicy(0, 0, 0);
    home_ = db_.AddPolicy(0, 0, 0);
  }
  // Field1 and Field6 are stored plain and the other columns encrypted, as the accessor's reader
  // expects. The caller picks the id, so a test can name the rows it expects to survive.
  void AddRow(int id, int32_t type, int64_t policy, double start, double end) {
    db_.Exec("INSERT INTO USysTable17 (Field1,Field2,Field3,Field4,Field5,Field6) VALUES(" + std::to_string(id) + "," +
             db_.Enc(u"entry" + CString::FromUtf8(std::to_string(id))) + "," + db_.EncInt(type) + "," +
             db_.EncDouble(start) + "," + db_.EncDouble(end) + "," + std::to_string(policy) + ")");
  }
  DATE Earliest() {
    // The sentinel tells "nothing written" from 0.0, which is the method's answer for no window.
    DATE time = -99.0;
    EXPECT_EQ(updates()->GetEarlyTimeUrl(&time), S_OK);
    return time;
  }
  // Reads without the cipher and uses only the plain Field1, so it also lists rows whose other
  // columns do not decrypt.
  std::vector<int> Rows() {
    std::vector<int> ids;
    QEB::OLEDB::OLEDBRecordSet<CListUrlAccessor> rows(&db_.session(), u"SELECT Field1,Field2,Field3,Field4,Field5,"
                                                                      u"Field6 FROM USysTable17 ORDER BY Field1");
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) ids.push_back(rows.Field1.value);
    return ids;
  }

  int64_t office_ = 0;
  int64_t home_ = 0;
};

// Row 9 has start equal to end and takes no part. Of the ends 3.5 and 2.5 the smaller goes first,
// so row 12 is removed before row 4 although its id is higher and its policy differs. The third
// removal finds nothing and still returns S_OK.
TEST_F(TimedListUrls, TheWorkedExampleRetiresTheWindowThatEndsFirstAcrossPoliciesAndLists) {
  AddRow(4, kWhiteList, office_, 1.0, 3.5);
  AddRow(9, kBlackList, office_, 0.0, 0.0);
  AddRow(12, kBlackList, home_, 2.0, 2.5);
  EXPECT_DOUBLE_EQ(Earliest(), 2.5);
  ASSERT_EQ(updates()->RemoveEarlyTimeUrl(), S_OK);
  EXPECT_EQ(Rows(), (std::vector<int>{4, 9}));
  EXPECT_DOUBLE_EQ(Earliest(), 3.5);
  ASSERT_EQ(updates()->RemoveEarlyTimeUrl(), S_OK);
  EXPECT_EQ(Rows(), std::vector<int>{9});
  EXPECT_DOUBLE_EQ(Earliest(), 0.0);
  ASSERT_EQ(updates()->RemoveEarlyTimeUrl(), S_OK);
  EXPECT_EQ(Rows(), std::vector<int>{9}) << "an entry without a window is never retired";
}

TEST_F(TimedListUrls, WhichWindowsTakePartAndWhichOneIsKept) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> rows;  // start, end, in row order
    double earliest;
    std::vector<int> left;  // after one removal
  };
  // In the third case row 1 (3.0 to 0.0) does take part, but its kept end of 0.0 reads as "none
  // yet", so row 2 with 7.0 replaces it and is the one removed. In the tie, 2.0 < 2.0 is false and
  // row 1 stays chosen.
  const Case cases[] = {
      {"no window at all", {{0.0, 0.0}, {0.0, 0.0}}, 0.0, {1, 2}},
      {"a start equal to its end takes no part", {{5.0, 5.0 + 1e-10}, {1.0, 9.0}}, 9.0, {1}},
      {"an end of 0.0 gives way to the next window", {{3.0, 0.0}, {1.0, 7.0}}, 7.0, {1}},
      {"a window from 0.0 is one too", {{0.0, 4.0}}, 4.0, {}},
      {"of equal ends the first row goes first, one per call", {{1.0, 2.0}, {0.5, 2.0}, {1.5, 6.0}}, 2.0, {2, 3}},
      {"a window not ended yet is removed all the same", {{50000.0, 90000.0}}, 90000.0, {}},
  };
  for (const Case& c : cases) {
    db_.Exec("DELETE FROM USysTable17");
    // Ids restart at 1 for each case, so `left` names rows by their place in `rows`.
    int id = 0;
    for (const std::vector<double>& r : c.rows) AddRow(++id, kBlackList, office_, r[0], r[1]);
    EXPECT_DOUBLE_EQ(Earliest(), c.earliest) << c.what;
    ASSERT_EQ(updates()->RemoveEarlyTimeUrl(), S_OK) << c.what;
    EXPECT_EQ(Rows(), c.left) << c.what;
  }
}

TEST_F(TimedListUrls, AnEntryThatDoesNotDecryptFailsWithTheMethodsEntry) {
  AddRow(1, kBlackList, office_, 1.0, 2.0);
  // Written without the cipher, so the start still decrypts and the end does not.
  db_.Exec("UPDATE USysTable17 SET Field5='bm90IGEgY2lwaGVyIHRleHQ='");
  DATE time = -99.0;
  EXPECT_EQ(updates()->GetEarlyTimeUrl(&time), E_FAIL);
  // The output is assigned only after the whole search has succeeded.
  EXPECT_DOUBLE_EQ(time, -99.0);
  EXPECT_TRUE(LoggedPrefix(u"Криптографическая ошибка получения времени окончания ссылок с ограничением по времени: "));
  EXPECT_EQ(updates()->RemoveEarlyTimeUrl(), E_FAIL);
  // The search fails before the delete is reached.
  EXPECT_EQ(Rows(), std::vector<int>{1});
  EXPECT_EQ(updates()->GetEarlyTimeUrl(nullptr), E_POINTER);
}

}  // namespace
