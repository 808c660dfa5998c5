// brenvik-host's answers as a caller sees them: one JSON line on standard output for every
// question, a failure too, with its reason; a message for people on standard error.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/field_cipher.h"
#include "support/product_key.h"
#include "support/settings.h"
#include "testing/category_service.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CategoryService;
using testing_support::HostIn;
using testing_support::HostRun;
using testing_support::SetSetting;
using testing_support::TempFolder;

constexpr const char* kUser = "S-1-5-21-10-20-30-1001";

std::string InvalidArgument(const std::string& error) {
  return "{\"hr\":\"0x80070057\",\"error\":" + std::string("\"") + error + "\"}\n";
}

TEST(HostAnswers, EveryBadArgumentIsNamedWithWhatWasExpected) {
  const struct {
    std::string arguments, input, answer;
  } cases[] = {
      {"", "", InvalidArgument("no command given")},
      {"frobnicate", "", InvalidArgument("'frobnicate' is not a command")},
      {"--lib", "", InvalidArgument("--lib needs a value (PATH)")},
      {"selfcheck extra", "", InvalidArgument("'extra' is not an argument of this command")},
      {"init --bogus", "", InvalidArgument("--bogus is an unknown option")},
      {"init --db", "", InvalidArgument("--db needs a value (PATH)")},
      {"init --db --locality 1", "", InvalidArgument("--db needs a value (PATH)")},
      {"init --locality 1 --locality 2", "", InvalidArgument("--locality is given twice")},
      {"init --locality 3", "", InvalidArgument("--locality is a whole number from 1 to 2, not '3'")},
      {"init --port 70000", "", InvalidArgument("--port is a whole number from 0 to 65535, not '70000'")},
      {"init --port -1", "", InvalidArgument("--port is a whole number from 0 to 65535, not '-1'")},
      {"init --password secret", "",
       InvalidArgument("--password takes - (standard input): a password never stands on the command line")},
      {"init --password -", "", InvalidArgument("no password could be read from standard input")},
      {"init --password -", "\\n", InvalidArgument("the password in standard input is empty")},
      {"init --password - --password-file /etc/hostname", "",
       InvalidArgument("give the password one way only: --password-file FILE or --password -")},
      {"init --password -", std::string(371, 'p') + "\\n",
       InvalidArgument("the password has 371 UTF-16 code units; the registry carries at most 370")},
      {"attach", "",
       InvalidArgument("the password is read from --password-file FILE or --password - (standard input)")},
      {"list-add black ''", "", InvalidArgument("the entry is empty")},
      {"list-add black \"$(printf '\\377')\"", "", InvalidArgument("the entry is not UTF-8")},
      {"list-add grey x.example", "", InvalidArgument("'grey' is not black or white")},
      {"list-add black", "", InvalidArgument("expected black|white and ENTRY, got 1 argument")},
      {"check-url S-1-5-21-1-2-3-4", "", InvalidArgument("expected SID and URL|-, got 1 argument")},
      {"check-url 1-5-21-1 x.example", "", InvalidArgument("'1-5-21-1' is not a SID (S-1-5-21-...)")},
      {"login S-1-5-21-1-2-3-4", "", InvalidArgument("no module id on standard input")},
      {"register machine", "", InvalidArgument("'machine' is not user")},
      {"logs urls --from yesterday", "",
       InvalidArgument("--from is a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]), not 'yesterday'")},
      {"logs frob", "", InvalidArgument("'frob' is not urls, terms or traffic")},
      {"logs urls --user ''", "", InvalidArgument("--user is empty")},
      {"unblock", "", InvalidArgument("expected DOMAIN, got 0 arguments")},
      {"reg frob HKLM", "", InvalidArgument("'frob' is not query, add or delete")},
      {"hive attach S-1-5-21-1", "", InvalidArgument("'attach' is not load or unload")},
      {"restrict nonsense task-manager on", "",
       InvalidArgument("'nonsense' is no policy GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, braces optional)")},
      {"restrict 00000000-0000-0000-0000-000000000001 kiosk on", "",
       InvalidArgument("'kiosk' is not task-manager, registry-editor, control-panel, run-program, start-search or "
                       "network")},
      {"restrict {00000000-0000-0000-0000-000000000001} network maybe", "", InvalidArgument("'maybe' is not on or off")},
      {"sync a b", "", InvalidArgument("expected nothing, a SID or a policy GUID, got 2 arguments")},
      {"processes 00000000-0000-0000-0000-000000000001 put", "",
       InvalidArgument("want put FILE|- after the policy GUID")},
      {"processes 00000000-0000-0000-0000-000000000001 put -", "often game.exe\\n",
       InvalidArgument("line 1: unknown access often")},
      {"devices 00000000-0000-0000-0000-000000000001 put -", "block\\n", InvalidArgument("line 1: want ACCESS NAME")},
      {"reg query 'HKXX\\Software'", "",
       InvalidArgument("'HKXX\\\\Software' does not begin with HKLM, HKU, HKCU or HKCR")},
      {"reg add 'HKLM\\SOFTWARE\\T' /v", "", InvalidArgument("/v needs a value (NAME)")},
      {"reg add 'HKLM\\SOFTWARE\\T' /v x /t REG_DWORD /d ten", "",
       InvalidArgument("/d 'ten' is not data of the type REG_DWORD")},
  };
  for (const auto& c : cases) {
    const HostRun r = HostIn("", c.arguments, c.input);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.out, c.answer) << c.arguments;
    EXPECT_EQ(r.err.rfind("brenvik-host", 0), 0u) << c.arguments << ": " << r.err;
  }
}

TEST(HostAnswers, HelpPrintsTheUsageAndSucceeds) {
  for (const char* help : {"help", "--help", "-h"}) {
    const HostRun r = HostIn("", help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_TRUE(r.err.empty()) << help;
    for (const char* named : {"BRENVIK_ROOT", "BRENVIK_LIB", "at most 370 UTF-16", "http://", "host first", "attach"}) {
      EXPECT_NE(r.out.find(named), std::string::npos) << help << " names " << named;
    }
  }
  const HostRun one = HostIn("", "check-url --help");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out.rfind("  check-url SID URL|-", 0), 0u) << one.out;
  EXPECT_EQ(HostIn("", "help init").out.rfind("  init ", 0), 0u);
}

TEST(HostAnswers, AnUnusableStateFolderOrEventLogIsAnErrorNeverAnEmptyAnswer) {
  TempFolder folder;
  {
    std::FILE* f = std::fopen(folder.File("eventlog.db").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 100; ++i) std::fputs("damaged damaged damaged ", f);
    std::fclose(f);
  }
  const struct {
    std::string root, command, says;
  } cases[] = {
      {"", "events", "BRENVIK_ROOT is set but empty"},
      {"", "selfcheck", "BRENVIK_ROOT is set but empty"},
      {"", "reg query HKLM", "BRENVIK_ROOT is set but empty"},
      {folder.File("eventlog.db"), "events", "set BRENVIK_ROOT to a folder"},
      {folder.path(), "events", "file is not a database"},
  };
  for (const auto& c : cases) {
    const HostRun r = HostIn("BRENVIK_ROOT='" + c.root + "'", c.command);
    EXPECT_EQ(r.status, 2) << c.root << " " << c.command;
    EXPECT_EQ(r.out.rfind("{\"hr\":\"0x80004005\",\"error\":", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.root << " " << c.command << ": " << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// An installed database and a user of its built-in default policy.
class CheckUrlAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_.dnsPort());
    testing_support::AwaitEachServerChoice();
    ASSERT_EQ(HostIn("", "init --db " + db_ + " --password -", "answers\\n").status, 0);
  }
  // The database's event-log switch: the filter logs its failures only while it is on.
  void SwitchEventLogOn() {
    CFieldCipher cipher;
    const std::u16string password = u"answers";
    ASSERT_TRUE(cipher.SetKey(reinterpret_cast<const uint8_t*>(password.data()),
                              static_cast<uint32_t>(password.size() * 2)));
    char on[45];
    const int32_t one = 1;
    ASSERT_GT(cipher.EncryptInt(&one, on, sizeof on), 0);
    Exec(std::string("UPDATE USysTable1 SET Field4='") + on + "'");
  }
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  CategoryService service_{{"news.example=10"}};
  TempFolder folder_;
  const std::string db_ = folder_.File("policy.db");
};

TEST_F(CheckUrlAnswers, EveryInputLineIsAnsweredInItsOrderAndASchemeIsTakenOff) {
  const std::string known =
      "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":6,\"categories\":[]}\n";
  const struct {
    std::string line, answer;
  } lines[] = {
      {"news.example/a", known},
      {"", InvalidArgument("the address is empty")},
      {"   ", InvalidArgument("the address is empty")},
      {"http://news.example/a", known},
      {"HTTPS://user:pw@News.Example/a#top", known},
      {"  https://news.example/a  ", known},
      {"ftp://news.example/a", known},
      {"NEWS.example:443/a", known},
      {"user@news.example./a?", known},
      {"\\377\\376", InvalidArgument("the address is not UTF-8")},
      {std::string(70000, 'a'), InvalidArgument("the line is longer than 65536 bytes")},
      {"news.example/a\\r", known},
  };
  std::string input, expected;
  for (const auto& l : lines) {
    input += l.line + "\\n";
    expected += l.answer;
  }
  const HostRun r = HostIn("", std::string("check-url ") + kUser + " -", input);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 2) << "some line failed";
  EXPECT_NE(r.err.find("brenvik-host check-url: the address is empty"), std::string::npos) << r.err;

  const HostRun one = HostIn("", std::string("check-url ") + kUser + " https://news.example/a");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, known) << "an argument takes the same forms";
}

TEST_F(CheckUrlAnswers, AFailureCarriesTheReasonTheLibraryLogged) {
  Exec("DELETE FROM USysTable9");
  const HostRun unlogged = HostIn("", "check-url S-1-5-21-1-1-1-1 x.example/page");
  EXPECT_EQ(unlogged.out, "{\"hr\":\"0x80040e19\",\"error\":\"CheckURL failed: no policy applies to the user\"}\n")
      << "no reason while the database's event log is off";
  SwitchEventLogOn();
  const HostRun r = HostIn("", "check-url S-1-5-21-1-1-1-1 x.example/page");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("{\"hr\":\"0x80040e19\",\"error\":\"CheckURL failed: no policy applies to the user\","
                        "\"reason\":\"Ошибка получения политики для пользователя во время проверки ссылки "
                        "<x.example/page>\\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.err.find("Ошибка получения политики"), std::string::npos) << r.err;

  // Each line is answered with the reason of its own failure, whatever the lines before it did.
  const HostRun lines = HostIn("", "check-url S-1-5-21-1-1-1-1 -", "x.example\\n\\nx.example\\n");
  std::vector<std::string> answers;
  for (size_t at = 0, next; (next = lines.out.find('\n', at)) != std::string::npos; at = next + 1) {
    answers.push_back(lines.out.substr(at, next + 1 - at));
  }
  ASSERT_EQ(answers.size(), 3u) << lines.out;
  EXPECT_NE(answers[0].find("\"reason\""), std::string::npos) << answers[0];
  EXPECT_EQ(answers[1], InvalidArgument("the address is empty"));
  EXPECT_EQ(answers[2], answers[0]) << "not the reasons of the lines before";
}

}  // namespace
