// The Filter object's other faces as brenvik-host answers them, one JSON line each: policy
// information, work time, traffic limit, every user's process and device rules, and standby.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/account.h"
#include "support/string_helpers.h"
#include "testing/access_lists.h"
#include "testing/database_fixture.h"
#include "testing/local_date.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"

namespace {

using testing_support::Host;
using testing_support::HostIn;
using testing_support::HostRun;
using testing_support::LocalDate;
using testing_support::TestDatabase;

// The only user that SetUp gives a row. Tests use this SID to reach the filled policy, and other
// SIDs such as S-1-5-21-9-9-9-9 to reach a user the database does not know.
constexpr const char* kUser = "S-1-5-21-10-20-30-1001";
constexpr const char* kPolicyGuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// Wraps the members in the success envelope. The comma after hr is fixed, so members must not be
// empty. The closing newline belongs to the answer, which makes a second or unfinished line fail
// the comparison.
std::string Ok(const std::string& members) { return "{\"hr\":\"0x00000000\"," + members + "}\n"; }

// A default policy, and a user's policy with flags, texts, lists, rules, limits, a work time
// over every whole day and a standby time.
class FilterFacesThroughTheHost : public ::testing::Test {
 protected:
  // The order follows the row ids: an action before the policies that use it, the policy before
  // its group, the group before the user. Set and the inserts below need policy_, so they come
  // after AddPolicy.
  void SetUp() override {
    const int64_t action = db_.AddAction(true, false);
    default_ = db_.AddPolicy(action, action, action);
    db_.SetDefaultPolicy(default_);
    policy_ = db_.AddPolicy(action, action, action);
    db_.AddUser(CString::FromUtf8(kUser), db_.AddGroup(policy_));
    const std::string p = std::to_string(policy_);
    Set(6, db_.EncInt(1));
    Set(7, db_.EncInt(1));
    Set(13, db_.EncInt(3));
    // The quotation marks inside the text are deliberate: the JSON answer must carry them escaped,
    // while the Cyrillic letters pass through as UTF-8.
    Set(15, db_.Enc(u"Заблокировано \"здесь\""));
    Set(16, db_.Enc(u"http://block.example/"));
    Set(18, db_.Enc(CString::FromUtf8(kPolicyGuid)));
    Set(20, db_.EncShort(2));
    // The date is long past, yet the standby test expects a time still to come, so just the time
    // of day counts. The last second of the day keeps it ahead for nearly every run.
    Set(21, db_.EncDouble(LocalDate(2001, 1, 1, 23, 59, 59)));
    db_.Exec("INSERT INTO USysTable22 (Field2,Field3,Field4) VALUES(" + db_.EncInt(8080) + ",0,0)");
    // The word is tied to the row id that AddCategory returns, not to the code 5 itself.
    db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES(" + db_.Enc(u"poker") + "," +
             std::to_string(db_.AddCategory(5)) + ")");
    db_.Exec("INSERT INTO USysTable20 (Field2,Field3,Field4) VALUES(0," + db_.Enc(u".exe") + ",0)");
    // Exec returns the id of the inserted row, which the next insert needs to join the policy to
    // this file type. The answer shows the content type 7 from here and the block value 1 from the
    // joining row.
    const int64_t fileType = db_.Exec("INSERT INTO USysTable19 (Field2,Field3) VALUES(0," + db_.EncInt(7) + ")");
    db_.Exec("INSERT INTO USysTable31 (Field1,Field2,Field3) VALUES(" + p + "," + std::to_string(fileType) + "," +
             db_.EncInt(1) + ")");
    // Access 1 puts a process in the block list and 2 in the network list. No row has the allow
    // value, so that list is expected to be empty.
    for (const auto& [name, access] : {std::pair{u"game.exe", 1}, std::pair{u"chat.exe", 2}}) {
      db_.Exec("INSERT INTO USysTable34 (Field2,Field3,Field4) VALUES(" + p + "," + db_.Enc(name) + "," +
               db_.EncShort(static_cast<int16_t>(access)) + ")");
    }
    db_.Exec("INSERT INTO USysTable35 (Field2,Field3,Field4) VALUES(" + p + "," + db_.Enc(u"/dev/usb-stick") + "," +
             db_.EncShort(1) + ")");
    // Each day runs from second 0 to second 86400, so the work-time answer is true whenever the
    // test runs. The column list is out of numeric order: the day goes last, into Field3.
    for (int day = 0; day < 7; ++day) {
      db_.Exec("INSERT INTO USysTable2 (Field2,Field4,Field5,Field3) VALUES(" + p + "," + db_.EncInt(0) + "," +
               db_.EncInt(86400) + "," + db_.EncInt(day) + ")");
    }
    // The limit of 100 is chosen to lie below the 150 that EachFaceAnswersOneLine records as
    // traffic.
    db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(" + p + "," + db_.EncInt(1) + "," +
             db_.EncInt(100) + "," + db_.EncInt(0) + ")");
  }
  // The stored text is pasted into the SQL as it stands, so it must already be a complete SQL
  // value from one of the Enc helpers. With policy_ still 0 the UPDATE would match no row of the
  // policy and report nothing.
  void Set(int field, const std::string& stored) {
    db_.Exec("UPDATE USysTable4 SET Field" + std::to_string(field) + "=" + stored +
             " WHERE Field1=" + std::to_string(policy_));
  }
  // Traffic of the current hour for a user text.
  void AddTrafficNow(const std::string& user, int64_t in) {
    // The clock is read once, so that date and hour come from the same moment. At 14:37 the row is
    // dated 14:00 of that day.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    const DATE hour = LocalDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour);
    // Unlike most values here, the user and the numbers are written plain. The hour is a fraction
    // of a day, such as 0.58333 for 14:00, and 17 digits are enough to bring a double back
    // unchanged.
    db_.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('" + user + "'," +
             DoubleToStr(hour, 17).ToUtf8() + "," + std::to_string(in) + ",0)");
  }

  TestDatabase db_;
  int64_t default_ = 0, policy_ = 0;
};

TEST_F(FilterFacesThroughTheHost, EachFaceAnswersOneLine) {
  // Must come before the cases: 150 against the policy's limit of 100 is what turns the traffic
  // answer into a refusal with the day limit.
  AddTrafficNow(kUser, 150);
  const std::string user = kUser;
  // Whole answers are compared, so the order of the JSON members is part of what is fixed here.
  // The unknown SID gets the default policy, which has no work time and no process rules: hence
  // false and an empty list, not an error.
  const struct {
    std::string arguments, answer;
  } cases[] = {
      {"policy-info " + user,
       Ok("\"guid\":\"" + std::string(kPolicyGuid) +
          "\",\"baseGuid\":\"{00000000-0000-0000-0000-000000000000}\",\"viewBanner\":false,"
          "\"allowCookies\":true,\"viewHtmlInfo\":false,\"postQuery\":false,\"processingUrl\":false,"
          "\"contentFiltering\":false,\"stealthMode\":false,\"safeSearchRedirect\":false,\"dynamicFiltration\":3,"
          "\"textOnBlockPage\":\"Заблокировано \\\"здесь\\\"\",\"urlRedirect\":\"http://block.example/\","
          "\"countPorts\":99,\"ports\":[8080],\"terms\":[\"poker\"],\"extensions\":[\".exe\"],"
          "\"fileTypes\":[{\"contentType\":7,\"block\":1}],"
          "\"processes\":{\"allow\":[],\"block\":[\"game.exe\"],\"network\":[\"chat.exe\"]}")},
      {"work-time " + user, Ok("\"inWorkTime\":true")},
      {"work-time S-1-5-21-9-9-9-9", Ok("\"inWorkTime\":false")},
      {"traffic-limit " + user, Ok("\"allow\":false,\"reason\":15,\"limit\":\"day\"")},
      {"traffic-limit nobody", Ok("\"allow\":true,\"reason\":0")},
      {"processes " + user + " block", Ok("\"access\":\"block\",\"processes\":[\"game.exe\"],\"users\":1")},
      {"processes S-1-5-21-9-9-9-9 1", Ok("\"access\":\"block\",\"processes\":[],\"users\":1")},
      {"processes all network",
       Ok("\"access\":\"network\",\"processes\":[{\"sid\":\"" + user + "\",\"name\":\"chat.exe\"}],\"users\":1")},
      {"devices", Ok("\"devices\":[{\"sid\":\"" + user + "\",\"path\":\"/dev/usb-stick\",\"access\":1}]")},
  };
  for (const auto& c : cases) {
    const HostRun r = HostIn("", c.arguments);
    EXPECT_EQ(r.status, 0) << c.arguments << ": " << r.err;
    EXPECT_EQ(r.out, c.answer) << c.arguments;
  }
  // The policy's standby is at 23:59:59: today's, or none still to come at that very second.
  const HostRun standby = HostIn("", "standby");
  EXPECT_EQ(standby.status, 0);
  // The time depends on the clock, so only the start is compared in full. A result of 0 from rfind
  // with position 0 means that the text starts with the prefix.
  EXPECT_EQ(standby.out.rfind("{\"hr\":\"0x00000000\",\"mode\":\"shutdown\",\"time\":", 0), 0u) << standby.out;
  EXPECT_TRUE(standby.out.find("T23:59:59\"}") != std::string::npos || standby.out.find("null}") != std::string::npos)
      << standby.out;
}

// Exit status 2 marks arguments the tool refuses, and 1 a valid request that failed. Both still
// print one JSON line on standard output, so a caller can read the reason there.
TEST_F(FilterFacesThroughTheHost, BadArgumentsAndFailuresAnswerTooWithTheirReason) {
  const struct {
    std::string arguments, answer;
  } cases[] = {
      {"policy-info", "{\"hr\":\"0x80070057\",\"error\":\"expected SID, got 0 arguments\"}\n"},
      {"policy-info nobody", "{\"hr\":\"0x80070057\",\"error\":\"'nobody' is not a SID (S-1-5-21-...)\"}\n"},
      {"traffic-limit ''", "{\"hr\":\"0x80070057\",\"error\":\"the name is empty\"}\n"},
      {"processes all", "{\"hr\":\"0x80070057\",\"error\":\"expected SID (or all) and ACCESS, got 1 argument\"}\n"},
      {"processes S-1-5-21-1-2-3-4 block x",
       "{\"hr\":\"0x80070057\",\"error\":\"expected SID (or all) and ACCESS, got 3 arguments\"}\n"},
      {"processes all sometimes",
       "{\"hr\":\"0x80070057\",\"error\":\"ACCESS (allow, block, network or a number) is a whole number from "
       "-2147483648 to 2147483647, not 'sometimes'\"}\n"},
      {"update-devices now", "{\"hr\":\"0x80070057\",\"error\":\"'now' is not an argument of this command\"}\n"},
  };
  for (const auto& c : cases) {
    const HostRun r = HostIn("", c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.out, c.answer) << c.arguments;
  }

  // The user's group still has its policy, but without the rows of this table policy-info fails
  // for that user too.
  db_.Exec("DELETE FROM USysTable9");
  const HostRun none = HostIn("", std::string("policy-info ") + kUser);
  EXPECT_EQ(none.status, 1);
  // Only the code and the start of the message are compared, which leaves the rest of the wording
  // free.
  EXPECT_EQ(none.out.rfind("{\"hr\":\"0x80040e13\",\"error\":\"get_PolicyInfo failed", 0), 0u) << none.out;
}

TEST_F(FilterFacesThroughTheHost, UpdateDevicesAppliesTheRulesToTheDeviceNodes) {
  if (testing_support::RootOnlyParent().empty()) GTEST_SKIP() << "device nodes are made by root only";
  testing_support::TempFolder folder(testing_support::RootOnlyParent());
  const std::string node = folder.File("stick");
  // Creates a character device with mode 0600. Those bits supply the owner, group and other
  // entries of the access list expected at the end.
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  if (testing_support::AclText(node) == "<unreadable>") GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
  // Removes the rule SetUp made for /dev/usb-stick, leaving the node in the temporary folder as
  // the only device with a rule.
  db_.Exec("DELETE FROM USysTable35");
  db_.Exec("INSERT INTO USysTable35 (Field2,Field3,Field4) VALUES(" + std::to_string(policy_) + "," +
           db_.Enc(CString::FromUtf8(node)) + "," + db_.EncShort(2) + ")");
  // Gives the user a SID that stands for uid 65534, so that the rule can be turned into an entry
  // for a local account. No WHERE is needed because SetUp added a single user.
  db_.Exec("UPDATE USysTable10 SET Field2=" + db_.Enc(CString(account::SidForUid(65534))));
  const HostRun r = HostIn("", "update-devices");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"hr\":\"0x00000000\"}\n");
  // The rule's access 2 becomes an entry without permissions for uid 65534. The owner keeps rw-
  // from mode 0600, and group and others stay at ---.
  EXPECT_EQ(testing_support::AclText(node), "u::rw-,u:65534:---,g::---,m::---,o::---");
}

}  // namespace
