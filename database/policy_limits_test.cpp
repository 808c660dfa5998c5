/*
 * Runs the limit and error-list functions against a test database, with one session per test. Rows
 * go in through record tables whose buffers are filled first, because the insert functions take
 * their values from the record. The results are read back through record sets or counted with
 * plain SQL. Encrypted columns are compared after decryption, with the same database object's
 * cipher that encrypted them.
 */
#include "database/policy_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exceptions.h"
#include "testing/database_fixture.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

class Limits : public ::testing::Test {
 protected:
  void AddTrafficLimit(int32_t policy, int32_t type, int32_t in, int32_t out) {
    OLEDBCryptoRecordTable<CTrafficLimitAccessor> limits(&session_, &db_.cipher());
    limits.SetStatus(DBSTATUS_S_IGNORE);
    // The policy id gets a value but no status of its own, which is enough because
    // InsertTrafficLimit writes the fields as they stand.
    limits.Field2.value = policy;
    limits.SetEncryptedInt(type, limits.Field3);
    limits.SetEncryptedInt(in, limits.Field4);
    limits.SetEncryptedInt(out, limits.Field5);
    InsertTrafficLimit(limits);
  }
  void SaveDomain(const CString& domain) {
    OLEDBRecordTable<CErrorDomainAccessor> domains(&session_);
    SetWideText(domains.Field2, domain.GetString(), static_cast<size_t>(domain.GetLength()));
    InsertErrorDomainIfAbsent(domains);
  }

  // Declared before the session, which is opened from it and must be destroyed first; members are
  // destroyed in reverse order.
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(Limits, TrafficLimitsAreFoundByPolicyAndTypeAndRemovedPerPolicy) {
  AddTrafficLimit(1, 0, 100, 10);
  AddTrafficLimit(1, 2, 3000, 300);
  AddTrafficLimit(2, 0, 5, 6);
  struct Case {
    int32_t policy, type, in, out;
    bool found;
  };
  // Policy 1 has types 0 and 2 but not 1, and policy 3 has no limit, so the last two cases must
  // yield no row.
  for (const Case c : {Case{1, 0, 100, 10, true}, Case{1, 2, 3000, 300, true}, Case{2, 0, 5, 6, true},
                       Case{1, 1, 0, 0, false}, Case{3, 0, 0, 0, false}}) {
    OLEDBCryptoRecordSet<CTrafficLimitAccessor> limit(&session_, SelectTrafficLimit(c.policy, c.type, db_.cipher()).GetString(),
                                                      &db_.cipher());
    ASSERT_EQ(limit.MoveFirst(), c.found) << c.policy << "/" << c.type;
    if (!c.found) continue;
    EXPECT_EQ(db_.DecInt(limit.Field4.value), c.in);
    EXPECT_EQ(db_.DecInt(limit.Field5.value), c.out);
    // Policy 1 has two limits and type 0 occurs under two policies, so a statement that dropped
    // either condition would give a second row for {1, 0}.
    EXPECT_EQ(limit.MoveNext(), DB_S_ENDOFROWSET);
  }
  OLEDBRecordTable<CTrafficLimitAccessor> limits(&session_);
  DeletePolicyTrafficLimits(limits, 1);
  EXPECT_EQ(db_.Count("USysTable28"), 1);
  EXPECT_EQ(db_.Count("USysTable28 WHERE Field2=2"), 1);
}

TEST_F(Limits, TimeLimitsAreWrittenFromTheRecordOpenedOnTheDefaultText) {
  OLEDBCryptoRecordTable<CTimeLimitAccessor> limits(&session_, &db_.cipher());
  // The default text ends in Field1=? and no id has been supplied, so no row is found, yet the
  // record stays usable for the inserts below.
  limits.OpenDefault();
  EXPECT_FALSE(limits.MoveFirst()) << "the default text reads no row";
  // Policy 4 comes twice: a policy may have several rows, even equal ones, and the delete below
  // has to remove both and leave policy 5's.
  for (const int32_t policy : {4, 4, 5}) {
    limits.SetStatus(DBSTATUS_S_IGNORE);
    limits.Field2.value = policy;
    limits.SetEncryptedInt(1, limits.Field3);
    limits.SetEncryptedInt(90, limits.Field4);
    InsertTimeLimit(limits);
  }
  // The argument is a row id, not a policy id; row 1 is the first insert, which belongs to policy
  // 4.
  ASSERT_TRUE(limits.Requery(1));
  EXPECT_EQ(limits.Field2.value, 4);
  EXPECT_EQ(db_.DecInt(limits.Field4.value), 90);
  DeletePolicyTimeLimits(limits, 4);
  EXPECT_EQ(db_.Count("USysTable30"), 1);
  DeletePolicyTimeLimits(limits, 4);
  EXPECT_EQ(db_.Count("USysTable30"), 1) << "deleting nothing is no error";
}

TEST_F(Limits, AnErrorDomainIsListedOnceAndKeepsItsReportedFlag) {
  SaveDomain(u"bad.example");
  SaveDomain(u"bad.example");
  EXPECT_EQ(db_.Count("USysTable36"), 1);
  EXPECT_EQ(db_.Count("USysTable36 WHERE Field3=0"), 1);
  // The flag now differs from the 0 that a new row would get, so replacing or resetting the row on
  // the next save would show.
  db_.Exec("UPDATE USysTable36 SET Field3=1");
  SaveDomain(u"bad.example");
  EXPECT_EQ(db_.Count("USysTable36 WHERE Field3=1"), 1) << "saved again, it stays reported";
  EXPECT_EQ(session_.transactionDepth, 0);
}

TEST_F(Limits, ErrorDomainsWithQuotesAndWildcardsMatchOnlyThemselves) {
  // As patterns these texts overlap: a%b.example would match the stored a_b.example, and a% would
  // match three of the others. A check by pattern would therefore skip domains that are not listed
  // yet. The apostrophe would end an SQL literal early if it were not doubled or bound.
  const std::vector<std::u16string> domains = {u"o'neil.example", u"a_b.example", u"a%b.example", u"axb.example",
                                               u"a%"};
  for (const auto& d : domains) SaveDomain(d);
  // The second round must find each domain by its exact text and add nothing.
  for (const auto& d : domains) SaveDomain(d);
  OLEDBRecordSet<CErrorDomainAccessor> all(&session_, kAllErrorDomainsSql);
  std::vector<std::u16string> stored;
  // The text orders by row id, which is the order of insertion, so the two vectors can be compared
  // directly.
  for (bool more = all.MoveFirst(); more; more = all.MoveNext() == S_OK) stored.push_back(all.Field2.value);
  EXPECT_EQ(stored, domains);
}

TEST_F(Limits, AFailedDomainWriteRollsBackAndLeavesNoTransaction) {
  // The trigger makes the insert fail after the transaction has begun, which is the path that
  // needs the rollback.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable36 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(SaveDomain(u"bad.example"), ExceptionDB);
  EXPECT_EQ(session_.transactionDepth, 0);
  EXPECT_EQ(db_.Count("USysTable36"), 0);
}

TEST_F(Limits, ErrorListsAreReadWithTheirTexts) {
  db_.Exec("INSERT INTO USysTable36 (Field2,Field3) VALUES('a.example',0),('b.example',1)");
  // 3232235777 is above 2147483647, the largest signed 32-bit value, so reading it back unchanged
  // shows that the text column keeps the unsigned form.
  db_.Exec("INSERT INTO USysTable37 (Field2) VALUES('3232235777'),('16777343')");
  OLEDBRecordSet<CErrorDomainAccessor> unreported(&session_, kUnreportedErrorDomainsSql);
  ASSERT_TRUE(unreported.MoveFirst());
  EXPECT_EQ(std::u16string(unreported.Field2.value), u"a.example");
  EXPECT_EQ(unreported.MoveNext(), DB_S_ENDOFROWSET);
  OLEDBRecordSet<CErrorIPAccessor> addresses(&session_, kAllErrorAddressesSql);
  ASSERT_TRUE(addresses.MoveFirst());
  EXPECT_EQ(std::u16string(addresses.Field2.value), u"3232235777");
  EXPECT_EQ(addresses.MoveNext(), S_OK);
  OLEDBRecordTable<CErrorIPAccessor> table(&session_);
  EXPECT_TRUE(table.Requery(2));
  EXPECT_EQ(std::u16string(table.Field2.value), u"16777343");
}

}  // namespace
