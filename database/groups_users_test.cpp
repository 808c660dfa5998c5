/*
 * Runs the group, user, action, category and term statements against a test database and reads the
 * rows back through fresh record sets, so that what is checked is what was stored and not what a
 * record still holds. Rows go in through the database fixture or through a record filled by the
 * setters; encrypted columns are decrypted before they are compared. The cases centre on length
 * limits, on which columns a statement writes, and on which rows it must leave alone.
 */
#include "database/groups_users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/sql_values.h"
#include "support/exceptions.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using QEB::OLEDB::DBSTATUS_S_IGNORE;

class GroupsAndUsers : public ::testing::Test {
 protected:
  // The policy and decrypted name of a stored group. A missing row gives {-1, "(none)"}, so a
  // comparison fails with a readable value rather than reading an unfilled record.
  std::pair<int32_t, CString> Group(int64_t id) {
    OLEDBCryptoRecordSet<CGroupAccessor> group(&session_, &db_.cipher());
    if (!group.Requery(static_cast<int32_t>(id))) return {-1, u"(none)"};
    return {group.Field2.value, db_.DecStr(group.Field3.value)};
  }
  std::vector<CString> SidsOf(const CString& sql) {
    OLEDBCryptoRecordSet<CUserAccessor> users(&session_, sql.GetString(), &db_.cipher());
    std::vector<CString> sids;
    // MoveFirst answers with a bool but MoveNext with an HRESULT, hence the comparison with S_OK;
    // any other result ends the loop.
    for (bool row = users.MoveFirst(); row; row = users.MoveNext() == S_OK) {
      sids.push_back(db_.DecStr(users.Field2.value));
    }
    return sids;
  }

  // Declared before the session opened from it, so that it is built first and destroyed last.
  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(GroupsAndUsers, GroupNamesAreCutTo1023Characters) {
  // 1023 is the longest name kept whole and 1024 the first one cut. The letter takes two bytes in
  // UTF-8, so a limit counted in bytes would show.
  for (const int length : {0, 1, 1023, 1024, 1231, 3000}) {
    const CString name(u'г', length);
    EXPECT_EQ(Group(db_.AddGroup(5, name)).second, name.Left(1023)) << length;
  }
}

TEST_F(GroupsAndUsers, AGroupUpdateWritesTheSetColumnsOnly) {
  const int64_t id = db_.AddGroup(5, u"old");
  const int64_t other = db_.AddGroup(5, u"other");
  OLEDBCryptoRecordTable<CGroupAccessor> group(&session_, &db_.cipher());
  // Marks every column as not set; each setter then turns its own column back on, so here the
  // statement writes Field3 alone and the policy stays 5.
  group.SetStatus(DBSTATUS_S_IGNORE);
  SetGroupName(group, u"renamed");
  UpdateGroupRow(group, static_cast<int32_t>(id));
  EXPECT_EQ(Group(id), (std::pair<int32_t, CString>{5, u"renamed"}));
  // Without this reset the name set above would still count as set and be written again, and the
  // step would not show a policy written alone.
  group.SetStatus(DBSTATUS_S_IGNORE);
  SetIntColumn(group.Field2, -8);
  UpdateGroupRow(group, static_cast<int32_t>(id));
  EXPECT_EQ(Group(id), (std::pair<int32_t, CString>{-8, u"renamed"}));
  SetGroupName(group, u"both");
  SetIntColumn(group.Field2, 9);
  UpdateGroupRow(group, static_cast<int32_t>(id));
  EXPECT_EQ(Group(id), (std::pair<int32_t, CString>{9, u"both"}));
  // The second group has kept its values through three updates, which shows that the WHERE clause
  // holds them to one row.
  EXPECT_EQ(Group(other), (std::pair<int32_t, CString>{5, u"other"}));
  // With no column set, nothing stands between SET and WHERE, and the statement fails.
  group.SetStatus(DBSTATUS_S_IGNORE);
  EXPECT_THROW(UpdateGroupRow(group, static_cast<int32_t>(id)), QEB::OLEDB::ExceptionDB);
}

TEST_F(GroupsAndUsers, UsersAreFoundBySidAndByGroup) {
  const int64_t group = db_.AddGroup(1);
  db_.AddUser(u"S-1-5-21-1-2-3-1001", group, u"Анна");
  db_.AddUser(u"S-1-5-21-1-2-3-1002", group);
  // A negative group id is a group of its own: the sign must reach the SQL text, and this user
  // must not appear under the positive id.
  db_.AddUser(u"S-1-5-21-1-2-3-1003", -group);
  // The next group id keeps this row out of both group listings below.
  db_.AddUser(u"", group + 1);
  CString sql;
  SelectUserBySid(sql, u"S-1-5-21-1-2-3-1001", db_.cipher());
  OLEDBCryptoRecordSet<CUserAccessor> user(&session_, sql.GetString(), &db_.cipher());
  ASSERT_TRUE(user.MoveFirst());
  EXPECT_EQ(user.Field3.value, group);
  EXPECT_EQ(db_.DecStr(user.Field4.value), CString(u"Анна"));
  SelectUserBySid(sql, u"", db_.cipher());
  EXPECT_EQ(sql, CString(u"SELECT Field1,Field2,Field3,Field4 FROM USysTable10 WHERE Field2=''"))
      << "an empty SID looks for the empty value";
  EXPECT_EQ(SidsOf(sql), std::vector<CString>{u""});
  SelectUsersOfGroup(sql, static_cast<int32_t>(group));
  // The statement has no ORDER BY; the rows are expected in the order they were added.
  EXPECT_EQ(SidsOf(sql), (std::vector<CString>{u"S-1-5-21-1-2-3-1001", u"S-1-5-21-1-2-3-1002"}));
  SelectUsersOfGroup(sql, static_cast<int32_t>(-group));
  EXPECT_EQ(SidsOf(sql), std::vector<CString>{u"S-1-5-21-1-2-3-1003"});
}

TEST_F(GroupsAndUsers, ASidOrNameTheColumnCannotHoldIsRefusedNotStoredEmpty) {
  // The longest texts the two columns take: 122 characters for the 359 of Field2, 310 for the 858
  // of Field4.
  const CString sid122(u's', 122), name310(u'n', 310);
  db_.AddUser(sid122, 1, name310);
  CString sql;
  SelectUserBySid(sql, sid122, db_.cipher());
  OLEDBCryptoRecordSet<CUserAccessor> user(&session_, sql.GetString(), &db_.cipher());
  ASSERT_TRUE(user.MoveFirst());
  EXPECT_EQ(db_.DecStr(user.Field4.value), name310);

  struct Case {
    CString sid, name;
    const char16_t* limit;
  };
  // Each case is one character too long in one field and ordinary in the other, so the error must
  // name the right column.
  for (const Case& c : {Case{CString(u's', 123), u"user", u"USysTable10.Field2 holds texts of at most 122"},
                        Case{u"S-1-5-18", CString(u'n', 311), u"USysTable10.Field4 holds texts of at most 310"}}) {
    try {
      db_.AddUser(c.sid, 1, c.name);
      ADD_FAILURE() << CString(c.limit);
    } catch (const QEB::OLEDB::ExceptionDB& e) {
      EXPECT_EQ(e.hr, E_INVALIDARG);
      EXPECT_NE(e.text.Find(c.limit), -1) << e.text;
    }
  }
  // Only the row with the longest texts is there; the refused users left nothing behind.
  EXPECT_EQ(db_.Count("USysTable10"), 1);
}

TEST_F(GroupsAndUsers, ActionsAreCountedAndReadInTheirOrder) {
  EXPECT_EQ(CountActions(session_), 0);
  OLEDBCryptoRecordTable<CActionAccessor> action(&session_, &db_.cipher());
  // All four pairs differ, so swapped flag columns would show. The row at index 2 has allow 1 and
  // log 0, and is read back with id 3.
  const bool flags[4][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& [allow, log] : flags) {
    action.SetStatus(DBSTATUS_S_IGNORE);
    // SetEncryptedIntField2 returns the record, so the allow flag is set first and the same record
    // goes on to the log flag.
    SetActionLogFlag(SetEncryptedIntField2(action, allow ? 1 : 0), log ? 1 : 0);
    action.SetEncryptedTextLimited<1023>(CString(u'e', 2000), action.Field4);
    action.SetEncryptedTextLimited<1023>(u"Блокировать", action.Field5);
    InsertAction(action);
  }
  EXPECT_EQ(CountActions(session_), 4);
  OLEDBCryptoRecordSet<CActionAccessor> actions(&session_, &db_.cipher());
  int i = 0;
  // The comma runs ++i after each row whatever MoveNext gives, so i ends as the number of rows
  // read; the check after the loop catches one that stopped early.
  for (bool row = actions.MoveFirst(); row; row = actions.MoveNext() == S_OK, ++i) {
    EXPECT_EQ(actions.Field1.value, i + 1);
    EXPECT_EQ(db_.DecInt(actions.Field2.value), flags[i][0] ? 1 : 0);
    EXPECT_EQ(db_.DecInt(actions.Field3.value), flags[i][1] ? 1 : 0);
    EXPECT_EQ(db_.DecStr(actions.Field4.value), CString(u'e', 1023));
    EXPECT_EQ(db_.DecStr(actions.Field5.value), CString(u"Блокировать"));
  }
  EXPECT_EQ(i, 4);
}

TEST_F(GroupsAndUsers, CategoryLinksAreDeletedByPolicyOrByCode) {
  const int64_t news = db_.AddCategory(10), sport = db_.AddCategory(11), games = db_.AddCategory(12);
  for (const int64_t policy : {1, 2}) {
    for (const int64_t category : {news, sport, games}) db_.ListCategory(policy, category);
  }
  // The codes of a policy's categories. Requery binds the policy id inside the subselect on the
  // links, so the rows come from the catalogue and a deleted link drops its code.
  auto listed = [&](int32_t policy) {
    OLEDBCryptoRecordSet<CCategoryAccessor> categories(&session_, &db_.cipher());
    std::vector<int32_t> codes;
    for (bool row = categories.Requery(policy); row; row = categories.MoveNext() == S_OK) {
      codes.push_back(db_.DecInt(categories.Field2.value));
    }
    return codes;
  };
  EXPECT_EQ(listed(1), (std::vector<int32_t>{10, 11, 12}));
  // The link table holds plain ids, so this record has no cipher; the delete by code is handed one
  // to encrypt the code.
  QEB::OLEDB::OLEDBRecordTable<CPolicyCategoryAccessor> links(&session_);
  DeleteCategoryLinksByCode(links, 11, db_.cipher());
  // No category has code 99: the subselect is empty and nothing is deleted, without an error.
  // Policy 3 below is the same case for the delete by policy.
  DeleteCategoryLinksByCode(links, 99, db_.cipher());
  EXPECT_EQ(listed(1), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(listed(2), (std::vector<int32_t>{10, 12}));
  DeletePolicyCategories(links, 1);
  DeletePolicyCategories(links, 3);
  EXPECT_TRUE(listed(1).empty());
  EXPECT_EQ(listed(2), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(db_.Count("USysTable7"), 3) << "the catalogue keeps its rows";
}

TEST_F(GroupsAndUsers, TermsAreReadByTheirCategory) {
  OLEDBCryptoRecordTable<CTermsAccessor> terms(&session_, &db_.cipher());
  terms.OpenDefault();
  for (const auto& [term, category] : {std::pair<CString, int32_t>{u"казино", 1}, {u"poker", 1}, {u"goal", 2}}) {
    // Field1 stays ignored after the setters, which leaves the term id to the database. The rows
    // go in by the record's own Insert here, not by InsertTerm.
    terms.SetStatus(DBSTATUS_S_IGNORE);
    terms.SetEncryptedText(term, terms.Field2);
    SetIntColumn(terms.Field3, category);
    terms.Insert();
  }
  OLEDBCryptoRecordSet<CTermsAccessor> read(&session_, &db_.cipher());
  std::vector<CString> got;
  // Requery binds category 1, so "goal" of category 2 must not be read.
  for (bool row = read.Requery(1); row; row = read.MoveNext() == S_OK) got.push_back(db_.DecStr(read.Field2.value));
  EXPECT_EQ(got, (std::vector<CString>{u"казино", u"poker"}));
}

}  // namespace
