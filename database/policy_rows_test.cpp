/*
 * Checks the policy row functions against a test database, mostly through a fixture that inserts a
 * complete policy and returns its id. Values are read back decrypted when their meaning matters,
 * and as raw stored columns when a test asks which columns changed. Triggers and GUIDs that no row
 * carries provoke the failures, after which row counts and the session's transaction depth show
 * what was undone.
 */
#include "database/policy_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/localized_strings.h"
#include "database/sql_values.h"
#include "support/exceptions.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using QEB::OLEDB::DBSTATUS_S_IGNORE;

// kCopy contains hex letters, so the case of its text matters in lookups; kBase has digits only
// and reads the same in either case.
constexpr GUID kBase = MakeGuid("11111111-2222-3333-4444-555555555555");
constexpr GUID kCopy = MakeGuid("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

// Every column of a policy, each with a value of its own.
struct PolicyValues {
  // The five plain columns hold five different numbers, so two swapped columns would show.
  int32_t known = 2, unknown = 3, name = 5, description = 6, indefinite = 4;
  int32_t denyBanner = 1, allowCookies = 0, standard = 1, viewHtml = 1, postQuery = 0, processing = 1;
  int32_t dynamic = 77, content = 1, stealth = 0, safeSearch = 1;
  CString blockPage = u"Доступ закрыт", redirect = u"http://blocked.example/";
  int16_t standbyMode = 2;
  // 0.75 of a day is 18:00. It is exact in binary, so the value read back can be compared for
  // equality.
  DATE standbyTime = 0.75;
};

class Policies : public ::testing::Test {
 protected:
  // The language row is in place before any test adds or reads a localized string.
  void SetUp() override { db_.AddSettingsRow(kLanguageEnglish); }

  // Every column is set because InsertPolicyRow writes them all. The id comes from a lookup by
  // GUID, so a test must not insert the same GUID twice.
  int32_t Insert(const GUID& guid, const GUID& base, const PolicyValues& v) {
    OLEDBCryptoRecordTable<CPolicyAccessor> row(&session_, &db_.cipher());
    row.SetStatus(DBSTATUS_S_IGNORE);
    SetIntColumn(row.Field2, v.known);
    SetIntColumn(row.Field3, v.unknown);
    SetIntColumn(row.Field4, v.name);
    SetIntColumn(row.Field5, v.description);
    SetIntColumn(row.Field9, v.indefinite);
    SetPolicyGuid(row, guid);
    SetPolicyBaseGuid(row, base);
    SetPolicyDenyBanner(row, v.denyBanner);
    SetPolicyAllowCookies(row, v.allowCookies);
    SetPolicyStandard(row, v.standard);
    SetPolicyViewHtmlInfo(row, v.viewHtml);
    SetPolicyPostQuery(row, v.postQuery);
    SetPolicyProcessingURL(row, v.processing);
    SetPolicyDynamicFiltration(row, v.dynamic);
    SetPolicyContentFiltering(row, v.content);
    SetPolicyTextOnBlockPage(row, v.blockPage);
    SetPolicyUrlRedirect(row, v.redirect);
    SetPolicyStealthMode(row, v.stealth);
    SetPolicyStandbyMode(row, v.standbyMode);
    SetPolicyStandbyTime(row, v.standbyTime);
    SetPolicySafeSearchRedirect(row, v.safeSearch);
    InsertPolicyRow(row);
    return GetPolicyIdByGuid(guid, session_, db_.cipher());
  }
  // Returns the columns as stored, so two rows can be compared without decrypting them.
  std::vector<std::string> Stored(int32_t id) { return db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(id)); }

  // Must precede the session, which is opened from it.
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(Policies, AnInsertedPolicyReadsBackColumnByColumn) {
  const PolicyValues v;
  const int32_t id = Insert(kBase, GUID_NULL, v);
  // The table is empty before this insert, and ids start at 1.
  ASSERT_EQ(id, 1);
  CString sql;
  SelectPolicyByGuid(sql, kBase, db_.cipher());
  OLEDBCryptoRecordSet<CPolicyAccessor> row(&session_, sql.GetString(), &db_.cipher());
  ASSERT_TRUE(row.MoveFirst());
  EXPECT_EQ(row.Field1.value, id);
  EXPECT_EQ(row.Field2.value, v.known);
  EXPECT_EQ(row.Field3.value, v.unknown);
  EXPECT_EQ(row.Field4.value, v.name);
  EXPECT_EQ(row.Field5.value, v.description);
  EXPECT_EQ(row.Field9.value, v.indefinite);
  // The pointers lead into the record's own buffers, so the record must not move to another row
  // before the loop has run.
  const std::pair<const char*, int32_t> flags[] = {
      {row.Field6.value, v.denyBanner}, {row.Field7.value, v.allowCookies}, {row.Field8.value, v.standard},
      {row.Field10.value, v.viewHtml},  {row.Field11.value, v.postQuery},   {row.Field12.value, v.processing},
      {row.Field13.value, v.dynamic},   {row.Field14.value, v.content},     {row.Field17.value, v.stealth},
      {row.Field22.value, v.safeSearch}};
  for (const auto& [text, value] : flags) EXPECT_EQ(db_.DecInt(text), value);
  EXPECT_EQ(db_.DecStr(row.Field15.value), v.blockPage);
  EXPECT_EQ(db_.DecStr(row.Field16.value), v.redirect);
  EXPECT_EQ(db_.DecStr(row.Field18.value), CString(u"{11111111-2222-3333-4444-555555555555}"));
  // A policy without a base stores the encrypted text of the null GUID rather than an empty
  // column.
  EXPECT_EQ(db_.DecStr(row.Field19.value), CString(u"{00000000-0000-0000-0000-000000000000}"));
  EXPECT_EQ(db_.DecShort(row.Field20.value), v.standbyMode);
  EXPECT_EQ(db_.DecDouble(row.Field21.value), v.standbyTime);
  EXPECT_EQ(db_.Count("USysTable4 WHERE typeof(Field2)='integer' AND typeof(Field5)='integer' AND Field9=4"), 1)
      << "ids written in quotes are stored as integers";
}

TEST_F(Policies, GuidLookupsFindOnlyTheRegistryFormOfAStoredGuid) {
  const int32_t id = Insert(kCopy, GUID_NULL, {});
  EXPECT_EQ(GetPolicyIdByGuid(kCopy, session_, db_.cipher()), id);
  EXPECT_EQ(GetPolicyIdByGuid(kBase, session_, db_.cipher()), 0);
  // The same GUID in lower case, then without braces. Cipher texts are compared for exact
  // equality, so neither is found although both name the same GUID.
  for (const char16_t* other : {u"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}", u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}) {
    db_.Exec("UPDATE USysTable4 SET Field18=" + db_.Enc(other));
    EXPECT_EQ(GetPolicyIdByGuid(kCopy, session_, db_.cipher()), 0) << CString(other);
  }
}

TEST_F(Policies, BlockPageTextsAndRedirectsAreCutToTheirLimits) {
  struct Case {
    int blockPage, redirect;
  };
  int n = 0;
  // The first pair fits exactly and the second is one character too long, so 2048 becomes 2047 and
  // 512 becomes 511. The last pair shows that empty texts survive as empty.
  for (const Case& c : {Case{2047, 511}, Case{2048, 512}, Case{2462, 618}, Case{5000, 2000}, Case{0, 0}}) {
    PolicyValues v;
    v.blockPage = CString(u'b', c.blockPage);
    v.redirect = CString(u'r', c.redirect);
    GUID guid = kBase;
    // Each round needs a GUID of its own, or the lookup inside Insert could return an earlier
    // round's row.
    guid.Data1 = static_cast<uint32_t>(++n);
    const int32_t id = Insert(guid, GUID_NULL, v);
    OLEDBCryptoRecordSet<CPolicyTextAccessor> text(&session_, u"SELECT Field15 FROM USysTable4 WHERE Field1=?",
                                                   &db_.cipher());
    ASSERT_TRUE(text.Requery(id));
    // Left leaves a text within the limit whole, so one expectation serves the cut and the uncut
    // cases.
    EXPECT_EQ(db_.DecStr(text.value.value), v.blockPage.Left(2047)) << c.blockPage;
    // The next Requery runs the new text. The accessor binds one column, and its buffer, made for
    // Field15, is wide enough for Field16.
    text.sql = u"SELECT Field16 FROM USysTable4 WHERE Field1=?";
    ASSERT_TRUE(text.Requery(id));
    EXPECT_EQ(db_.DecStr(text.value.value), v.redirect.Left(511)) << c.redirect;
  }
}

TEST_F(Policies, ACopyTakesEveryColumnOfTheBaseButItsIdentityAndStandardFlag) {
  PolicyValues v;
  // Real strings are added for the base, so that the test can tell its name from the copy's
  // afterwards.
  v.name = AddString(u"Base", session_, db_.cipher());
  v.description = AddString(u"Base description", session_, db_.cipher());
  const int32_t base = Insert(kBase, GUID_NULL, v);
  const std::vector<std::string> original = Stored(base);
  OLEDBCryptoRecordTable<CPolicyAccessor> table(&session_, &db_.cipher());
  CopyPolicyFromBase(table, kCopy, kBase, session_);
  const int32_t copy = GetPolicyIdByGuid(kCopy, session_, db_.cipher());
  ASSERT_GT(copy, base);
  const std::vector<std::string> copied = Stored(copy);
  // These are column numbers: the id, both string ids, the standard flag, the GUID and the base
  // GUID. Columns 8 and 19 differ because the base has the flag 1 and the null GUID as its own
  // base.
  EXPECT_EQ(testing_support::ChangedColumns(original, copied), (std::vector<int>{1, 4, 5, 8, 18, 19}));

  OLEDBCryptoRecordSet<CPolicyAccessor> row(&session_, false, &db_.cipher());
  ASSERT_TRUE(row.Requery(copy));
  EXPECT_EQ(db_.DecInt(row.Field8.value), 0) << "a copy is never a standard policy";
  EXPECT_EQ(db_.DecStr(row.Field19.value), CString(u"{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(row.Field5.value, row.Field4.value + 1) << "two new strings, the name's first";
  EXPECT_EQ(ReadStringText(row.Field4.value, session_, db_.cipher()), CString(u"[indefinite]"));
  EXPECT_EQ(ReadStringText(row.Field5.value, session_, db_.cipher()), CString(u"[indefinite]"));
  EXPECT_EQ(ReadStringText(v.name, session_, db_.cipher()), CString(u"Base")) << "the base keeps its strings";
  // String ids run on: if the base has n and n+1, the copy has n+2 and n+3.
  EXPECT_EQ(row.Field4.value, v.description + 1);
  EXPECT_EQ(session_.transactionDepth, 0);
}

TEST_F(Policies, AFailedCopyLeavesNothingBehind) {
  // The default string ids 5 and 6 are mere numbers here; no string is stored for them, so the
  // string table starts empty.
  Insert(kBase, GUID_NULL, {});
  OLEDBCryptoRecordTable<CPolicyAccessor> table(&session_, &db_.cipher());
  try {
    // No row has kCopy yet, so the copy's strings are added before the missing base is noticed.
    CopyPolicyFromBase(table, kCopy, kCopy, session_);
    FAIL() << "a base that no row carries";
  } catch (const QEB::OLEDB::ExceptionDB& e) {
    EXPECT_EQ(e.hr, DB_E_NOTFOUND);
  }
  EXPECT_EQ(db_.Count("USysTable32"), 0) << "no orphan strings";

  // The insert itself fails after the strings were added.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable4 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The copy's transaction is nested in this one, which already holds a write when the copy fails.
  session_.BeginTrans();
  AddString(u"the caller's own write", session_, db_.cipher());
  EXPECT_THROW(CopyPolicyFromBase(table, kCopy, kBase, session_), QEB::OLEDB::ExceptionDB);
  EXPECT_EQ(session_.transactionDepth, 0) << "the caller's transaction went with it";
  // The transaction is already gone, so a caller's usual rollback finds nothing to undo and must
  // raise no error.
  session_.RollbackTrans();
  // Three strings had been added, the caller's one and the copy's two, and none may remain.
  EXPECT_EQ(db_.Count("USysTable32"), 0);
  // The base was inserted before the transaction began and therefore stays.
  EXPECT_EQ(db_.Count("USysTable4"), 1);
}

TEST_F(Policies, AnUpdateWritesOnlyTheColumnsSetAfterTheReset) {
  const int32_t id = Insert(kBase, GUID_NULL, {});
  // A second row, with the id following the first, would reveal an update that reaches beyond its
  // policy.
  Insert(kCopy, GUID_NULL, {});
  OLEDBCryptoRecordTable<CPolicyAccessor> row(&session_, &db_.cipher());
  struct Case {
    void (*set)(CPolicyAccessor&);
    std::vector<int> changed;
  };
  // Each value differs from the PolicyValues default, so every column that is written also counts
  // as changed.
  const Case cases[] = {
      {[](CPolicyAccessor& r) { SetPolicyStealthMode(r, 1); }, {17}},
      {[](CPolicyAccessor& r) { SetIntColumn(r.Field2, -3); }, {2}},
      {[](CPolicyAccessor& r) {
         SetPolicyUrlRedirect(r, u"http://other.example/");
         SetPolicyStandbyTime(r, 0.5);
         SetIntColumn(r.Field9, 1);
       },
       {9, 16, 21}},
  };
  for (const Case& c : cases) {
    // Taken anew in each round, because the changes of earlier rounds stay in the row.
    const std::vector<std::string> before = Stored(id), other = Stored(id + 1);
    ASSERT_TRUE(row.Requery(id));
    // Requery has just loaded all columns. The reset must come after it and before the setters,
    // whose columns are then the only ones written.
    row.SetStatus(DBSTATUS_S_IGNORE);
    c.set(row);
    UpdatePolicyRow(row, id);
    EXPECT_EQ(testing_support::ChangedColumns(before, Stored(id)), c.changed);
    EXPECT_EQ(Stored(id + 1), other) << "the other policy is untouched";
  }
  EXPECT_EQ(db_.Count("USysTable4 WHERE Field2=-3 AND typeof(Field2)='integer'"), 1);
  ASSERT_TRUE(row.Requery(id));
  row.SetStatus(DBSTATUS_S_IGNORE);
  EXPECT_THROW(UpdatePolicyRow(row, id), QEB::OLEDB::ExceptionDB) << "nothing set: an empty SET list";
}

TEST_F(Policies, OneColumnReadersAnswerThePropertyOfOnePolicy) {
  PolicyValues v;
  // Values unlike the defaults; -9 also shows that the sign survives encryption.
  v.postQuery = 1;
  v.dynamic = -9;
  const int32_t id = Insert(kBase, GUID_NULL, v);
  db_.SetDefaultPolicy(id);
  // Set twice on purpose: the first call finds no default row, the second finds one.
  db_.SetDefaultPolicy(id);
  EXPECT_EQ(db_.Count("USysTable9"), 1) << "the default-policy row is updated, not added again";

  // The accessor's default text reads Field10; the text given here makes it read Field11 instead.
  OLEDBCryptoRecordSet<CPolicyBOOLAccessor> flag(&session_, u"SELECT Field11 FROM USysTable4 WHERE Field1=?",
                                                 &db_.cipher());
  ASSERT_TRUE(flag.Requery(id));
  EXPECT_EQ(db_.DecInt(flag.value.value), 1);
  // No policy has the next id, so the answer is false rather than an error.
  EXPECT_FALSE(flag.Requery(id + 1));
  // With nullptr as the text the set uses the accessor's default, which reads Field13.
  OLEDBCryptoRecordSet<CPolicyLongAccessor> dynamic(&session_, nullptr, &db_.cipher());
  ASSERT_TRUE(dynamic.Requery(id));
  EXPECT_EQ(db_.DecInt(dynamic.value.value), -9);
  OLEDBCryptoRecordSet<CPolicyShortAccessor> mode(&session_, nullptr, &db_.cipher());
  ASSERT_TRUE(mode.Requery(id));
  EXPECT_EQ(db_.DecShort(mode.value.value), v.standbyMode);
  OLEDBCryptoRecordSet<CPolicyDateTimeAccessor> time(&session_, nullptr, &db_.cipher());
  ASSERT_TRUE(time.Requery(id));
  EXPECT_EQ(db_.DecDouble(time.value.value), v.standbyTime);
  // This query finds its row through USysTable9 and has no parameter, so it is read with
  // MoveFirst, not Requery.
  OLEDBCryptoRecordSet<CPolicyGUIDAccessor> guid(&session_, kDefaultPolicyGuidQuery, &db_.cipher());
  ASSERT_TRUE(guid.MoveFirst());
  EXPECT_EQ(db_.DecStr(guid.value.value), CString(u"{11111111-2222-3333-4444-555555555555}"));
  OLEDBCryptoRecordSet<CDefaultPolicyAccessor> defaultPolicy(&session_, &db_.cipher());
  ASSERT_TRUE(defaultPolicy.MoveFirst());
  EXPECT_EQ(defaultPolicy.Field1.value, id);
}

TEST_F(Policies, AUserGetsTheGroupsPolicyElseTheDefault) {
  const int32_t grouped = Insert(kBase, GUID_NULL, {});
  const int32_t fallback = Insert(kCopy, GUID_NULL, {});
  const int64_t group = db_.AddGroup(grouped);
  db_.AddUser(u"S-1-5-21-1-2-3-1001", group);
  db_.AddUser(u"S-1-5-21-1-2-3-1002", group + 50);  // a group that does not exist
  // Builds the statement as callers do, with the subquery right after "IN ". One replacement fills
  // both places of the SID, and 0 stands for no policy.
  auto policyOf = [&](const CString& sid) {
    CString sql = CString(u"SELECT Field1 FROM USysTable4 WHERE Field1 IN ") + kPolicyOfUserSubquery;
    CString encrypted;
    db_.cipher().EncryptStr(sid, encrypted);
    ReplacePlaceholder(sql, u"?USID", encrypted);
    QEB::OLEDB::OLEDBRecordSet<CPolicyIDAccessor> policy(&session_, sql.GetString());
    return policy.MoveFirst() ? policy.Field1.value : 0;
  };
  // The outer SELECT reads from USysTable9, so with that table empty it yields no row, even for a
  // user whose group has a policy.
  EXPECT_EQ(policyOf(u"S-1-5-21-1-2-3-1001"), 0) << "no default policy: nothing at all";
  db_.SetDefaultPolicy(fallback);
  EXPECT_EQ(policyOf(u"S-1-5-21-1-2-3-1001"), grouped);
  // This user has a row, but its group id matches no group, so the join is empty and the default
  // applies.
  EXPECT_EQ(policyOf(u"S-1-5-21-1-2-3-1002"), fallback);
  // No user row holds this SID at all, which leads to the default in the same way.
  EXPECT_EQ(policyOf(u"S-1-5-21-1-2-3-1003"), fallback);
}

}  // namespace
