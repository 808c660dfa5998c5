/*
 * Tests the two checks through the COM methods of the filter object, with policies, windows,
 * limits and traffic put into the fixture's database and the local time set by each test. The
 * helpers fill the output with values the methods do not return, call the check and hand back the
 * answer. TrafficLimitReason is also tested directly, without a database. Several traffic tests
 * repeat a check after a change of rows or clock, so the order of their steps is part of what they
 * test.
 */
#include "filter/user_limits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/filter_fixture.h"
#include "filter/logs.h"
#include "platform/account.h"

namespace {

using testing_support::LocalDate;

constexpr const char16_t* kUser = u"S-1-5-21-1-2-3-1001";

class WorkTimes : public testing_support::FilterFixture {
 protected:
  // CheckWorkTimes for `sid` at a local moment of the week of Monday 2024-05-13.
  bool InWorkTime(int weekday, int hour, int minute, int second, const CString& sid = kUser) {
    // Weekday 0 gives the 13th, a Monday, and 6 gives Sunday the 19th.
    SetLocalTime(2024, 5, 13 + weekday, hour, minute, second);
    CComBSTR usid(sid.str());
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output left unwritten shows up
    // below.
    VARIANT_BOOL allow = 7;
    EXPECT_EQ(filter()->CheckWorkTimes(usid, &allow), S_OK);
    EXPECT_TRUE(allow == VARIANT_TRUE || allow == VARIANT_FALSE);
    return allow == VARIANT_TRUE;
  }
};

TEST_F(WorkTimes, AWindowIncludesNeitherEdge) {
  AddWorkTime(AddPolicyWithUser(kUser), 0, 8 * 3600, 17 * 3600);
  struct Case {
    int weekday, hour, minute, second;
    bool inside;
  };
  // The window is 28800 to 61200 on Monday. 08:00:00 and 17:00:00 fall on its edges and are
  // outside; 28801 and 61199 are the first and last seconds inside. Tuesday and Sunday noon fail
  // by the weekday alone.
  for (const Case& c : {Case{0, 8, 0, 0, false}, Case{0, 8, 0, 1, true}, Case{0, 16, 59, 59, true},
                        Case{0, 17, 0, 0, false}, Case{0, 7, 59, 59, false}, Case{1, 12, 0, 0, false},
                        Case{6, 12, 0, 0, false}}) {
    EXPECT_EQ(InWorkTime(c.weekday, c.hour, c.minute, c.second), c.inside)
        << "day " << c.weekday << " " << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(WorkTimes, SundayIsDaySixAndAWindowOverMidnightIsTwoRows) {
  const int64_t policy = AddPolicyWithUser(kUser);
  AddWorkTime(policy, 6, 0, 86400);
  // Monday 22:00 to Tuesday 06:00 takes one row for each day: 79200 to 86400, then 0 to 21600.
  // Each is compared with the clock of its own weekday only.
  AddWorkTime(policy, 0, 22 * 3600, 86400);
  AddWorkTime(policy, 1, 0, 6 * 3600);
  AddWorkTime(policy, 2, 22 * 3600, 6 * 3600);  // its end is not after its start: never matches
  EXPECT_TRUE(InWorkTime(6, 12, 0, 0));
  EXPECT_TRUE(InWorkTime(0, 23, 30, 0));
  EXPECT_TRUE(InWorkTime(1, 1, 0, 0));
  EXPECT_FALSE(InWorkTime(1, 7, 0, 0));
  // 82800 is past the start of 79200 but not below the end of 21600, so the single row fails late
  // on Wednesday; early on Thursday no row has the weekday.
  EXPECT_FALSE(InWorkTime(2, 23, 0, 0));
  EXPECT_FALSE(InWorkTime(3, 1, 0, 0));
}

TEST_F(WorkTimes, NoWindowsIsOutsideAndTheDefaultPolicyCountsForOthers) {
  AddPolicyWithUser(kUser);
  // The default policy is open all Monday, so the first answer would be true if a policy without
  // windows fell back to it.
  AddWorkTime(defaultPolicy_, 0, 0, 86400);
  EXPECT_FALSE(InWorkTime(0, 12, 0, 0)) << "the user's policy has no windows";
  EXPECT_TRUE(InWorkTime(0, 12, 0, 0, u"S-1-5-21-9-9-9-9")) << "a user in no group";
}

// A window that cannot be read must come out as E_FAIL with one log entry naming the user, and not
// as a plain answer of being outside work time.
TEST_F(WorkTimes, AColumnThatDoesNotDecryptFailsWithTheUsersEntry) {
  const int64_t policy = AddPolicyWithUser(kUser);
  db_.Exec("INSERT INTO USysTable2 (Field2,Field4,Field5,Field3) VALUES(" + std::to_string(policy) + ",'','','')");
  SetLocalTime(2024, 5, 13, 12, 0, 0);
  CComBSTR usid(kUser);
  VARIANT_BOOL allow = 7;
  EXPECT_EQ(filter()->CheckWorkTimes(usid, &allow), E_FAIL);
  EXPECT_EQ(allow, 7) << "not written on failure";
  const auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  // rfind from position 0 tests for a prefix, so the text after it is left open.
  EXPECT_EQ(entries[0].message.rfind(u"Ошибка при проверке рабочего времени пользователя: ", 0), 0u);
  EXPECT_EQ(entries[0].userSid, kUser);
  EXPECT_EQ(filter()->CheckWorkTimes(usid, nullptr), E_POINTER);
}

TEST(TrafficLimitReason, MonthThenWeekThenDayAndAReachedLimitCounts) {
  constexpr int kDay = 0, kWeek = 1, kMonth = 2;
  struct Case {
    const char* what;
    int period;
    bool out;         // the outgoing direction
    uint32_t limit;   // of that period and direction; the rest 0
    int64_t sum;      // of that period and direction; the rest 0
    int32_t reason;
  };
  // The two large limits guard the arithmetic. Taken as signed 32 bits, 3000000000 would be
  // negative and 2999999999 would count as past it; cut to 32 bits, a sum of 5000000000 would be
  // 705032704 and stay below it.
  const Case cases[] = {
      {"no limit", kDay, false, 0, 1000, 0},
      {"below", kDay, false, 1000, 999, 0},
      {"reached", kDay, false, 1000, 1000, 15},
      {"past", kWeek, true, 1000, 1001, 16},
      {"month", kMonth, false, 1, 5, 17},
      {"an unsigned limit past 2^31", kMonth, true, 3000000000u, 2999999999LL, 0},
      {"a sum past 2^32", kMonth, true, 3000000000u, 5000000000LL, 17},
  };
  for (const Case& c : cases) {
    TrafficLimits limits;
    TrafficSums sums;
    (c.out ? limits.out : limits.in)[c.period] = c.limit;
    (c.out ? sums.out : sums.in)[c.period] = c.sum;
    EXPECT_EQ(TrafficLimitReason(limits, sums), c.reason) << c.what;
  }
  TrafficLimits both;
  TrafficSums over;
  // The day is reached incoming and the month outgoing, so 17 also shows that the period ranks
  // before the direction.
  both.in[kDay] = both.out[kMonth] = 10;
  over.in[kDay] = over.out[kMonth] = 10;
  EXPECT_EQ(TrafficLimitReason(both, over), 17) << "the month is tested first";
}

class TrafficLimit : public testing_support::FilterFixture {
 protected:
  // CheckTrafficLimit on Wednesday 2024-05-15 at noon.
  _CHECK_TRAFFIC Check(const CString& user, HRESULT expected = S_OK) { return CheckAt(15, 12, 0, 0, user, expected); }
  // CheckTrafficLimit at a local moment of May 2024.
  _CHECK_TRAFFIC CheckAt(int day, int hour, int minute, int second, const CString& user = kUser,
                         HRESULT expected = S_OK) {
    SetLocalTime(2024, 5, day, hour, minute, second);
    CComBSTR usid(user.str());
    _CHECK_TRAFFIC result{};
    // The method must replace both values with its own presets, even when it fails; 9 and 99 would
    // show that it did not.
    result.bAllow = 9;
    result.reason = 99;
    EXPECT_EQ(filter()->CheckTrafficLimit(usid, &result), expected);
    return result;
  }
  static DATE At(int day, int hour) { return LocalDate(2024, 5, day, hour); }
};

TEST_F(TrafficLimit, NoLimitsAllowAndMonthWinsOverDay) {
  const int64_t policy = AddPolicyWithUser(kUser);
  const std::string user = CString(kUser).ToUtf8();
  AddTraffic(user, At(15, 9), 500, 0);
  _CHECK_TRAFFIC r = Check(kUser);
  EXPECT_EQ(r.bAllow, VARIANT_TRUE);
  EXPECT_EQ(r.reason, 0);

  // The check above found no limits for this user, and that finding may be kept. The new rows must
  // make the next check read the limits again.
  AddTrafficLimit(policy, 3, 400, 0);  // month
  AddTrafficLimit(policy, 1, 100, 0);  // day
  r = Check(kUser);
  EXPECT_EQ(r.bAllow, VARIANT_FALSE);
  EXPECT_EQ(r.reason, 17);
}

// Outgoing traffic adds up to 100 for the day, 100 + 200 = 300 for the week and 600 for the month.
// Each sum is tested against a limit equal to it, which is reached, and one higher, which is not.
// The row of April and the one at 13:00 would spoil these sums if they were counted.
TEST_F(TrafficLimit, EachPeriodSumsItsOwnRowsAndAnInactiveDirectionIsSkipped) {
  const int64_t policy = AddPolicyWithUser(kUser);
  const std::string user = CString(kUser).ToUtf8();
  AddTraffic(user, LocalDate(2024, 4, 30, 10), 1000000, 1000000);  // last month
  AddTraffic(user, At(6, 10), 0, 300);                              // this month
  AddTraffic(user, At(13, 10), 0, 200);                             // this week (Monday)
  AddTraffic(user, At(15, 8), 1000000, 100);                        // today
  AddTraffic(user, At(15, 13), 0, 5000);                            // after now
  struct Case {
    int32_t type;
    uint32_t out;
    int32_t reason;
  };
  for (const Case& c : {Case{1, 100, 15}, Case{1, 101, 0}, Case{2, 300, 16}, Case{2, 301, 0}, Case{3, 600, 17},
                        Case{3, 601, 0}}) {
    // Leaves one limit at a time, so the reason can come only from the period under test.
    db_.Exec("DELETE FROM USysTable28");
    AddTrafficLimit(policy, c.type, 0, c.out);  // no incoming limit: the million is not tested
    const _CHECK_TRAFFIC r = Check(kUser);
    EXPECT_EQ(r.reason, c.reason) << "type " << c.type << " limit " << c.out;
    EXPECT_EQ(r.bAllow, c.reason == 0 ? VARIANT_TRUE : VARIANT_FALSE);
  }
}

TEST_F(TrafficLimit, StoredTypesAreThoseOfTheAdministrationAndALaterRowReplaces) {
  const int64_t policy = AddPolicyWithUser(kUser);
  AddTraffic(CString(kUser).ToUtf8(), At(15, 9), 50, 50);
  // The limit of 1 is far below the traffic of 50, so a type wrongly taken for a period would
  // refuse the user.
  AddTrafficLimit(policy, 0, 1, 1);   // no period
  AddTrafficLimit(policy, 4, 1, 1);   // no period
  AddTrafficLimit(policy, -1, 1, 1);  // no period
  EXPECT_EQ(Check(kUser).reason, 0);
  // The first row alone would be reached by 50 of 10; the answer 0 shows that the second, 1000,
  // took its place.
  AddTrafficLimit(policy, 2, 10, 0);
  AddTrafficLimit(policy, 2, 1000, 0);  // replaces the week's limit
  EXPECT_EQ(Check(kUser).reason, 0);
}

TEST_F(TrafficLimit, SumsPastTwoToTheThirtyOneMeetAnUnsignedLimit) {
  const int64_t policy = AddPolicyWithUser(kUser);
  const std::string user = CString(kUser).ToUtf8();
  AddTrafficLimit(policy, 3, 3000000000u, 0);
  AddTraffic(user, At(2, 10), 2000000000, 0);
  EXPECT_EQ(Check(kUser).reason, 0) << "2e9 of 3e9";
  // The total is 6294967295. Cut to 32 bits it would be 1999999999, below the limit, so 17 needs
  // the 64-bit sum.
  AddTraffic(user, At(3, 10), 4294967295, 0);
  EXPECT_EQ(Check(kUser).reason, 17) << "6.29e9 of 3e9";
}

TEST_F(TrafficLimit, AnAccountNameFindsTheLimitsOfItsSidAndTheSumsOfItsName) {
  std::u16string nobody;
  // Relies on the system having an account of this name.
  ASSERT_TRUE(account::SidForAccountName(u"nobody", &nobody));
  // The policy is stored under the SID and the traffic under the name, so reason 15 needs both
  // forms: the SID to find the limit, the text as given to find the sums.
  const int64_t policy = AddPolicyWithUser(nobody);
  AddTrafficLimit(policy, 1, 100, 0);
  AddTraffic("nobody", At(15, 9), 100, 0);
  EXPECT_EQ(Check(u"nobody").reason, 15);
  // 1000 under the SID would be well past the limit of 100; with the name's rows deleted, the
  // answer must still be 0.
  AddTraffic(CString(nobody).ToUtf8(), At(15, 9), 1000, 0);
  db_.Exec("DELETE FROM USysTable27 WHERE Field2='nobody'");
  EXPECT_EQ(Check(u"nobody").reason, 0) << "the sums are those of the text given, not of the SID";
}

// Checks keep what they read while no one commits; what they kept must still follow the
// clock: a row stored ahead of now counts once now reaches it, a new day or week starts its
// sums anew, and a clock set back does not count rows it has not reached.
TEST_F(TrafficLimit, KeptSumsFollowTheClockWithoutAnyCommit) {
  const int64_t policy = AddPolicyWithUser(kUser);
  AddTrafficLimit(policy, 1, 0, 100);  // day
  AddTrafficLimit(policy, 2, 0, 250);  // week
  const std::string user = CString(kUser).ToUtf8();
  AddTraffic(user, At(15, 13), 0, 100);
  AddTraffic(user, At(16, 9), 0, 100);
  AddTraffic(user, At(20, 9), 0, 60);  // the next Monday
  struct Step {
    int day, hour, minute, second;
    int32_t reason;
    const char* what;
  };
  // The steps run in this order on what earlier ones may have kept. At 12:30 the clock is behind
  // the read of 13:00, so its 100 must be dropped again. On the 16th at 09:00 the day holds 100
  // and the week 200 of 250, which gives 15; by Sunday the day is back at 0.
  for (const Step& s : {Step{15, 12, 0, 0, 0, "the row of 13:00 lies ahead"},
                        Step{15, 12, 59, 59, 0, "a second before it"},
                        Step{15, 13, 0, 0, 15, "reached, bounds included"},
                        Step{15, 12, 30, 0, 0, "the clock set back"},
                        Step{15, 23, 59, 59, 15, "the rest of the day"},
                        Step{16, 0, 0, 0, 0, "a new day"},
                        Step{16, 9, 0, 0, 15, "the next row"},
                        Step{19, 23, 0, 0, 0, "Sunday: 200 of the week's 250"},
                        Step{20, 9, 0, 0, 0, "a new week: 60 of the day's 100"}}) {
    const _CHECK_TRAFFIC r = CheckAt(s.day, s.hour, s.minute, s.second);
    EXPECT_EQ(r.reason, s.reason) << s.what;
    EXPECT_EQ(r.bAllow, s.reason == 0 ? VARIANT_TRUE : VARIANT_FALSE) << s.what;
  }
  // The clock stays at 09:00, so only the commit can end the use of the kept sums. Day and week
  // both stand at 260, past 100 and 250, and the week is tested first.
  AddTraffic(user, At(20, 8), 0, 200);  // committed by another connection
  EXPECT_EQ(CheckAt(20, 9, 0, 0).reason, 16) << "a commit: read anew";
}

// The filter service stores the traffic through a Logs object of the same process, on the
// process's writer connection, whose commits no look counts as another's: the write itself
// must make the next check read the sums anew, while a logged visit leaves them kept.
TEST_F(TrafficLimit, ATrafficWriteOfThisProcessCountsAtTheNextCheck) {
  db_.AddSettingsRow(2);
  const int64_t policy = AddPolicyWithUser(kUser);
  AddTrafficLimit(policy, 1, 100, 0);  // day
  const std::string user = CString(kUser).ToUtf8();
  AddTraffic(user, At(15, 9), 60, 0);
  EXPECT_EQ(Check(kUser).reason, 0);
  EXPECT_EQ(Check(kUser).reason, 0) << "60 of 100, kept";
  void* object = nullptr;
  ASSERT_EQ(CreateComObject<CLogs>(IID_ILogTraffic, &object, testing_support::Services()), S_OK);
  // Takes over the reference from CreateComObject and releases it at the end of the test, also
  // when an assertion leaves early.
  std::unique_ptr<ILogTraffic, void (*)(ILogTraffic*)> traffic(static_cast<ILogTraffic*>(object),
                                                               [](ILogTraffic* p) { p->Release(); });
  CComBSTR name(kUser), domain(u"news.example"), page(u"/"), params(u""), process(u"browser");
  ILogs2* logs = nullptr;
  ASSERT_EQ(traffic->QueryInterface(IID_ILogs2, reinterpret_cast<void**>(&logs)), S_OK);
  LOG_URL visit{name, domain, page, params, process, 1, 1500, At(15, 10), 0, 0, HTTPS, {}};
  EXPECT_EQ(logs->PutLogUrls(1, &visit), S_OK);
  logs->Release();
  // A visit adds no traffic, so the sum is still 60 of 100.
  EXPECT_EQ(Check(kUser).reason, 0);

  ASSERT_EQ(traffic->AddTraffic(LOG_TRAFFIC{name, At(15, 10), 40, 0}), S_OK);
  EXPECT_EQ(Check(kUser).reason, 15) << "60 and 40 of 100";
  // SetTraffic replaces the value of the hour where AddTraffic added to it: the 40 of 10:00
  // becomes 0 and 60 is left.
  ASSERT_EQ(traffic->SetTraffic(LOG_TRAFFIC{name, At(15, 10), 0, 0}), S_OK);
  EXPECT_EQ(Check(kUser).reason, 0) << "set back to 60";
  // Back to 100 of 100, this time by a row from outside the Logs object: both ways of writing must
  // renew the sums.
  AddTraffic(user, At(15, 11), 40, 0);  // committed by another connection
  EXPECT_EQ(Check(kUser).reason, 15);
}

TEST_F(TrafficLimit, AFailureKeepsThePresetsAndNamesTheAccount) {
  std::u16string nobody;
  ASSERT_TRUE(account::SidForAccountName(u"nobody", &nobody));
  const int64_t policy = AddPolicyWithUser(nobody);
  // The type column holds text that cannot be read as a number, so the failure comes while the
  // limits are read, before any sums.
  db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(" + std::to_string(policy) + ",'x','','')");
  const _CHECK_TRAFFIC r = Check(u"nobody", E_FAIL);
  EXPECT_EQ(r.bAllow, VARIANT_TRUE);
  EXPECT_EQ(r.reason, 0);
  auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.rfind(u"Ошибка при проверке ограничения по трафику: ", 0), 0u);
  // The call passed a name, yet the entry carries its SID: the account is looked up before the
  // database is read.
  EXPECT_EQ(entries[0].userSid, nobody);

  // A text that names no account belongs to no group and gets the default policy, so the
  // unreadable row has to move there for the second failure.
  db_.Exec("DELETE FROM USysTable28");
  db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(" + std::to_string(defaultPolicy_) +
           ",'x','','')");
  Check(u"no such account here", E_FAIL);
  entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].userSid, u"S-1-5-18") << "a text that names no account";
  // The output pointer is tested before anything else, so the null user text is never looked at.
  EXPECT_EQ(filter()->CheckTrafficLimit(nullptr, nullptr), E_POINTER);
}

}  // namespace
