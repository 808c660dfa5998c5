/*
 * Runs the clearing and the refresh through the updates() face on rows put straight into the cache
 * tables, then reads the tables back to see which rows, dates, types and links are left. The
 * clearing tests need no category service. A refresh test first starts a peer, points the settings
 * at its port and selects the category client, and only then adds rows and calls the refresh. The
 * web service tests pair a silent DNS peer with a scripted service, whose handler can refuse a
 * host or do work while the refresh waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "database/groups_users.h"
#include "database/url_cache.h"
#include "database/url_types.h"
#include "manager/services/services_session_fixture.h"
#include "platform/socket.h"
#include "support/product_key.h"
#include "support/settings.h"
#include "testing/category_service.h"
#include "testing/process_objects.h"
#include "testing/scripted_peer.h"
#include "testing/soap_test_peer.h"

namespace {

using testing_support::CategoryService;
using testing_support::ServicesSession;
using testing_support::SetSetting;

class CacheUpkeep : public ServicesSession {
 protected:
  void BeforeLogin() override {
    ServicesSession::BeforeLogin();
    SetSetting(settings::kDnsQueryTimeout, 150);
    SetSetting(settings::kNamespaceHost, u"ns.test");
  }

  // A cache row of `host` written at `time`, linked to `categories`.
  int64_t AddRow(const CString& host, int32_t type, double time, std::initializer_list<int64_t> categories = {}) {
    // Field1 is left to the database, and what Exec returns serves as the row's id in the links
    // and in later lookups. Host, date and type are stored encrypted, so a date can be compared
    // only once it is decrypted.
    const int64_t row = db_.Exec("INSERT INTO USysTable15 (Field2,Field3,Field4) VALUES(" + db_.Enc(host) + "," +
                                 db_.EncDouble(time) + "," + db_.EncInt(type) + ")");
    for (const int64_t category : categories) {
      db_.Exec("INSERT INTO USysTable16 (Field1,Field2) VALUES(" + std::to_string(row) + "," +
               std::to_string(category) + ")");
    }
    return row;
  }
  // The dates of the cache rows left, and whether every link left has its row.
  std::multiset<double> Dates() {
    // A multiset, so that two rows of the same date still count as two.
    std::multiset<double> dates;
    OLEDBCryptoRecordSet<CCacheUrlAccessor> rows(&db_.session(), u"SELECT Field1,Field2,Field3,Field4 FROM USysTable15",
                                                 &db_.cipher());
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      dates.insert(db_.DecDouble(rows.Field3.value));
    }
    return dates;
  }
  int64_t OrphanLinks() { return db_.Count("USysTable16 WHERE Field1 NOT IN (SELECT Field1 FROM USysTable15)"); }
  // Columns count from 0: index 3 is Field4, the type, and index 2 in TimeOf is Field3, the date.
  int32_t TypeOf(int64_t row) {
    return db_.DecInt(db_.StoredRow("USysTable15 WHERE Field1=" + std::to_string(row))[3].c_str());
  }
  double TimeOf(int64_t row) {
    return db_.DecDouble(db_.StoredRow("USysTable15 WHERE Field1=" + std::to_string(row))[2].c_str());
  }
  // A set: a link stored twice shows once, and a row without links gives an empty set.
  std::set<int64_t> LinksOf(int64_t row) {
    std::set<int64_t> links;
    const CString sql = CString::FromUtf8("SELECT Field1,Field2 FROM USysTable16 WHERE Field1=" + std::to_string(row));
    QEB::OLEDB::OLEDBRecordSet<CPolicyCategoryAccessor> rows(&db_.session(), sql.GetString());
    for (bool r = rows.MoveFirst(); r; r = rows.MoveNext() == S_OK) links.insert(rows.Field2.value);
    return links;
  }
  // The process's category client, selected once, reaching the DNS server at `port`.
  static void SelectDns(uint16_t port) {
    // The address and port are set before the selection that is to use them. A failed ASSERT_TRUE
    // ends only this helper, and the calling test goes on.
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, port);
    ASSERT_TRUE(testing_support::Services().categoryClient.SelectCategoryServer(u"", 0, u"", 0));
  }
};

// A limit of exactly 0.0 deletes by type without reading dates. Compared as a date it would take
// none of these rows, as all of them are later.
TEST_F(CacheUpkeep, ClearingWithoutADateTakesEveryRowOfTheTypeAndTheirLinks) {
  const int64_t category = db_.AddCategory(10);
  AddRow(u"a.test", kUrlTypeCategorised, 100.0, {category});
  AddRow(u"b.test", kUrlTypeCategorised, 200.0, {category});
  const int64_t unknown = AddRow(u"c.test", kUrlTypeNotFound, 300.0);
  const int64_t blocked = AddRow(u"d.test", kUrlTypeBlocked, 400.0);

  ASSERT_EQ(updates()->ClearCacheURL(0.0, 99), S_OK) << "a type no row has";
  EXPECT_EQ(Dates().size(), 4u);
  ASSERT_EQ(updates()->ClearCacheURL(0.0, kUrlTypeCategorised), S_OK);
  EXPECT_EQ(Dates(), (std::multiset<double>{300.0, 400.0}));
  EXPECT_EQ(db_.Count("USysTable16"), 0) << "a row's links go with it";
  EXPECT_EQ(TypeOf(unknown), kUrlTypeNotFound);
  EXPECT_EQ(TypeOf(blocked), kUrlTypeBlocked);

  // Gives the clearing of type 11 a linked row to take beside the not-found and blocked rows still
  // there.
  AddRow(u"e.test", kUrlTypeCategorised, 500.0, {category});
  ASSERT_EQ(updates()->ClearCacheURL(0.0, 11), S_OK);
  EXPECT_TRUE(Dates().empty());
  EXPECT_EQ(db_.Count("USysTable16"), 0);
}

TEST_F(CacheUpkeep, ADatedClearingComparesInCalendarOrderAlsoBeforeTheEpoch) {
  // The whole part of an OLE date counts days from 30 December 1899, and the fraction is the time
  // of day whatever the sign: -1.25 is 29 December 06:00, and -0.25 is the same moment as 0.25. In
  // calendar order the rows run -2.25, -1.25, -1.5, 0.1, -0.25, 0.3, 45000.
  const double rows[] = {-2.25, -1.5, -1.25, -0.25, 0.1, 0.3, 45000.0};
  struct Case {
    double limit;
    std::multiset<double> kept;
  };
  // For the limit -1.5 the rows -2.25 and -1.25 go, where a comparison as plain numbers would take
  // only -2.25. No case has the limit 0.0, which clears the whole type instead of comparing.
  const Case cases[] = {
      {0.3, {0.3, 45000.0}},
      {-0.25, {-0.25, 0.3, 45000.0}},  // the row at the limit stays; 0.1 is earlier than 29 Dec 18:00
      {-1.25, {-1.5, -1.25, -0.25, 0.1, 0.3, 45000.0}},
      {-1.5, {-1.5, -0.25, 0.1, 0.3, 45000.0}},  // 12:00 is later than 06:00 of the same day
      {-1.0, {-1.5, -1.25, -0.25, 0.1, 0.3, 45000.0}},
      {-3.0, {-2.25, -1.5, -1.25, -0.25, 0.1, 0.3, 45000.0}},
      {1.0, {45000.0}},
  };
  const int64_t category = db_.AddCategory(10);
  for (const Case& c : cases) {
    // Rows kept by the case before would otherwise be counted in this one.
    db_.Exec("DELETE FROM USysTable15");
    db_.Exec("DELETE FROM USysTable16");
    for (const double date : rows) AddRow(u"h.test", kUrlTypeCategorised, date, {category});
    ASSERT_EQ(updates()->ClearCacheURL(c.limit, kUrlTypeCategorised), S_OK) << c.limit;
    EXPECT_EQ(Dates(), c.kept) << c.limit;
    // Each row was given one link, so as many links as kept rows must remain, and none may point
    // to a deleted row.
    EXPECT_EQ(db_.Count("USysTable16"), static_cast<int64_t>(c.kept.size())) << c.limit;
    EXPECT_EQ(OrphanLinks(), 0) << c.limit;
  }
  // -5.0 lies before the limit of 1.0, so only its type keeps this row.
  AddRow(u"other.test", kUrlTypeNotFound, -5.0);
  ASSERT_EQ(updates()->ClearCacheURL(1.0, kUrlTypeCategorised), S_OK);
  EXPECT_EQ(Dates().count(-5.0), 1u) << "another type is not taken";
}

TEST_F(CacheUpkeep, AFailedClearingRollsBackEveryRowItHadDeleted) {
  const int64_t category = db_.AddCategory(10);
  for (int i = 0; i < 5; ++i) AddRow(u"h.test", kUrlTypeCategorised, 10.0 + i, {category});
  // Ids above 3 are refused, so a clearing can delete some rows before it fails. In SQLite, ABORT
  // undoes only the failing statement and leaves the transaction open; the earlier deletes come
  // back only through the face method's rollback.
  db_.Exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON USysTable15 WHEN OLD.Field1 > 3 BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_TRUE(FAILED(updates()->ClearCacheURL(100.0, 11)));
  EXPECT_EQ(Dates().size(), 5u);
  EXPECT_EQ(db_.Count("USysTable16"), 5);
  EXPECT_TRUE(LoggedPrefix(u"Ошибка очистки кэша ссылок: "));
  // The same failure on the path without a date, which deletes by type rather than by a list of
  // ids.
  EXPECT_TRUE(FAILED(updates()->ClearCacheURL(0.0, 11)));
  EXPECT_EQ(Dates().size(), 5u);
}

TEST_F(CacheUpkeep, ARefreshWritesTheServicesNewAnswersForTheRowsItTakes) {
  CategoryService service({"a.test=10", "b.test=20,30", "c.test=10"});
  SelectDns(service.dnsPort());
  const int64_t ten = db_.AddCategory(10), twenty = db_.AddCategory(20), thirty = db_.AddCategory(30);
  // No answer of the service holds code 40, so a link to it after the refresh would be a leftover
  // of the old answer.
  const int64_t old = db_.AddCategory(40);
  const int64_t a = AddRow(u"a.test", kUrlTypeNotFound, 100.0);
  const int64_t b = AddRow(u"b.test", kUrlTypeCategorised, 200.0, {old});
  const int64_t c = AddRow(u"c.test", kUrlTypeNotFound, 250.0);
  const int64_t unknown = AddRow(u"unknown.test", kUrlTypeCategorised, 50.0, {old});

  // The rows dated 100, 200 and 50 are below 250 and are asked; c.test, at exactly 250, is not.
  ASSERT_EQ(updates()->ActualizeCacheURL(250.0, 11), S_OK);
  EXPECT_EQ(TypeOf(a), kUrlTypeCategorised);
  EXPECT_EQ(LinksOf(a), (std::set<int64_t>{ten}));
  // 40000 is a day in 2009, far beyond the 100 the row was added with, so passing it shows that
  // the date was rewritten.
  EXPECT_GT(TimeOf(a), 40000.0) << "written now";
  EXPECT_EQ(LinksOf(b), (std::set<int64_t>{twenty, thirty}));
  EXPECT_EQ(TypeOf(c), kUrlTypeNotFound) << "a row at the limit is not taken";
  EXPECT_DOUBLE_EQ(TimeOf(c), 250.0);
  EXPECT_EQ(TypeOf(unknown), kUrlTypeNotFound) << "the service knows no category of it now";
  EXPECT_TRUE(LinksOf(unknown).empty());

  // A limit of 0.0 or below turns the date test off. The not-found rows are now c.test and
  // unknown.test, since a.test became categorised above.
  ASSERT_EQ(updates()->ActualizeCacheURL(-1.0, kUrlTypeNotFound), S_OK) << "every row of the type";
  EXPECT_EQ(TypeOf(c), kUrlTypeCategorised);
  EXPECT_EQ(LinksOf(c), (std::set<int64_t>{ten}));
  EXPECT_EQ(db_.Count("USysTable15"), 4) << "rows are refreshed in place";
}

// A web service whose category answers `answer` gives for each request (empty: a refusal).
class ScriptedWebService {
 public:
  explicit ScriptedWebService(std::function<std::string(const std::string& request)> answer)
      : answer_(std::move(answer)), peer_([this](int fd) {
          // One connection may carry several requests; an empty read ends it.
          for (;;) {
            const std::string request = testing_support::ReadHttpRequest(fd);
            if (request.empty()) return;
            // The reply to any request that is not a category lookup: a server check with result
            // 0.
            std::string body = "<CheckServerResponse><CheckServerResult>0</CheckServerResult></CheckServerResponse>";
            if (request.find("GetUrlCategories") != std::string::npos) {
              ++lookups_;
              const std::string codes = answer_(request);
              // Empty codes give result 1, which the refresh meets as a failed lookup; otherwise
              // the result is 0 and the codes follow.
              body = "<GetUrlCategoriesResponse><GetUrlCategoriesResult>" + std::string(codes.empty() ? "1" : "0") +
                     "</GetUrlCategoriesResult><categories>" + codes + "</categories></GetUrlCategoriesResponse>";
            }
            const std::string reply = soap_test::Http(soap_test::Envelope(body));
            SendAll(fd, reply.data(), reply.size());
          }
        }) {}
  uint16_t port() const { return peer_.port(); }
  int lookups() const { return lookups_; }

 private:
  std::function<std::string(const std::string&)> answer_;
  std::atomic<int> lookups_{0};
  // Declared last because members are constructed in this order: its handler uses answer_ and
  // lookups_, which must exist before a connection is served.
  testing_support::ScriptedTcpPeer peer_;
};

// The client's kept connection goes, so that the scripted service is not left waiting on it.
void ReleaseWebClient() { testing_support::Services().categoryClient.ReleaseProtocolObject(true); }

constexpr const char* kCategoryTen = "<Category><Id>10</Id></Category>";

// The process's category client, selected once, reaching the web service at `port`.
void SelectWebService(uint16_t port, const testing_support::ScriptedUdpPeer& silentDns) {
  SetSetting(settings::kWebServiceHost, u"127.0.0.1");
  SetSetting(settings::kWebServicePort, port);
  // DNS lookups go to a peer that never replies, so the answer has to come from the web service.
  SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
  SetSetting(settings::kCategoryDnsPort, silentDns.port());
  ASSERT_TRUE(testing_support::Services().categoryClient.SelectCategoryServer(u"", 0, u"", 0));
}

TEST_F(CacheUpkeep, AFailedLookupLeavesItsRowAndTheRefreshGoesOn) {
  testing_support::ScriptedUdpPeer silentDns([](int, const std::vector<uint8_t>&, const sockaddr_in&) {});
  ScriptedWebService web([](const std::string& request) {
    return request.find("a.test") != std::string::npos ? std::string() : std::string(kCategoryTen);
  });
  SelectWebService(web.port(), silentDns);
  const int64_t ten = db_.AddCategory(10);
  const int64_t a = AddRow(u"a.test", kUrlTypeNotFound, 100.0);
  const int64_t b = AddRow(u"b.test", kUrlTypeNotFound, 100.0);
  ASSERT_EQ(updates()->ActualizeCacheURL(0.0, 11), S_OK);
  // Two lookups: the refusal for a.test neither ended the refresh nor was asked again.
  EXPECT_EQ(web.lookups(), 2);
  EXPECT_EQ(TypeOf(a), kUrlTypeNotFound);
  EXPECT_DOUBLE_EQ(TimeOf(a), 100.0);
  EXPECT_EQ(LinksOf(b), (std::set<int64_t>{ten}));
  ReleaseWebClient();
}

TEST_F(CacheUpkeep, TheRefreshHoldsNoTransactionWhileTheServiceIsAsked) {
  testing_support::ScriptedUdpPeer silentDns([](int, const std::vector<uint8_t>&, const sockaddr_in&) {});
  std::atomic<int> writes{0};
  // Declared before the web service, whose handler holds a reference to it, so that it is
  // destroyed after the service.
  CSessionWrapper other = db_.OpenSession();
  ScriptedWebService web([&](const std::string&) {
    // Another writer gets the database while the refresh waits for the answer.
    try {
      other.BeginTrans();
      OLEDBCryptoRecordTable<CCacheUrlAccessor>(&other, &db_.cipher())
          .Open(u"UPDATE USysTable1 SET Field7='written'", false);
      other.CommitTrans();
      ++writes;
    } catch (...) {
      // Leaves the session ready for the next lookup's BeginTrans. The answer is still sent, so a
      // blocked write shows up in the count of writes and not as a failed lookup.
      other.RollbackTrans();
    }
    return std::string(kCategoryTen);
  });
  SelectWebService(web.port(), silentDns);
  const int64_t ten = db_.AddCategory(10);
  const int64_t a = AddRow(u"a.test", kUrlTypeNotFound, 1.0);
  const int64_t b = AddRow(u"b.test", kUrlTypeNotFound, 2.0);

  ASSERT_EQ(updates()->ActualizeCacheURL(0.0, kUrlTypeNotFound), S_OK);
  EXPECT_EQ(web.lookups(), 2);
  // One committed write per lookup: a write lock held by the refresh while it waited would have
  // made the other session's update fail.
  EXPECT_EQ(writes.load(), 2);
  EXPECT_EQ(LinksOf(a), (std::set<int64_t>{ten}));
  EXPECT_EQ(LinksOf(b), (std::set<int64_t>{ten}));
  ReleaseWebClient();
}

}  // namespace
