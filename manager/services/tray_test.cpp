/*
 * Checks the tray's texts from end to end: rows are written into a test database, the tray face is
 * called for a SID, and the returned strings and log entries are compared in both languages. The
 * fixture builds two policies and two users before the login, and each test adds its own log rows
 * or damages a table. Language changes must go through the tray's locality read, because the texts
 * use the value the object holds. A sentinel BSTR shows whether a call wrote its outputs. The
 * string table's functions are tested at the end without a session.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/localized_strings.h"
#include "manager/services/services_session_fixture.h"
#include "manager/services/string_table.h"
#include "platform/account.h"

namespace {

using testing_support::ServicesSession;

// The first SID gets a user row and a group, the second a user row without a group, and the third
// no row at all.
constexpr const char16_t* kAlice = u"S-1-5-21-10-20-30-2001";
constexpr const char16_t* kNoGroup = u"S-1-5-21-10-20-30-2002";
constexpr const char16_t* kStranger = u"S-1-5-21-10-20-30-2999";

// Makes an SQL literal by doubling each single quote: o'brien becomes 'o''brien'. Without it such
// a name would end the literal early.
std::string Quoted(const std::u16string& text) {
  std::string utf8 = CString(text).ToUtf8(), out = "'";
  for (const char c : utf8) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// What a call put into the caller's two arguments; the sentinels stand for "as passed".
struct TrayAnswer {
  HRESULT hr;
  BSTR info;
  BSTR full;
};

class TrayTexts : public ServicesSession {
 protected:
  void BeforeLogin() override {
    ServicesSession::BeforeLogin();
    // The two policies use these actions in opposite ways, so a mixed-up policy or swapped action
    // columns would change the expected text.
    const int64_t block = AddAction(u"Block the address", u"Блокировать адрес", false);
    const int64_t allow = AddAction(u"Allow the address", u"Разрешить адрес", true);
    office_ = db_.AddPolicy(block, allow, allow);
    NamePolicy(office_, u"Office");
    fallback_ = db_.AddPolicy(allow, block, block);
    NamePolicy(fallback_, u"Everyone");
    // Makes "Everyone" the policy for users whom no group leads to another one.
    db_.SetDefaultPolicy(fallback_);
    // Without a WHERE this allows cookies for both policies; one test later switches them off for
    // Office alone.
    db_.Exec("UPDATE USysTable4 SET Field7=" + db_.EncInt(1));
    db_.AddUser(kAlice, db_.AddGroup(office_), u"alice");
    // Group 0 stands for no group: carol is a known user who still falls back to the default
    // policy.
    db_.AddUser(kNoGroup, 0, u"carol");
  }
  void TearDown() override {
    // The fixture owns the sentinel and frees it once here; Take must not free it, or this would
    // be a second free.
    SysFreeString(sentinel_);
    ServicesSession::TearDown();
  }

  // Returns the new row's value from Exec, which AddPolicy takes as the action's id. The two
  // descriptions are kept apart by language so that each expected text proves which column was
  // read.
  int64_t AddAction(const CString& english, const CString& russian, bool allow) {
    return db_.Exec("INSERT INTO USysTable5 (Field2,Field3,Field4,Field5) VALUES(" + db_.EncInt(allow ? 1 : 0) + "," +
                    db_.EncInt(1) + "," + db_.Enc(english) + "," + db_.Enc(russian) + ")");
  }
  // The name in every language a settings row may hold.
  void NamePolicy(int64_t policy, const CString& name) {
    // A policy row holds only the id of its name, so the string is stored first, then its
    // translations, and the id is written into the policy last.
    const int32_t id = AddStringWithLocality(name, db_.session(), db_.cipher());
    for (const int32_t language : {0, 2, 7}) PutStringTranslation(id, language, name, db_.session(), db_.cipher());
    db_.Exec("UPDATE USysTable4 SET Field4=" + std::to_string(id) + " WHERE Field1=" + std::to_string(policy));
  }
  // User name, allow flag and traffic are stored plain in this table, unlike the encrypted user
  // row, which is why the name is only quoted.
  void LogVisit(const std::u16string& user, int allowed, int64_t traffic) {
    db_.Exec("INSERT INTO USysTable12 (Field2,Field7,Field8) VALUES(" + Quoted(user) + "," + std::to_string(allowed) +
             "," + std::to_string(traffic) + ")");
  }
  void LogTerm(const std::u16string& user) {
    db_.Exec("INSERT INTO USysTable13 (Field2,Field3) VALUES(" + Quoted(user) + ",'casino')");
  }

  // Both text methods have the same signature, so one pointer to member serves them. The outputs
  // start as the sentinel and the result as E_UNEXPECTED, so an output left alone can be
  // recognised afterwards.
  TrayAnswer Call(HRESULT (ITray::*method)(BSTR, BSTR*, BSTR*), const CString& sid) {
    CComBSTR user(sid.GetString());
    TrayAnswer answer{E_UNEXPECTED, sentinel_, sentinel_};
    answer.hr = (tray()->*method)(user, &answer.info, &answer.full);
    return answer;
  }
  TrayAnswer Stats(const CString& sid) { return Call(&ITray::StatInfo, sid); }
  TrayAnswer Policy(const CString& sid) { return Call(&ITray::PolicyInfo, sid); }
  // A text the call made, freed here.
  std::u16string Take(BSTR text) {
    // Compares pointers, not text: a successful call must have replaced the sentinel with a BSTR
    // of its own.
    EXPECT_NE(text, sentinel_);
    EXPECT_NE(text, nullptr);
    // The copy is made before the BSTR is freed, so the returned string stays valid.
    std::u16string copy = BstrText(text).str();
    if (text != sentinel_) SysFreeString(text);
    return copy;
  }
  bool Untouched(BSTR text) const { return text == sentinel_; }

  int64_t office_ = 0;
  int64_t fallback_ = 0;
  BSTR sentinel_ = SysAllocString(u"as passed");
};

struct Language {
  int32_t locality;
  bool english;
};
// 0 and 2 read English and every other value Russian; 7 stands for a code without a rule of its
// own.
constexpr Language kLanguages[] = {{0, true}, {2, true}, {1, false}, {7, false}};

// Alice's three visits give 2 allowed, 1 blocked and 1000 + 2000 + 48 = 3048 bytes; the four term
// rows appear only in the full text.
TEST_F(TrayTexts, TheWorkedExampleInTheLanguageOfTheSettingsRow) {
  LogVisit(u"alice", 1, 1000);
  LogVisit(u"alice", 1, 2000);
  LogVisit(u"alice", 0, 48);
  for (int i = 0; i < 4; ++i) LogTerm(u"alice");
  for (const Language& l : kLanguages) {
    // Changing the row alone would not do: SetLanguage also reads it through the tray, so the
    // object takes the new value.
    SetLanguage(l.locality);
    TrayAnswer a = Stats(kAlice);
    ASSERT_EQ(a.hr, S_OK) << l.locality;
    if (l.english) {
      EXPECT_EQ(Take(a.info), u"Unblocked: 2\n\u0412locked: 1\nTraffic: 3048");
      EXPECT_EQ(Take(a.full),
                u"Amount of the unblocked addresses: 2\nAmount of the blocked addresses: 1\nTraffic (in byte): 3048\n"
                u"Amount term: 4");
    } else {
      EXPECT_EQ(Take(a.info), u"Разблокировано: 2\nЗаблокировано: 1\nТраффик: 3048");
      EXPECT_EQ(Take(a.full),
                u"Количество разблокированных ссылок: 2\nКоличество заблокированных ссылок: 1\n"
                u"Объём траффика (в байтах): 3048\nКоличество терминов:  4");
    }
  }
  const std::vector<std::u16string> started = Entries(kEventInformation);
  // Needed before back(), which is undefined on an empty vector.
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), std::u16string(u"Получение статистики для пользователя: ") + kAlice);
}

// The four rows of alice sum to 2000000000 + 2000000000 + 300000000 + 1 = 4300000001, above the
// unsigned 32-bit limit of 4294967295. Flag 5 counts as unblocked like 1, while 0 and a missing
// flag count as blocked, hence 2 and 2. The rows of bob and alice2 show that the name must match
// as a whole.
TEST_F(TrayTexts, StatisticsCountTheRowsOfTheUsersNameAloneAndWholeBeyond32Bits) {
  LogVisit(u"alice", 1, 2000000000);
  LogVisit(u"alice", 5, 2000000000);
  LogVisit(u"alice", 0, 300000000);
  LogVisit(u"bob", 0, 7);
  LogVisit(u"alice2", 0, 7);
  LogTerm(u"bob");
  db_.Exec("INSERT INTO USysTable12 (Field2,Field8) VALUES('alice',1)");  // no allow flag: blocked
  TrayAnswer a = Stats(kAlice);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(Take(a.info), u"Unblocked: 2\n\u0412locked: 2\nTraffic: 4300000001");
  EXPECT_EQ(Take(a.full),
            u"Amount of the unblocked addresses: 2\nAmount of the blocked addresses: 2\nTraffic (in byte): 4300000001\n"
            u"Amount term: 0");

  // A name with a quote is a name like any other.
  db_.Exec("UPDATE USysTable10 SET Field4=" + db_.Enc(u"o'brien") + " WHERE Field2=" + db_.Enc(kAlice));
  // The renamed user starts from zero, since the old rows stay under "alice".
  LogVisit(u"o'brien", 1, 5);
  LogTerm(u"o'brien");
  a = Stats(kAlice);
  ASSERT_EQ(a.hr, S_OK);
  EXPECT_EQ(Take(a.info), u"Unblocked: 1\n\u0412locked: 0\nTraffic: 5");
  EXPECT_EQ(Take(a.full),
            u"Amount of the unblocked addresses: 1\nAmount of the blocked addresses: 0\nTraffic (in byte): 5\n"
            u"Amount term: 1");
}

// A known user without log rows gets full templates with zeros. A SID without a user row gets S_OK
// too, but only the first argument is written, with the not-found text.
TEST_F(TrayTexts, AUserWithoutLogsCountsZerosAndAnUnknownSidGetsTheNotFoundText) {
  for (const Language& l : kLanguages) {
    SetLanguage(l.locality);
    TrayAnswer a = Stats(kNoGroup);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(Take(a.info), l.english ? u"Unblocked: 0\n\u0412locked: 0\nTraffic: 0"
                                      : u"Разблокировано: 0\nЗаблокировано: 0\nТраффик: 0");
    EXPECT_NE(Take(a.full).find(l.english ? u"Amount term: 0" : u"Количество терминов:  0"), std::u16string::npos);

    a = Stats(kStranger);
    ASSERT_EQ(a.hr, S_OK);
    EXPECT_EQ(Take(a.info), l.english ? u"Data for current user are not found"
                                      : u"Пользователю не назначена политика\nНеобходимо добавить пользователя в "
                                        u"группу с установленной политикой");
    EXPECT_TRUE(Untouched(a.full));
  }
}

// Alice gets her group's policy. Carol and the stranger both get the default one, but the notice
// precedes it for the stranger alone, because it depends on whether the user row exists and not on
// the group.
TEST_F(TrayTexts, ThePolicyTextOfAGroupsUserAUserWithoutGroupAndAStranger) {
  struct Case {
    const char16_t* sid;
    bool defaultNotice;
    const char16_t* english;
    const char16_t* russian;
  };
  const Case cases[] = {
      {kAlice, false,
       u"Policy: Office\nAction for categories: Block the address\nAction for unknown addresses: Allow the address\n"
       u"Access to cookies: Yes\n\n",
       u"Политика: Office\nДействие для категорий: Блокировать адрес\nДействие для неизвестных адресов: Разрешить "
       u"адрес\nДоступ к cookies: Да\n\n"},
      {kNoGroup, false,
       u"Policy: Everyone\nAction for categories: Allow the address\nAction for unknown addresses: Block the address\n"
       u"Access to cookies: Yes\n\n",
       u"Политика: Everyone\nДействие для категорий: Разрешить адрес\nДействие для неизвестных адресов: Блокировать "
       u"адрес\nДоступ к cookies: Да\n\n"},
      {kStranger, true,
       u"Policy: Everyone\nAction for categories: Allow the address\nAction for unknown addresses: Block the address\n"
       u"Access to cookies: Yes\n\n",
       u"Политика: Everyone\nДействие для категорий: Разрешить адрес\nДействие для неизвестных адресов: Блокировать "
       u"адрес\nДоступ к cookies: Да\n\n"},
  };
  for (const Language& l : kLanguages) {
    SetLanguage(l.locality);
    for (const Case& c : cases) {
      TrayAnswer a = Policy(c.sid);
      ASSERT_EQ(a.hr, S_OK) << l.locality;
      EXPECT_EQ(Take(a.info), u"") << "an empty text, never the policy";
      std::u16string expected = l.english ? c.english : c.russian;
      if (c.defaultNotice) {
        expected = (l.english ? u"User is not fixed policy \nActs policy by default\n\n"
                              : u"Пользователю не назначена политика \nДействует политика по умолчанию\n\n") +
                   expected;
      }
      EXPECT_EQ(Take(a.full), expected) << l.locality << " " << CString(c.sid).ToUtf8();
    }
  }
  // The stranger is the last case of the last language, so the newest information entry carries
  // that SID.
  EXPECT_EQ(Entries(kEventInformation).back(), std::u16string(u"Получение данных о политике для пользователя: ") +
                                                   kStranger);
}

TEST_F(TrayTexts, MissingPartsOfAPolicyLeaveTheirTextsEmptyAndBlockedCookiesSayNo) {
  // Blocks cookies for Office only; the value stays 0 through the second half of the test.
  db_.Exec("UPDATE USysTable4 SET Field7=" + db_.EncInt(0) + " WHERE Field1=" + std::to_string(office_));
  TrayAnswer a = Policy(kAlice);
  ASSERT_EQ(a.hr, S_OK);
  // The short text is not compared, but Take has to free it.
  Take(a.info);
  EXPECT_NE(Take(a.full).find(u"Access to cookies: No\n"), std::u16string::npos);

  // Without its unknown-address action the policy has no information row at all.
  db_.Exec("UPDATE USysTable4 SET Field3=9999 WHERE Field1=" + std::to_string(office_));
  a = Policy(kAlice);
  ASSERT_EQ(a.hr, S_OK);
  Take(a.info);
  // "Yes" appears although the column still holds 0: with no information row the value comes from
  // the default in PolicyTexts, not from the policy.
  EXPECT_EQ(Take(a.full),
            u"Policy: \nAction for categories: \nAction for unknown addresses: \nAccess to cookies: Yes\n\n");
}

// A filled-in value is not searched again, so a name that looks like placeholders comes out as
// typed.
TEST_F(TrayTexts, APolicyNameHoldingAPlaceholderStaysAsTyped) {
  NamePolicy(office_, u"?COOKIES and ?ACTKNOWN");
  TrayAnswer a = Policy(kAlice);
  ASSERT_EQ(a.hr, S_OK);
  Take(a.info);
  // The first 32 characters are the 8 of "Policy: ", the 22 of the name, the line feed and the "A"
  // of the next line.
  EXPECT_EQ(Take(a.full).substr(0, 32), u"Policy: ?COOKIES and ?ACTKNOWN\nA");
}

TEST_F(TrayTexts, NoPolicyForTheUserFailsWithItsEntryAndLeavesTheOutputs) {
  // Empties the table that gives users without a group their policy, so the lookup for the
  // stranger returns no row.
  db_.Exec("DELETE FROM USysTable9");
  const TrayAnswer a = Policy(kStranger);
  EXPECT_EQ(a.hr, E_FAIL);
  EXPECT_TRUE(Untouched(a.info));
  EXPECT_TRUE(Untouched(a.full));
  EXPECT_TRUE(Logged(u"Ошибка получения политики для пользователя"));
}

TEST_F(TrayTexts, ADatabaseFailureIsReportedWithItsEntryAndLeavesTheOutputs) {
  // Only the term count needs this table. The visits could still be read, but the call fails as a
  // whole and hands out no partial text.
  db_.Exec("DROP TABLE USysTable13");
  TrayAnswer a = Stats(kAlice);
  EXPECT_TRUE(FAILED(a.hr));
  EXPECT_TRUE(Untouched(a.info));
  EXPECT_TRUE(Untouched(a.full));
  EXPECT_TRUE(LoggedPrefix(u"Ошибка получения статистики для пользователя: "));

  // The action descriptions come from this table, so the policy text fails in the same way under
  // its own prefix.
  db_.Exec("DROP TABLE USysTable5");
  a = Policy(kAlice);
  EXPECT_TRUE(FAILED(a.hr));
  EXPECT_TRUE(Untouched(a.info));
  EXPECT_TRUE(Untouched(a.full));
  EXPECT_TRUE(LoggedPrefix(u"Ошибка получения данных о политике для пользователя: "));
}

// Two reads are compared: the tray's goes to the database each time, and the manager's returns
// what the object holds. After the row changes from 2 to 1 the manager still says 2, until the
// tray's read brings the object up to date.
TEST_F(TrayTexts, TheLanguageIsReadAfreshAndAMissingSettingsRowIsAFailure) {
  LONG locality = -1;
  ASSERT_EQ(tray()->get_Locality(&locality), S_OK);
  EXPECT_EQ(locality, 2);
  db_.Exec("UPDATE USysTable1 SET Field6=" + db_.EncInt(1));
  LONG held = -1;
  ASSERT_EQ(manager_->get_Locality(&held), S_OK);
  EXPECT_EQ(held, 2) << "the manager's language is the one the object holds";
  ASSERT_EQ(tray()->get_Locality(&locality), S_OK);
  EXPECT_EQ(locality, 1);
  ASSERT_EQ(manager_->get_Locality(&held), S_OK);
  EXPECT_EQ(held, 1) << "the tray's read is taken by the object";

  RemoveSettingsRow();
  // An arbitrary value that the failed read must leave in place.
  locality = 55;
  EXPECT_EQ(tray()->get_Locality(&locality), E_FAIL);
  EXPECT_EQ(locality, 55);
  // The null pointer is tested before the database, so the missing row does not matter here.
  EXPECT_EQ(tray()->get_Locality(nullptr), E_POINTER);
}

TEST_F(TrayTexts, AdministratorsAreRootAndTheMembersOfTheAdministratorsGroup) {
  struct Case {
    std::u16string sid;
    BOOL admin;
  };
  // True is expected as -1 and false as 0. S-1-5-18 is the well-known SID of the local system
  // account; an ordinary account, an unknown SID and an empty text are all answered with S_OK and
  // "no".
  const Case cases[] = {{u"S-1-5-18", -1}, {account::SidForUid(65534), 0}, {u"S-1-5-21-1-2", 0}, {u"", 0}};
  for (const Case& c : cases) {
    CComBSTR sid(c.sid.c_str());
    // Neither of the two answers, so an unwritten output fails the comparison.
    BOOL admin = 0x1234;
    ASSERT_EQ(tray()->isAdmin(sid, &admin), S_OK);
    EXPECT_EQ(admin, c.admin) << CString(c.sid).ToUtf8();
  }
}

TEST_F(TrayTexts, TheEventLogSwitchIsTheManagersAndEveryMethodNeedsALogin) {
  // The two start out different, so they cannot turn out equal by both being left unwritten.
  BOOL viaTray = 0, viaManager = 1;
  ASSERT_EQ(tray()->get_DebugLog(&viaTray), S_OK);
  ASSERT_EQ(manager_->get_DebugLog(&viaManager), S_OK);
  EXPECT_EQ(viaTray, viaManager);
  EXPECT_NE(viaTray, 0);

  IManager2* fresh = nullptr;
  // A second object that never logs in; the fixture's own is already logged in and could not show
  // the refusal.
  ASSERT_EQ(CreateComObject<CManager>(IID_IManager2, reinterpret_cast<void**>(&fresh), testing_support::Services()),
            S_OK);
  // The way down to CManager and up again lets the compiler adjust the pointer between two
  // interface bases. It adds no reference, so the one Release below is enough.
  ITray* loggedOut = static_cast<ITray*>(static_cast<CManager*>(fresh));
  CComBSTR sid(kAlice);
  BSTR info = nullptr, full = nullptr;
  LONG locality = 0;
  // All output pointers are valid, so the missing login is the only ground for refusal.
  EXPECT_EQ(loggedOut->PolicyInfo(sid, &info, &full), kNotLoggedIn);
  EXPECT_EQ(loggedOut->StatInfo(sid, &info, &full), kNotLoggedIn);
  EXPECT_EQ(loggedOut->get_Locality(&locality), kNotLoggedIn);
  fresh->Release();
}

TEST(StringTable, PlaceholdersAreFilledInOnePassTheLongestNameFirst) {
  // At the start only "?A" fits and gives "?AB"; at index 2 both names fit and the longer gives
  // "x"; the last "?A" gives "?AB" again. A second pass would turn the inserted "?AB" into "x" as
  // well.
  EXPECT_EQ(FillTemplate(u"?A?AB ?A", {{u"?A", u"?AB"}, {u"?AB", u"x"}}), CString(u"?ABx ?AB"));
  EXPECT_EQ(FillTemplate(u"none", {{u"?A", u"y"}}), CString(u"none"));
  // A lone "?" at the end is shorter than any name and stays.
  EXPECT_EQ(FillTemplate(u"?", {{u"?A", u"y"}}), CString(u"?"));
}

TEST(StringTable, EveryTrayTextHasItsTwinAndTheLanguageFollowsTheSettingsCode) {
  for (const ModuleText& t : {kTrayPolicyTemplate, kTrayYes, kTrayNo, kTrayStatisticsTemplate, kTrayUserNotFound,
                              kTrayShortStatisticsTemplate, kTrayDefaultPolicyNotice}) {
    EXPECT_NE(LoadModuleString(t.english), nullptr);
    EXPECT_NE(LoadModuleString(t.russian), nullptr);
  }
  for (const int unused : {119, 120, 123, 124}) EXPECT_NE(LoadModuleString(unused), nullptr);
  // 109 is a gap between ids in use, so the lookup must give null and not a neighbour's text.
  EXPECT_EQ(LoadModuleString(109), nullptr);
  EXPECT_TRUE(ModuleTextsInEnglish(0));
  EXPECT_TRUE(ModuleTextsInEnglish(kLanguageEnglish));
  EXPECT_FALSE(ModuleTextsInEnglish(kLanguageRussian));
  // A value outside the known codes, even a negative one, reads Russian.
  EXPECT_FALSE(ModuleTextsInEnglish(-1));
}

}  // namespace
