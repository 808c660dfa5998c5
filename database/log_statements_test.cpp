/*
 * Checks the conversion between DATEs and log seconds at the edges of its ranges, and that traffic
 * bounds written as text find the stored hours exactly. The second test writes its rows into a
 * test database, then counts and selects them.
 */
#include "database/log_statements.h"

#include <gtest/gtest.h>

#include "support/string_helpers.h"
#include "testing/database_fixture.h"
#include "testing/local_date.h"

namespace {

using testing_support::TestDatabase;

using testing_support::LocalDate;

TEST(LogUrlTime, RejectsWhatTheLogCannotHold) {
  struct Case {
    DATE date;
    HRESULT hr;
  };
  // 0.0 is 30 December 1899 and counts as before 1900; 3000000.0 lies past the year 9999, the end
  // of the DATE calendar.
  for (const Case c : {Case{0.0, S_OK}, Case{LocalDate(1899, 1, 1), S_OK}, Case{LocalDate(1900, 1, 1), E_FAIL},
                       Case{LocalDate(1969, 12, 31, 23), E_FAIL}, Case{LocalDate(1970, 1, 2), S_OK},
                       Case{LocalDate(2100, 1, 1), S_OK}, Case{3000000.0, E_FAIL}}) {
    int64_t t = -1;
    EXPECT_EQ(LogUrlTimeFromDate(c.date, &t), c.hr) << c.date;
    if (c.date < LocalDate(1900, 1, 1)) {
      EXPECT_EQ(t, 0);
    }
  }
  int64_t t = 0;
  ASSERT_EQ(LogUrlTimeFromDate(LocalDate(2200, 1, 1), &t), S_OK);
  EXPECT_GT(t, int64_t{1} << 32) << "past 2106 as well as 2038: 64 bits";
  EXPECT_EQ(DateFromLogUrlTime(t), LocalDate(2200, 1, 1));
}

TEST(TrafficStatements, BoundsMatchEveryStoredHourExactly) {
  TestDatabase db;
  CSessionWrapper session = db.OpenSession();
  // Hours whose 12-digit text would round past the next representable value.
  const DATE hours[] = {LocalDate(2024, 3, 5, 10), LocalDate(2024, 3, 5, 13), LocalDate(2024, 3, 5, 23)};
  for (const DATE h : hours) {
    db.Exec("INSERT INTO USysTable26 (Field2,Field3,Field4) VALUES(" + DoubleToStr(h, 17).ToUtf8() + ",1,1)");
    db.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('O''Brien'," + DoubleToStr(h, 17).ToUtf8() +
            ",1,1)");
  }
  // With both bounds on the same hour, an error in the last digit of either could make the count
  // 0.
  for (const DATE h : hours) {
    EXPECT_EQ(CountTrafficByDate(session, h, h), 1) << h;
    EXPECT_EQ(CountTrafficUserByDate(session, u"O'Brien", h, h), 1) << h;
    QEB::OLEDB::OLEDBRecordSet<CLogTrafficAccessor> rows(&session, SelectTrafficByDate(h, h).GetString());
    EXPECT_TRUE(rows.MoveFirst());
    EXPECT_EQ(rows.Field2.value, h);
  }
  // The bound name is compared whole, so its quotes and OR are plain characters and match no user.
  EXPECT_EQ(CountTrafficUserByDate(session, u"O'Brien' OR ''='", hours[0], hours[2]), 0);
  EXPECT_EQ(CountTrafficUserByDate(session, u"O'Brien", hours[0], hours[2]), 3);
}

}  // namespace
