/*
 * Runs the tray's queries against a test database: the tests write rows for actions, policies,
 * groups and users, open the query text through a record set and compare the columns, decrypting
 * them where they are encrypted. The fixture's Check carries the check-allow path from filling the
 * stored text, through the copy for one SID, to the single row read. The last two tests look at
 * the text itself, before its first filling and after a change of keys. Ids come from the inserts,
 * so the tests assume no fixed numbers.
 */
#include "database/tray_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database/localized_strings.h"
#include "support/exceptions.h"
#include "testing/database_fixture.h"
#include "testing/database_rows.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-1-2-3-1001";

// An action's flag: TRUE (1), not TRUE (0), or no value at all.
enum class Flag { kTrue, kFalse, kNull };

class Tray : public ::testing::Test {
 protected:
  // The policy-information query takes the name in the language of the settings row, so every test
  // starts from English and one that needs another language switches it itself.
  void SetUp() override { testing_support::SetLanguage(db_, kLanguageEnglish); }

  // Gives an SQL value ready to be joined into a statement. EncInt brings its own quotes around
  // the cipher text, while NULL must stand bare to be no value at all.
  std::string Stored(Flag f) { return f == Flag::kTrue ? db_.EncInt(1) : f == Flag::kFalse ? db_.EncInt(0) : "NULL"; }
  // Field2 holds the allow flag, Field3 the log flag, Field4 and Field5 the English and Russian
  // descriptions, and Field7 the third flag. The result serves the callers as the action's id.
  int64_t AddAction(Flag allow, Flag log, Flag third, const CString& english = u"", const CString& russian = u"") {
    return db_.Exec("INSERT INTO USysTable5 (Field2,Field3,Field4,Field5,Field7) VALUES(" + Stored(allow) + "," +
                    Stored(log) + "," + db_.Enc(english) + "," + db_.Enc(russian) + "," + Stored(third) + ")");
  }
  // A policy whose name has the string id `nameId` and whose cookie flag is `cookies`.
  int64_t AddPolicy(int64_t known, int64_t unknown, int32_t nameId = 0, int32_t cookies = 0) {
    const int64_t policy = db_.AddPolicy(known, unknown, known);
    // The insert takes only the actions, so the name's string id and the cookie flag follow in an
    // update of that one row. The id is stored plainly, the flag encrypted.
    db_.Exec("UPDATE USysTable4 SET Field4=" + std::to_string(nameId) + ",Field6=" + db_.EncInt(1) +
             ",Field7=" + db_.EncInt(cookies) + " WHERE Field1=" + std::to_string(policy));
    return policy;
  }

  struct CheckAllow {
    int32_t policy;
    int16_t userIsFound;
    int32_t verdict;
    std::string indefinite;
  };
  // Gives nullopt when the query finds no row, which the callers test for. A second row fails the
  // running test but still lets the first be returned.
  std::optional<CheckAllow> Check(const CString& sid) {
    InitCheckAllowForUserSql(texts_, db_.cipher());
    OLEDBCryptoRecordSet<CCheckAllowForUserAccessor> set(
        &session_, MakeCheckAllowForUserSql(texts_, sid, db_.cipher()).GetString(), &db_.cipher());
    if (!set.MoveFirst()) return std::nullopt;
    // Copied out before MoveNext, which works on the same bound columns.
    CheckAllow answer{set.idPolicy.value, set.userIsFound.value, set.verdict.value, set.indefiniteAction.value};
    EXPECT_EQ(set.MoveNext(), DB_S_ENDOFROWSET);
    return answer;
  }

  // The order of these members matters: the session is opened from the database, so the database
  // must be built before it and is destroyed after it.
  TestDatabase db_;
  CheckAllowTextStore texts_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(Tray, PolicyInformationInBothForms) {
  PutStringTranslation(500, kLanguageEnglish, u"Office's policy", session_, db_.cipher());
  PutStringTranslation(500, kLanguageRussian, u"Политика офиса", session_, db_.cipher());
  const int64_t known = AddAction(Flag::kTrue, Flag::kFalse, Flag::kNull, u"Allow", u"Разрешить");
  const int64_t unknown = AddAction(Flag::kFalse, Flag::kTrue, Flag::kNull, u"Block and log", u"Блокировать");
  const auto policy = static_cast<int32_t>(AddPolicy(known, unknown, 500, 1));

  struct Case {
    int32_t language, localized;
    const char16_t *name, *known, *unknown;
  };
  // The second case shows that the two choices are independent: with English settings and
  // localized 1, the name stays English while both descriptions are the Russian ones.
  for (const Case& c : {Case{kLanguageEnglish, 0, u"Office's policy", u"Allow", u"Block and log"},
                        Case{kLanguageEnglish, 1, u"Office's policy", u"Разрешить", u"Блокировать"},
                        Case{kLanguageRussian, 1, u"Политика офиса", u"Разрешить", u"Блокировать"}}) {
    testing_support::SetLanguage(db_, c.language);
    OLEDBCryptoRecordSet<CPolicyInfoAccessor> info(&session_, SelectPolicyInfoForTray(policy, c.localized).GetString(),
                                                   &db_.cipher());
    ASSERT_TRUE(info.MoveFirst()) << c.language << "/" << c.localized;
    EXPECT_EQ(db_.cipher().DecryptStr(info.name.value), CString(c.name));
    EXPECT_EQ(db_.cipher().DecryptStr(info.descriptionKnown.value), CString(c.known));
    EXPECT_EQ(db_.cipher().DecryptStr(info.descriptionUnknown.value), CString(c.unknown));
    EXPECT_EQ(db_.DecInt(info.allowCookies.value), 1);
    EXPECT_EQ(info.MoveNext(), DB_S_ENDOFROWSET);
  }
}

TEST_F(Tray, PolicyInformationNeedsBothActionRows) {
  const int64_t known = AddAction(Flag::kTrue, Flag::kFalse, Flag::kNull);
  const auto complete = static_cast<int32_t>(AddPolicy(known, known, 501));  // no string 501
  // An action id ten past the one added here, so the policy exists but its second action row does
  // not.
  const auto broken = static_cast<int32_t>(AddPolicy(known, known + 10));
  OLEDBCryptoRecordSet<CPolicyInfoAccessor> info(&session_, SelectPolicyInfoForTray(complete, 0).GetString(),
                                                 &db_.cipher());
  ASSERT_TRUE(info.MoveFirst()) << "a name missing in the language leaves the row";
  // A missing string shows as a NULL status, which tells it from a name that is stored but empty.
  EXPECT_EQ(info.name.status, DBSTATUS_S_ISNULL);
  OLEDBCryptoRecordSet<CPolicyInfoAccessor> none(&session_, SelectPolicyInfoForTray(broken, 1).GetString(),
                                                 &db_.cipher());
  EXPECT_FALSE(none.MoveFirst());
  OLEDBCryptoRecordSet<CPolicyInfoAccessor> absent(&session_, SelectPolicyInfoForTray(broken + 1, 0).GetString(),
                                                   &db_.cipher());
  EXPECT_FALSE(absent.MoveFirst());
}

TEST_F(Tray, ALongPolicyNameIsReadWhole) {
  // The cipher text of 1023 characters has to come through the bound column uncut. The OK status
  // rules out truncation, and the decrypted text must equal the whole name.
  const CString name(u'n', 1023);
  PutStringTranslation(502, kLanguageEnglish, name, session_, db_.cipher());
  const int64_t action = AddAction(Flag::kTrue, Flag::kFalse, Flag::kNull);
  const auto policy = static_cast<int32_t>(AddPolicy(action, action, 502));
  OLEDBCryptoRecordSet<CPolicyInfoAccessor> info(&session_, SelectPolicyInfoForTray(policy, 0).GetString(), &db_.cipher());
  ASSERT_TRUE(info.MoveFirst());
  EXPECT_EQ(info.name.status, DBSTATUS_S_OK);
  EXPECT_EQ(db_.cipher().DecryptStr(info.name.value), name);
}

TEST_F(Tray, CheckAllowFindsThePolicyTheFilterApplies) {
  const int64_t action = AddAction(Flag::kTrue, Flag::kFalse, Flag::kNull);
  // Both policies use the same action, so only the policy id in the answer tells which of them was
  // applied.
  const int64_t byDefault = AddPolicy(action, action);
  const int64_t ofGroup = AddPolicy(action, action);
  const int64_t group = db_.AddGroup(ofGroup);
  db_.SetDefaultPolicy(byDefault);
  struct Case {
    const char* rows;  // what USysTable10 holds for the SID
    int64_t group;     // -1: no user row; 0: NULL group
    int64_t policy;
    int16_t found;
  };
  // A user row gives -1 even when its group is NULL or does not exist; in both cases the policy
  // falls back to the default one. Only the group that exists leads to its own policy.
  for (const Case& c : {Case{"none", -1, byDefault, 0}, Case{"no group", 0, byDefault, -1},
                        Case{"a group", group, ofGroup, -1}, Case{"a dangling group", group + 5, byDefault, -1}}) {
    // Each case needs the table empty, or the row of the case before would still answer for the
    // same SID.
    db_.Exec("DELETE FROM USysTable10");
    if (c.group > 0) db_.AddUser(kUser, c.group);
    if (c.group == 0) db_.Exec("INSERT INTO USysTable10 (Field2,Field3) VALUES(" + db_.Enc(kUser) + ",NULL)");
    const auto answer = Check(kUser);
    ASSERT_TRUE(answer.has_value()) << c.rows;
    EXPECT_EQ(answer->policy, c.policy) << c.rows;
    EXPECT_EQ(answer->userIsFound, c.found) << c.rows;
    EXPECT_EQ(answer->indefinite, std::to_string(action)) << "the action id as text";
  }
  db_.Exec("DELETE FROM USysTable9");
  // The user now has a row in a group with its own policy, and still nothing comes back: the query
  // depends on the default policy row even when that policy would not be the one applied.
  db_.AddUser(kUser, group);
  EXPECT_FALSE(Check(kUser).has_value()) << "no default policy row: no row at all";
}

TEST_F(Tray, CheckAllowVerdictFromTheActionFlags) {
  struct Case {
    Flag third, allow, log;
    int32_t verdict;
  };
  // With the third flag TRUE, the cases give 6 when logging and 7 when not. Otherwise allow with
  // log gives 3, allow alone 4, log alone 1 and neither 2. NULL counts as not TRUE, so three NULLs
  // end at 2 like three zeros.
  const Case cases[] = {
      {Flag::kTrue, Flag::kFalse, Flag::kTrue, 6},   {Flag::kTrue, Flag::kTrue, Flag::kFalse, 7},
      {Flag::kFalse, Flag::kTrue, Flag::kTrue, 3},   {Flag::kNull, Flag::kTrue, Flag::kTrue, 3},
      {Flag::kFalse, Flag::kTrue, Flag::kFalse, 4},  {Flag::kNull, Flag::kFalse, Flag::kTrue, 1},
      {Flag::kFalse, Flag::kFalse, Flag::kFalse, 2}, {Flag::kNull, Flag::kNull, Flag::kNull, 2},
  };
  for (const Case& c : cases) {
    // The case table lists the third flag first, but AddAction takes it last.
    const int64_t action = AddAction(c.allow, c.log, c.third);
    // The same action stands in both places of the policy, so the verdict depends on the flags
    // alone, whichever place the query reads. No user row is written, which leaves the default
    // policy to decide.
    db_.SetDefaultPolicy(AddPolicy(action, action));
    const auto answer = Check(kUser);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->verdict, c.verdict) << static_cast<int>(c.third) << static_cast<int>(c.allow)
                                          << static_cast<int>(c.log);
  }
}

TEST_F(Tray, TheCheckAllowTextIsFilledOncePerKeyMaterial) {
  EXPECT_TRUE(MakeCheckAllowForUserSql(texts_, kUser, db_.cipher()).IsEmpty()) << "before the first filling";
  // Opening a record set on the unfilled text throws, so a forgotten filling cannot pass for a
  // user without a policy.
  EXPECT_THROW(
      OLEDBRecordSet<CCheckAllowForUserAccessor>(&session_, MakeCheckAllowForUserSql(texts_, kUser, db_.cipher())),
      ExceptionDB);

  InitCheckAllowForUserSql(texts_, db_.cipher());
  const CString filled = MakeCheckAllowForUserSql(texts_, kUser, db_.cipher());
  EXPECT_EQ(filled.Find(u"?TRUE"), -1);
  // The constant is searched for with its quotes, as EncInt returns it.
  EXPECT_NE(filled.Find(CString::FromUtf8(db_.EncInt(1))), -1);
  InitCheckAllowForUserSql(texts_, db_.cipher());
  EXPECT_EQ(MakeCheckAllowForUserSql(texts_, kUser, db_.cipher()), filled) << "a second filling changes nothing";

  // A database opened under other key material: its constants are those of the new keys.
  CFieldCipher other;
  const uint8_t material[] = {1, 2, 3, 4, 5, 6};
  other.SetKey(material, sizeof material);
  InitCheckAllowForUserSql(texts_, other);
  int32_t one = 1;
  // As wide as the columns that hold an encrypted int.
  char text[45];
  other.EncryptInt(&one, text, sizeof text);
  EXPECT_NE(MakeCheckAllowForUserSql(texts_, kUser, other).Find(CString::FromUtf8(text)), -1);
}

TEST_F(Tray, ACheckAllowTextOfOtherKeysIsFilledAnewForTheirs) {
  InitCheckAllowForUserSql(texts_, db_.cipher());
  CFieldCipher other;
  const uint8_t material[] = {1, 2, 3, 4, 5, 6};
  other.SetKey(material, sizeof material);
  int32_t one = 1;
  char text[45];
  other.EncryptInt(&one, text, sizeof text);
  // There is no InitCheckAllowForUserSql call for the second cipher: asking for the copy must
  // itself notice the other keys and fill the text anew before returning it.
  const CString sql = MakeCheckAllowForUserSql(texts_, kUser, other);
  EXPECT_NE(sql.Find(CString::FromUtf8(text)), -1) << "the constants of the cipher asking";
  EXPECT_EQ(sql.Find(CString::FromUtf8(db_.EncInt(1))), -1) << "none of the first keys";
}

}  // namespace
