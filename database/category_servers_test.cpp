/*
 * Runs the server rows through a test database: Add inserts them by way of the record's fields,
 * and the tests read them back through record sets. They cover the order of the list, the step
 * from one server to the next with its wrap-around, reading a single row by its id, and the
 * storing of quoted and overlong addresses.
 */
#include "database/category_servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sql_helpers.h"
#include "testing/database_fixture.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

class Servers : public ::testing::Test {
 protected:
  void Add(const CString& address, int32_t port, int32_t position) {
    OLEDBRecordTable<CServerGmbAccessor> servers(&session_);
    servers.SetStatus(DBSTATUS_S_IGNORE);
    SetGmbServerAddress(servers, address);
    servers.Field3.value = port;
    servers.Field4.value = position;
    InsertGmbServer(servers);
  }
  // The server after the current one in the list's order, or the first after the last; as
  // the server switch walks the rows.
  int32_t NextAfter(int32_t current) {
    // Relies on the record set's default query, which sorts by Field4. The first id is saved
    // because each MoveNext replaces Field1; it serves both after the last row and for an unknown
    // current id. An empty table gives 0.
    OLEDBRecordSet<CServerGmbAccessor> servers(&session_);
    if (!servers.MoveFirst()) return 0;
    const int32_t first = servers.Field1.value;
    do {
      if (servers.Field1.value == current) return servers.MoveNext() == S_OK ? servers.Field1.value : first;
    } while (servers.MoveNext() == S_OK);
    return first;
  }

  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(Servers, RowsComeInTheirOrderAndTheNextFollowsTheCurrent) {
  // Added out of order on purpose: the ids become 1 for third, 2 for first and 3 for second, so
  // sorting by id would fail the test.
  Add(u"third.invalid", 3003, 3);
  Add(u"first.invalid", 1001, 1);
  Add(u"second.invalid", 2002, 2);
  OLEDBRecordSet<CServerGmbAccessor> servers(&session_);
  std::vector<std::u16string> order;
  for (bool more = servers.MoveFirst(); more; more = servers.MoveNext() == S_OK) {
    order.push_back(GetGmbServerAddress(servers).str());
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"first.invalid", u"second.invalid", u"third.invalid"}));

  db_.Exec("INSERT INTO USysTable1 (Field9) VALUES(2)");  // the current server: first.invalid
  {
    CDynamicRecordSet settings(&session_, u"SELECT Field9 FROM USysTable1");
    ASSERT_EQ(settings.MoveFirst(), S_OK);
    EXPECT_EQ(NextAfter(settings.GetInt(1)), 3);
  }
  struct Case {
    int32_t current, next;
  };
  // By position the ids run 2, 3, 1. So 1, the last, wraps to 2, and 99, which matches no row,
  // also yields the first, 2.
  for (const Case c : {Case{2, 3}, Case{3, 1}, Case{1, 2}, Case{99, 2}}) EXPECT_EQ(NextAfter(c.current), c.next) << c.current;

  ASSERT_TRUE(servers.Requery(3));
  EXPECT_EQ(GetGmbServerAddress(servers), CString(u"second.invalid"));
  EXPECT_EQ(servers.Field3.value, 2002);
  EXPECT_EQ(servers.MoveNext(), DB_S_ENDOFROWSET) << "that row alone";
  // The insert puts both numbers between quotes, so this checks that they are nevertheless stored
  // as integers.
  EXPECT_EQ(db_.Count("USysTable14 WHERE typeof(Field3)='integer' AND typeof(Field4)='integer'"), 3);
}

TEST_F(Servers, AddressesKeepTheirQuotesAndAreCutAt511) {
  struct Case {
    CString address;
    CString stored;
  };
  const Case cases[] = {
      {u"o'neil.invalid", u"o'neil.invalid"},
      {u"x'); DELETE FROM USysTable14; --", u"x'); DELETE FROM USysTable14; --"},
      {CString(u'a', 600), CString(u'a', 511)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Add(cases[i].address, 80, static_cast<int32_t>(i + 1));
    OLEDBRecordTable<CServerGmbAccessor> row(&session_);
    // The table starts empty, so the row added in round i has the id i + 1, the same number as its
    // position.
    ASSERT_TRUE(row.Requery(static_cast<int32_t>(i + 1)));
    EXPECT_EQ(GetGmbServerAddress(row), cases[i].stored);
  }
  EXPECT_EQ(db_.Count("USysTable14"), 3);
  OLEDBRecordTable<CServerGmbAccessor> record(&session_);
  SetGmbServerAddress(record, CString(u'b', 600));
  // The length counts bytes, not characters: 511 UTF-16 units of 2 bytes make 1022.
  EXPECT_EQ(record.Field2.length, 511u * 2);
  EXPECT_EQ(record.Field2.status, DBSTATUS_S_OK);
}

}  // namespace
