/*
 * Checks the statement builders and count helpers against a test database whose rows are written
 * mostly by raw inserts, with stored values encrypted through the fixture's cipher. A shared
 * fixture creates a default policy and a group policy with one user before each test; the tests
 * add their own rows, run a built statement through its accessor and compare the decrypted result
 * with literal expectations. The traffic sums are checked twice: first a reference statement of
 * three aggregates against hand-computed numbers, then the one-pass statement against that
 * reference. The other tests ask the same question for a user of the group and for an unknown one,
 * so that the fallback to the default policy shows.
 */
#include "database/filter_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "database/filter_accessors.h"
#include "database/policy_limits.h"
#include "database/policy_rows.h"
#include "database/sql_values.h"
#include "database/system_lists.h"
#include "database/time_windows.h"
#include "database/url_lists.h"
#include "support/exceptions.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"
#include "testing/database_fixture.h"
#include "testing/database_rows.h"
#include "testing/reference_traffic_sums.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

// SetUp makes this SID a user of the group that has its own policy.
constexpr const char16_t* kGrouped = u"S-1-5-21-1-2-3-1001";
// No test adds this SID as a user, so lookups for it are expected to fall back to the default
// policy.
constexpr const char16_t* kStranger = u"S-1-5-21-1-2-3-1999";

// Turns local calendar fields into an OLE date. A date that does not convert is reported as a test
// failure but does not stop the test, and 0 is returned.
DATE Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  DATE d = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&t, &d));
  return d;
}

TEST(TrafficPeriods, WeeksBeginOnMondayAndMonthsOnTheFirst) {
  struct Case {
    DATE now, month, week, day;
  };
  // Expected starts are month, week, day. 1 May 2024 is a Wednesday, so its week starts on 29
  // April, before its month does. Day 0 of an OLE date is 30 December 1899, and before it the
  // fraction still counts forward from midnight: 28 December at noon is -2.5 and its day is -2.
  // Rounding down would give -3, the 27th.
  const Case cases[] = {
      {Date(2024, 5, 15, 12, 0), Date(2024, 5, 1), Date(2024, 5, 13), Date(2024, 5, 15)},            // Wednesday
      {Date(2024, 5, 13), Date(2024, 5, 1), Date(2024, 5, 13), Date(2024, 5, 13)},                   // Monday midnight
      {Date(2024, 5, 19, 23, 59, 59), Date(2024, 5, 1), Date(2024, 5, 13), Date(2024, 5, 19)},       // Sunday
      {Date(2024, 5, 1, 8, 0), Date(2024, 5, 1), Date(2024, 4, 29), Date(2024, 5, 1)},               // the first
      {Date(2024, 3, 3, 10, 0), Date(2024, 3, 1), Date(2024, 2, 26), Date(2024, 3, 3)},              // leap February
      {Date(2025, 1, 1, 0, 0, 1), Date(2025, 1, 1), Date(2024, 12, 30), Date(2025, 1, 1)},           // a new year
      {Date(1899, 12, 28, 12, 0), Date(1899, 12, 1), Date(1899, 12, 25), Date(1899, 12, 28)},        // before day 0
  };
  for (const Case& c : cases) {
    TrafficPeriods p;
    ASSERT_TRUE(MakeTrafficPeriods(c.now, &p)) << c.now;
    EXPECT_EQ(p.month, c.month) << c.now;
    EXPECT_EQ(p.week, c.week) << c.now;
    EXPECT_EQ(p.day, c.day) << c.now;
  }
  TrafficPeriods p;
  // 1e9 days lies far beyond the year 9999, where OLE dates end, so the conversion has to fail.
  EXPECT_FALSE(MakeTrafficPeriods(1e9, &p));
}

// Holds the database, one session on it and the ids of the two policies and the group. GoogleTest
// builds a new fixture for each test, so rows added by one test do not reach another.
class FilterQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto policies = testing_support::AddDefaultAndGroupPolicy(db_, kGrouped);
    default_ = policies.byDefault;
    grouped_ = policies.ofGroup;
    group_ = policies.group;
  }

  // Adds one traffic row. The name is quoted because test names hold apostrophes, and the date is
  // written with 17 significant digits so that it reads back as the same double; the tests of
  // inclusive bounds depend on that.
  void AddTraffic(const std::string& user, DATE day, int64_t in, int64_t out) {
    db_.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('" + QuoteSqlText(CString::FromUtf8(user)).ToUtf8() +
             "'," + DoubleToStr(day, 17).ToUtf8() + "," + std::to_string(in) + "," + std::to_string(out) + ")");
  }
  // Runs the three-aggregate statement and returns its sums in the order month in, month out, week
  // in, week out, day in, day out. An aggregate without matching rows still gives a row, so
  // MoveFirst must succeed even for an unknown user.
  std::vector<int64_t> Sums(const CString& user, DATE now) {
    OLEDBRecordSet<CLogSumTrafficUserAccessor> sums(&session_, MakeTrafficSumsSql(user, now));
    EXPECT_TRUE(sums.MoveFirst());
    std::vector<int64_t> out{sums.monthIn.value, sums.monthOut.value, sums.weekIn.value,
                             sums.weekOut.value, sums.dayIn.value,   sums.dayOut.value};
    EXPECT_EQ(sums.MoveNext(), DB_S_ENDOFROWSET) << "always one row";
    return out;
  }
  // For builders that put their values into the text and have nothing to bind.
  std::multiset<std::u16string> ListEntries(const CString& sql) { return ListEntries(SqlText{sql, {}}); }
  // Returns each row as its decrypted entry plus its colour. A multiset ignores the row order but
  // keeps duplicates, so a row returned twice by a join would fail the comparison. A type other
  // than kBlackList is labelled white.
  std::multiset<std::u16string> ListEntries(const SqlText& sql) {
    OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session_, sql, &db_.cipher());
    std::multiset<std::u16string> out;
    for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
      const int32_t type = db_.DecInt(rows.Field3.value);
      out.insert(db_.cipher().DecryptStr(rows.Field2.value).str() + (type == kBlackList ? u" black" : u" white"));
    }
    return out;
  }

  // Must stay declared before session_: members are built in this order and destroyed in reverse,
  // so the session opens on a finished database and closes before it goes.
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
  int64_t default_ = 0, grouped_ = 0, group_ = 0;
};

// The volumes double from row to row, so a sum tells which rows went into it: at noon on 15 May
// the month is 20+40+80=140, the week 40+80=120 and the day 80.
TEST_F(FilterQueries, TrafficSumsOverDayWeekAndMonth) {
  const std::string user = "O'Brien 100%_";
  AddTraffic(user, Date(2024, 4, 30), 10, 1);    // last month, this week? no: the week began on 13 May
  AddTraffic(user, Date(2024, 5, 1), 20, 2);     // this month
  AddTraffic(user, Date(2024, 5, 13), 40, 4);    // this week's Monday
  AddTraffic(user, Date(2024, 5, 15), 80, 8);    // today
  AddTraffic(user, Date(2024, 5, 16), 160, 16);  // after now
  // Three near misses of the name: one character longer, one that fits if % and _ act as
  // wildcards, and one that differs only in case. A match on one of them would add 1000 to the
  // sums.
  AddTraffic("O'Brien 100%_x", Date(2024, 5, 15), 1000, 1000);
  AddTraffic("O'Brien 1000_", Date(2024, 5, 15), 1000, 1000);
  AddTraffic("o'brien 100%_", Date(2024, 5, 15), 1000, 1000);
  // A text in the date column must stay out of the sums, whatever the period; counting it would
  // add 5000.
  db_.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('" +
           QuoteSqlText(CString::FromUtf8(user)).ToUtf8() + "','not a day',5000,5000)");

  const CString name = CString::FromUtf8(user);
  EXPECT_EQ(Sums(name, Date(2024, 5, 15, 12, 0)), (std::vector<int64_t>{140, 14, 120, 12, 80, 8}));
  EXPECT_EQ(Sums(name, Date(2024, 5, 15)), (std::vector<int64_t>{140, 14, 120, 12, 80, 8})) << "bounds included";
  EXPECT_EQ(Sums(name, Date(2024, 5, 13, 9, 0)), (std::vector<int64_t>{60, 6, 40, 4, 40, 4})) << "Monday";
  EXPECT_EQ(Sums(name, Date(2024, 5, 19, 9, 0)), (std::vector<int64_t>{300, 30, 280, 28, 0, 0})) << "Sunday";
  // Here the week outgrows the month: it began on 29 April, so it takes the row of 30 April as
  // well, 10+20=30 against 20.
  EXPECT_EQ(Sums(name, Date(2024, 5, 1, 9, 0)), (std::vector<int64_t>{20, 2, 30, 3, 20, 2})) << "the first";
  EXPECT_EQ(Sums(u"nobody", Date(2024, 5, 15, 12, 0)), (std::vector<int64_t>(6, 0)));

  OLEDBRecordSet<CLogSumTrafficUserAccessor> weekOnly(
      &session_, MakeTrafficSumsSql(name, Date(2024, 5, 15, 12, 0), true, {false, true, false}));
  ASSERT_TRUE(weekOnly.MoveFirst());
  EXPECT_EQ(std::vector<int64_t>({weekOnly.monthIn.value, weekOnly.weekIn.value, weekOnly.weekOut.value,
                                  weekOnly.dayOut.value}),
            (std::vector<int64_t>{0, 120, 12, 0}))
      << "the periods left out read 0";
}

TEST_F(FilterQueries, TrafficSumsPastThe32BitLimitsComeWhole) {
  const DATE day = Date(2024, 5, 15);
  // 4294967295 is the largest unsigned and 2147483647 the largest signed 32-bit value, so adding
  // the second row passes both limits. The rows lie at midnight and one hour later on the same
  // day, so all three periods give the same pair of sums.
  AddTraffic("big", day, 4294967295, 2147483647);
  AddTraffic("big", day + 1.0 / 24, 4294967295, 10);
  const int64_t in = 2 * 4294967295LL, out = 2147483657LL;
  EXPECT_EQ(Sums(u"big", day + 0.5), (std::vector<int64_t>{in, out, in, out, in, out}));
}

TEST_F(FilterQueries, TrafficSumStatementBindsItsBoundsAndTheUser) {
  const DATE now = Date(2024, 5, 15, 12, 34, 56);
  const SqlText statement = MakeTrafficSumsSql(u"x' OR '1'='1", now);
  // Looks up a bound value by its parameter name; the marker returned for an absent name equals no
  // expected number, so a missing parameter fails the comparison.
  auto bound = [&](const char* name) {
    for (const auto& [n, value] : statement.values) {
      if (n == name) return value;
    }
    return CString(u"<none>");
  };
  EXPECT_EQ(bound(":NOW"), DoubleToStr(now, 17));
  EXPECT_EQ(bound(":WEEK"), DoubleToStr(Date(2024, 5, 13), 17));
  EXPECT_EQ(bound(":MONTH"), DoubleToStr(Date(2024, 5, 1), 17));
  EXPECT_EQ(bound(":DAY"), DoubleToStr(Date(2024, 5, 15), 17));
  EXPECT_EQ(statement.text.Find(u"OR '1'"), -1);
  EXPECT_EQ(MakeTrafficSumsSql(u"y", now + 1).text, statement.text) << "one text for every user and moment";
  // If the quote in the name ended a literal in the statement, the OR would hold for all rows and
  // this row of user x would show up in the sums.
  AddTraffic("x", now, 1, 1);
  EXPECT_EQ(Sums(u"x' OR '1'='1", now), (std::vector<int64_t>(6, 0)));

  // A long name is looked up as the writer stores it: cut to 255 characters.
  const std::string longName(300, 'n');
  AddTraffic(longName.substr(0, 255), now, 7, 7);
  // Index 4 is the day's incoming sum. The row is stored at exactly now, which the inclusive upper
  // bound still covers.
  EXPECT_EQ(Sums(CString::FromUtf8(longName), now)[4], 7);

  EXPECT_THROW(OLEDBRecordSet<CLogSumTrafficUserAccessor>(&session_, MakeTrafficSumsSql(u"x", now, false)), ExceptionDB)
      << "no valid now: nothing filled in";
}

// The one-pass statement must give what the statement of three aggregates gives, for every
// moment and every choice of periods: rows on and around midnights, month ends, a year end, a
// leap day and weeks that begin in the month before, rows after now, rows of other users, and
// hours that are no number.
TEST_F(FilterQueries, TrafficSumsReadOnceAnswerAsTheThreeAggregates) {
  const std::string user = "O'Brien";
  const DATE first = Date(2023, 12, 18), last = Date(2024, 3, 12);
  constexpr DATE kSecond = 1.0 / 86400;
  int64_t volume = 1;
  // One transaction around the several hundred inserts, so that each does not commit on its own.
  db_.Exec("BEGIN");
  // OLE midnights are whole numbers, so adding 1 is exact and the loop does reach last.
  for (DATE day = first; day <= last; day += 1) {
    for (const DATE at : {day, day + kSecond, day + 7.0 / 24, day + 13.5 / 24, day + 1 - kSecond}) {
      AddTraffic(user, at, volume, 3 * volume);
      // Varies the volumes, 1, 7, 49, 343 and so on, so that a row missed or counted twice changes
      // the sum. 100003 is prime, so the remainder does not become 0, which would make a row
      // invisible.
      volume = volume * 7 % 100003;
    }
    // A user whose name is a prefix of the tested one, with volumes large enough to stand out if
    // the rows were mixed.
    AddTraffic("O'Brie", day + 0.5, 1000000, 1000000);
  }
  db_.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('O''Brien','not a day',5000,5000)");
  db_.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('O''Brien',NULL,7000,7000)");
  db_.Exec("COMMIT");

  const CString name = CString::FromUtf8(user);
  struct Moment {
    int year, month, day;
  };
  std::vector<DATE> moments;
  for (const Moment m : {Moment{2023, 12, 24}, Moment{2023, 12, 25}, Moment{2023, 12, 31}, Moment{2024, 1, 1},
                         Moment{2024, 1, 7}, Moment{2024, 1, 31}, Moment{2024, 2, 1}, Moment{2024, 2, 4},
                         Moment{2024, 2, 5}, Moment{2024, 2, 28}, Moment{2024, 2, 29}, Moment{2024, 3, 1},
                         Moment{2024, 3, 3}, Moment{2024, 3, 4}}) {
    const DATE day = Date(m.year, m.month, m.day);
    // Most of these moments repeat the expressions that placed the rows, so now equals a stored
    // date to the last bit and the inclusive bound is tested; 0.75 falls between two rows.
    for (const DATE at : {day, day + kSecond, day + 7.0 / 24, day + 13.5 / 24, day + 0.75, day + 1 - kSecond}) {
      moments.push_back(at);
    }
  }
  for (const DATE now : moments) {
    TrafficPeriods periods;
    ASSERT_TRUE(MakeTrafficPeriods(now, &periods));
    for (int choice = 0; choice < 8; ++choice) {
      // The bits of choice stand for month, week and day: choice 5 asks for month and day without
      // the week.
      const TrafficSumsWanted wanted{(choice & 4) != 0, (choice & 2) != 0, (choice & 1) != 0};
      OLEDBRecordSet<CLogSumTrafficUserAccessor> three(&session_, MakeTrafficSumsSql(name, now, true, wanted));
      OLEDBRecordSet<CLogSumTrafficUserOnceAccessor> once(&session_, MakeTrafficSumsOnceSql(name, now, periods, wanted));
      ASSERT_TRUE(three.MoveFirst());
      ASSERT_TRUE(once.MoveFirst());
      const std::string at = DoubleToStr(now, 17).ToUtf8() + " choice " + std::to_string(choice);
      // Only the periods asked for are compared. For one left out the reference reads 0, while the
      // one-pass statement starts it with the day and may return a sum.
      if (wanted.month) {
        EXPECT_EQ(once.monthIn.value, three.monthIn.value) << at;
        EXPECT_EQ(once.monthOut.value, three.monthOut.value) << at;
      }
      if (wanted.week) {
        EXPECT_EQ(once.weekIn.value, three.weekIn.value) << at;
        EXPECT_EQ(once.weekOut.value, three.weekOut.value) << at;
      }
      if (wanted.day) {
        EXPECT_EQ(once.dayIn.value, three.dayIn.value) << at;
        EXPECT_EQ(once.dayOut.value, three.dayOut.value) << at;
      }
      EXPECT_EQ(once.MoveNext(), DB_S_ENDOFROWSET) << "always one row";
    }
  }
  // The moment of the next row: the first stored hour after now, none after the last.
  const DATE now = Date(2024, 2, 29, 7);
  TrafficPeriods periods;
  ASSERT_TRUE(MakeTrafficPeriods(now, &periods));
  OLEDBRecordSet<CLogSumTrafficUserOnceAccessor> next(&session_, MakeTrafficSumsOnceSql(name, now, periods));
  ASSERT_TRUE(next.MoveFirst());
  EXPECT_EQ(next.later.value, Date(2024, 2, 29) + 13.5 / 24);
  const DATE end = last + 1;
  ASSERT_TRUE(MakeTrafficPeriods(end, &periods));
  OLEDBRecordSet<CLogSumTrafficUserOnceAccessor> none(&session_, MakeTrafficSumsOnceSql(u"nobody", end, periods));
  ASSERT_TRUE(none.MoveFirst());
  // With no later row the column is NULL, so its status is checked and not its value. The sums
  // must still read 0 rather than NULL.
  EXPECT_EQ(none.later.status, DBSTATUS_S_ISNULL);
  EXPECT_EQ(none.monthIn.value + none.weekOut.value + none.dayIn.value, 0);
}

TEST_F(FilterQueries, TheUsersPolicyIsTheGroupsElseTheDefault) {
  // No group has this id, so the user exists but leads to no group policy and must get the default
  // one.
  db_.AddUser(u"S-1-5-21-1-2-3-1002", group_ + 50);  // a group that is gone
  struct Case {
    const char16_t* sid;
    int64_t policy;
  };
  for (const Case& c : {Case{kGrouped, grouped_}, Case{kStranger, default_}, Case{u"S-1-5-21-1-2-3-1002", default_},
                        Case{u"", default_}}) {
    FilterPolicyRecord record;
    ASSERT_TRUE(ReadPolicyOfUser(c.sid, session_, db_.cipher(), &record)) << CString(c.sid).ToUtf8();
    EXPECT_EQ(record.policyId, c.policy) << CString(c.sid).ToUtf8();
  }
  db_.Exec("DELETE FROM USysTable9");
  // With USysTable9 empty the answer is false even for the user whose group has a policy.
  EXPECT_FALSE(ReadPolicyOfUser(kGrouped, session_, db_.cipher(), nullptr)) << "no default policy row";
}

TEST_F(FilterQueries, ThePolicyRecordDecodesEachColumn) {
  {
    OLEDBCryptoRecordTable<CPolicyAccessor> policy(&session_, &db_.cipher());
    // Marks the columns as not to be written, so it has to come before the setters; the update
    // then touches just the columns set below.
    policy.SetStatus(DBSTATUS_S_IGNORE);
    SetPolicyDenyBanner(policy, 1);
    SetPolicyAllowCookies(policy, 2);  // not 1: false
    SetPolicyPostQuery(policy, 1);
    SetPolicyViewHtmlInfo(policy, 0);
    SetPolicyProcessingURL(policy, 1);
    SetPolicyContentFiltering(policy, 1);
    SetPolicyStealthMode(policy, 0);
    SetPolicySafeSearchRedirect(policy, 1);
    SetPolicyDynamicFiltration(policy, 3);
    SetPolicyTextOnBlockPage(policy, u"It's blocked");
    SetPolicyUrlRedirect(policy, u"http://portal.invalid/");
    UpdatePolicyRow(policy, static_cast<int32_t>(grouped_));
  }
  // Written past the setters, because the test needs a value that decrypts well and yet is no
  // GUID.
  db_.Exec("UPDATE USysTable4 SET Field19=" + db_.Enc(u"not a GUID") + " WHERE Field1=" + std::to_string(grouped_));

  FilterPolicyRecord r;
  ASSERT_TRUE(ReadPolicyOfUser(kGrouped, session_, db_.cipher(), &r));
  EXPECT_EQ(r.policyId, grouped_);
  // Looking the policy up by the decoded GUID and getting the same id back shows that the GUID was
  // read correctly, without a fixed value in the test.
  EXPECT_EQ(GetPolicyIdByGuid(r.policyGuid, session_, db_.cipher()), grouped_);
  EXPECT_EQ(r.basePolicyGuid, GUID_NULL) << "a text that does not parse";
  // Both arrays follow the field order of the record. The second value is false because 2 was
  // stored, the fourth and seventh because 0 was.
  const bool flags[] = {r.denyBanner,    r.allowCookies,     r.postQuery,   r.viewHtmlInfo,
                        r.processingUrl, r.contentFiltering, r.stealthMode, r.safeSearchRedirect};
  const bool expected[] = {true, false, true, false, true, true, false, true};
  EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), std::begin(expected)));
  EXPECT_EQ(r.dynamicFiltration, 3);
  EXPECT_EQ(r.textOnBlockPage, CString(u"It's blocked"));
  EXPECT_EQ(r.urlRedirect, CString(u"http://portal.invalid/"));
}

TEST_F(FilterQueries, WorkTimesOfTheUsersPolicy) {
  // The grouped policy gets two identical rows. Both must come back, so the statement may not
  // merge duplicates, and the multiset below counts them.
  for (const int64_t policy : {grouped_, grouped_, default_}) {
    db_.Exec("INSERT INTO USysTable2 (Field2,Field3,Field4,Field5) VALUES(" + std::to_string(policy) + "," +
             db_.EncInt(policy == default_ ? 6 : 0) + "," + db_.EncInt(3600) + "," + db_.EncInt(7200) + ")");
  }
  // Gives each window as "policy:Field3 Field4-Field5". The policy id is stored plainly, the other
  // three columns are decrypted first.
  auto windows = [&](const char16_t* sid) {
    OLEDBCryptoRecordSet<CWorkTimesAccessor> times(&session_, MakeWorkTimesOfUserSql(sid, db_.cipher()),
                                                   &db_.cipher());
    std::multiset<std::string> out;
    for (bool more = times.MoveFirst(); more; more = times.MoveNext() == S_OK) {
      out.insert(std::to_string(times.Field2.value) + ":" + std::to_string(db_.DecInt(times.Field3.value)) + " " +
                 std::to_string(db_.DecInt(times.Field4.value)) + "-" + std::to_string(db_.DecInt(times.Field5.value)));
    }
    return out;
  };
  const std::string g = std::to_string(grouped_), d = std::to_string(default_);
  EXPECT_EQ(windows(kGrouped), (std::multiset<std::string>{g + ":0 3600-7200", g + ":0 3600-7200"}));
  EXPECT_EQ(windows(kStranger), std::multiset<std::string>{d + ":6 3600-7200"});
}

TEST_F(FilterQueries, ListRowsByPolicyAndByUser) {
  // games.com stands in both policies with opposite types, so the colour in an answer shows whose
  // list was read.
  db_.AddListRow(u"games.com", kBlackList, grouped_);
  db_.AddListRow(u"*.news.com", kWhiteList, grouped_);
  db_.AddListRow(u"games.com", kWhiteList, default_);
  const auto grouped = static_cast<int32_t>(grouped_);

  EXPECT_EQ(ListEntries(MakeListUrlsOfPolicySql(grouped)),
            (std::multiset<std::u16string>{u"games.com black", u"*.news.com white"}));
  EXPECT_EQ(ListEntries(MakeListUrlOfPolicySql(u"games.com", grouped, db_.cipher())),
            std::multiset<std::u16string>{u"games.com black"});
  // The lookup encrypts the address and compares for equality. Equal texts give equal cipher
  // texts, but a change of one letter's case gives another one, so callers have to pass the entry
  // exactly as it is stored.
  EXPECT_TRUE(ListEntries(MakeListUrlOfPolicySql(u"Games.com", grouped, db_.cipher())).empty())
      << "cipher texts compare exactly";
  EXPECT_TRUE(ListEntries(MakeListUrlOfPolicySql(u"x.news.com", grouped, db_.cipher())).empty())
      << "the exact text matches no pattern";
  // The user forms for list rows take a SID that is already encrypted, unlike the work-time and
  // limit builders, which take the plain SID and the cipher.
  const CString groupedSid = EncryptedStrText(db_.cipher(), kGrouped);
  const CString strangerSid = EncryptedStrText(db_.cipher(), kStranger);
  EXPECT_EQ(ListEntries(MakeListUrlsOfUserSql(groupedSid)),
            (std::multiset<std::u16string>{u"games.com black", u"*.news.com white"}));
  EXPECT_EQ(ListEntries(MakeListUrlsOfUserSql(strangerSid)), std::multiset<std::u16string>{u"games.com white"});
  EXPECT_EQ(ListEntries(MakeListUrlOfUserSql(u"games.com", strangerSid, db_.cipher())),
            std::multiset<std::u16string>{u"games.com white"});
  EXPECT_EQ(ListEntries(MakeListUrlOfUserSql(u"games.com", groupedSid, db_.cipher())),
            std::multiset<std::u16string>{u"games.com black"});
}

TEST_F(FilterQueries, TrafficLimitsOfTheUsersPolicy) {
  // Type 7 is there to show that the statement returns limits of whatever type and leaves the
  // choice to its reader.
  for (const int32_t type : {0, 1, 2, 7}) {
    db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(" + std::to_string(grouped_) + "," +
             db_.EncInt(type) + "," + db_.EncInt(100 * type) + "," + db_.EncInt(type) + ")");
  }
  OLEDBCryptoRecordSet<CTrafficLimitAccessor> limits(&session_, MakeTrafficLimitsOfUserSql(kGrouped, db_.cipher()),
                                                     &db_.cipher());
  std::vector<int32_t> types;
  for (bool more = limits.MoveFirst(); more; more = limits.MoveNext() == S_OK) {
    types.push_back(db_.DecInt(limits.Field3.value));
    EXPECT_EQ(limits.Field2.value, grouped_);
  }
  EXPECT_EQ(types, (std::vector<int32_t>{0, 1, 2, 7}));
  OLEDBCryptoRecordSet<CTrafficLimitAccessor> none(&session_, MakeTrafficLimitsOfUserSql(kStranger, db_.cipher()),
                                                   &db_.cipher());
  EXPECT_FALSE(none.MoveFirst()) << "the default policy has none";
}

TEST_F(FilterQueries, ProcessRulesByAccessForAPolicyAndForAllUsers) {
  auto addRule = [&](int64_t policy, const char16_t* process, int16_t access) {
    db_.Exec("INSERT INTO USysTable34 (Field2,Field3,Field4) VALUES(" + std::to_string(policy) + "," + db_.Enc(process) +
             "," + db_.EncShort(access) + ")");
  };
  addRule(grouped_, u"game.exe", 1);
  addRule(grouped_, u"chat.exe", 1);
  addRule(grouped_, u"torrent.exe", 2);
  // A rule of the default policy. It must not enter the counts over all users, because both stored
  // users belong to the group.
  addRule(default_, u"game.exe", 1);
  db_.AddUser(u"S-1-5-21-1-2-3-1003", group_);  // a second user of the grouped policy
  const auto grouped = static_cast<int32_t>(grouped_);

  struct Case {
    int32_t access;
    int32_t ofPolicy, ofAllUsers;
  };
  // Columns are access, rules of the policy, and pairs over all users. Two rules with access 1
  // times two users give 4 pairs. 65537 is 0x10001, whose low 16 bits are 1, so it must answer
  // like 1.
  for (const Case c : {Case{1, 2, 4}, Case{65537, 2, 4}, Case{2, 1, 2}, Case{0, 0, 0}}) {
    // Count helper and row statement are separate queries, so each is checked against the same
    // number; they have to keep the same conditions.
    EXPECT_EQ(CountProcessesOfPolicy(c.access, grouped, session_, db_.cipher()), c.ofPolicy) << c.access;
    OLEDBCryptoRecordSet<CProcessesAccessor> rules(&session_, MakeProcessesOfPolicySql(c.access, grouped, db_.cipher()).GetString(),
                                                   &db_.cipher());
    int32_t ofPolicy = 0;
    for (bool more = rules.MoveFirst(); more; more = rules.MoveNext() == S_OK) {
      ++ofPolicy;
      EXPECT_EQ(db_.DecShort(rules.Field4.value), static_cast<int16_t>(c.access));
      EXPECT_TRUE(db_.cipher().DecryptStr(rules.Field3.value).Find(u".exe") > 0);
    }
    EXPECT_EQ(ofPolicy, c.ofPolicy);
    EXPECT_EQ(CountAllProcesses(c.access, session_, db_.cipher()), c.ofAllUsers) << c.access;
    OLEDBCryptoRecordSet<CAllProcessesAccessor> all(&session_, MakeAllProcessesSql(c.access, db_.cipher()).GetString(),
                                                    &db_.cipher());
    int32_t pairs = 0;
    for (bool more = all.MoveFirst(); more; more = all.MoveNext() == S_OK) {
      ++pairs;
      // The stored users end in 1001 and 1003 and share this prefix; the stranger's SID, ending in
      // 1999, does not contain it.
      EXPECT_NE(db_.cipher().DecryptStr(all.sid.value).Find(u"S-1-5-21-1-2-3-100"), -1);
    }
    EXPECT_EQ(pairs, c.ofAllUsers) << "one row per user and rule";
  }
}

}  // namespace
