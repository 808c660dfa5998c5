// brenvik-host's answers as a caller sees them: one JSON line on standard output for every
// question, a failure too, naming what failed, why and what to do, with the library's own
// account; a message for people on standard error; exit code 2 for a call the host cannot
// make sense of, 1 for a failure.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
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
using testing_support::HostSession;
using testing_support::RunShell;
using testing_support::SetSetting;
using testing_support::TempFolder;

// No test here adds this SID to the database, so what decides for it is the default policy that
// init builds in.
constexpr const char* kUser = "S-1-5-21-10-20-30-1001";

// Builds the complete standard output of a refused argument, line break included, so tests can
// compare it byte for byte and join several. The text goes in as it stands, so a caller writes it
// already escaped for JSON: the one backslash in the user's HKXX\Software is passed here as two.
std::string InvalidArgument(const std::string& error) {
  return "{\"hr\":\"0x80070057\",\"error\":" + std::string("\"") + error + "\"}\n";
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Several rows sit one step past a limit: 371 code units against 370, locality 3 against 2,
// -2147483649 against -2147483648. A limit that moves has to be changed in the row's input and in
// its expected text.
TEST(HostAnswers, EveryBadArgumentIsNamedWithWhatWasExpected) {
  // Both strings pass through the shell before the host sees them. Arguments are pasted into the
  // command line, so quotes and $(printf '\377') are worked out there, the latter giving the byte
  // 0xFF, which UTF-8 never contains. The input is a printf format, so a backslash and an n become
  // a line break, and a percent sign would start a conversion.
  const struct {
    std::string arguments, input, answer;
  } cases[] = {
      {"", "", InvalidArgument("no command given")},
      {"frobnicate", "", InvalidArgument("'frobnicate' is not a command")},
      {"--lib", "", InvalidArgument("--lib needs a value (PATH)")},
      {"--version now", "", InvalidArgument("--version takes no arguments")},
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
      {"hive load S-1-5-21-x", "", InvalidArgument("'S-1-5-21-x' is not a SID (S-1-5-21-...)")},
      {"hive load .DEFAULT", "", InvalidArgument("'.DEFAULT' is not a SID (S-1-5-21-...)")},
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
      {"processes all -", "",
       InvalidArgument("ACCESS (allow, block, network or a number) is a whole number from -2147483648 to 2147483647, "
                       "not '-'")},
      {"processes all -2147483649", "",
       InvalidArgument("ACCESS (allow, block, network or a number) is a whole number from -2147483648 to 2147483647, "
                       "not '-2147483649'")},
      {"devices 00000000-0000-0000-0000-000000000001 put -", "block\\n", InvalidArgument("line 1: want ACCESS NAME")},
      {"reg query 'HKXX\\Software'", "",
       InvalidArgument("'HKXX\\\\Software' does not begin with HKLM, HKU, HKCU or HKCR")},
      {"reg add 'HKLM\\SOFTWARE\\T' /v", "", InvalidArgument("/v needs a value (NAME)")},
      {"reg add 'HKLM\\SOFTWARE\\T' /v x /t REG_DWORD /d ten", "",
       InvalidArgument("/d 'ten' is not data of the type REG_DWORD")},
      {"reg add 'HKLM\\SOFTWARE\\T'\"$(printf '\\377')\"", "", InvalidArgument("KEY is not UTF-8")},
      {"reg add 'HKLM\\SOFTWARE\\T' /v \"$(printf '\\377')\" /d x", "", InvalidArgument("/v NAME is not UTF-8")},
      {"reg add 'HKLM\\SOFTWARE\\T' /v x /d \"$(printf 'a\\377')\"", "", InvalidArgument("/d DATA is not UTF-8")},
  };
  for (const auto& c : cases) {
    // With no assignment given, the host inherits this process's environment. HostIn is used and
    // not Host, because standard error has to stay out of the exact comparison of the answer.
    const HostRun r = HostIn("", c.arguments, c.input);
    EXPECT_EQ(r.status, 2) << c.arguments;
    EXPECT_EQ(r.out, c.answer) << c.arguments;
    EXPECT_EQ(r.err.rfind("brenvik-host", 0), 0u) << c.arguments << ": " << r.err;
  }
}

// Numbers that may be negative take their minus sign: these get past the arguments, to the
// library (which finds no database here).
TEST(HostAnswers, ANegativeNumberIsTakenWhereTheRangeHasOne) {
  for (const char* arguments : {"processes all -1", "processes S-1-5-21-1-2-3-4 -2147483648", "cache clear 0 -1"}) {
    const HostRun r = HostIn("", arguments);
    EXPECT_EQ(r.status, 1) << arguments << ": " << r.out;
    // The words of the range refusal must be absent and the advice to run init must be present:
    // together they show that the number was parsed and that the call went on to fail for want of
    // a database.
    EXPECT_EQ(r.out.find("whole number"), std::string::npos) << arguments << ": " << r.out;
    EXPECT_NE(r.out.find("run brenvik-host init"), std::string::npos) << arguments << ": " << r.out;
  }
}

TEST(HostAnswers, HelpPrintsTheUsageAndSucceeds) {
  for (const char* help : {"help", "--help", "-h"}) {
    const HostRun r = HostIn("", help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_TRUE(r.err.empty()) << help;
    for (const char* named :
         {"BRENVIK_ROOT", "BRENVIK_LIB", "at most 370 UTF-16", "http://", "host first", "attach", "--version",
          "exit code 1 (2 for a call"}) {
      EXPECT_NE(r.out.find(named), std::string::npos) << help << " names " << named;
    }
  }
  const HostRun one = HostIn("", "check-url --help");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out.rfind("  check-url SID URL|-", 0), 0u) << one.out;
  EXPECT_EQ(HostIn("", "help init").out.rfind("  init ", 0), 0u);
}

TEST(HostAnswers, VersionIsTheOneTheBuildSets) {
  const HostRun r = HostIn("", "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("brenvik-host ") + BRENVIK_VERSION + "\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(HostAnswers, AnUnusableStateFolderOrEventLogIsAnErrorNeverAnEmptyAnswer) {
  TempFolder folder;
  {
    // Writes 100 times 24 bytes, 2400 of plain text. The file must not be left empty: SQLite takes
    // a zero-length file for a new database, while this one lacks the header that a database file
    // starts with.
    std::FILE* f = std::fopen(folder.File("eventlog.db").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 100; ++i) std::fputs("damaged damaged damaged ", f);
    std::fclose(f);
  }
  // Three ways to spoil the state folder: the variable set to nothing, a path that is a file or
  // lies below one, and a real folder whose event log is damaged. The damaged log serves for the
  // second way too, being a file and not a folder.
  const struct {
    std::string root, command, says;
  } cases[] = {
      {"", "events", "BRENVIK_ROOT is set but empty"},
      {"", "selfcheck", "BRENVIK_ROOT is set but empty"},
      {"", "reg query HKLM", "BRENVIK_ROOT is set but empty"},
      {folder.File("eventlog.db"), "events", "set BRENVIK_ROOT to a folder"},
      {folder.File("eventlog.db") + "/below", "reg query HKLM", "set BRENVIK_ROOT to a folder"},
      {folder.path(), "events", "file is not a database"},
  };
  for (const auto& c : cases) {
    // The quotes matter: with an empty root they give the assignment BRENVIK_ROOT='', a variable
    // that is set but empty, which is the case the first rows expect to see named.
    const HostRun r = HostIn("BRENVIK_ROOT='" + c.root + "'", c.command);
    EXPECT_EQ(r.status, 1) << c.root << " " << c.command;
    EXPECT_EQ(r.out.rfind("{\"hr\":\"0x80004005\",\"error\":", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.root << " " << c.command << ": " << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// A BRENVIK_ROOT that names no installation (a mistyped one, say) gets no tree: only a
// command that writes makes the state folder.
TEST(HostAnswers, ACommandThatFailsOrOnlyReadsMakesNoStateFolder) {
  TempFolder folder;
  // Two levels are missing, top and x below it, and the checks look at the upper one, so that
  // making even the parent of the state folder is noticed.
  const std::string top = folder.File("nonexistent"), root = "BRENVIK_ROOT='" + top + "/x'";
  const std::string commands[] = {
      "status",
      std::string("check-url ") + kUser + " x.example",
      std::string("policy-info ") + kUser,
      "processes all allow",
      "devices",
      "list-show black",
      "logs urls",
      "events",
      "reg query HKLM",
      "reg query 'HKLM\\SOFTWARE\\TOLM\\OrvanexPro2' /v DB",
      "reg delete 'HKLM\\SOFTWARE\\TOLM\\Gone' /f",
      "hive unload S-1-5-21-1-2-3-4",
      "init --bogus",
  };
  // All commands share one path, so the first failure reported is the command at fault; those
  // after it find the folder already there. The exit code is not checked.
  for (const std::string& command : commands) {
    const HostRun r = HostIn(root, command);
    EXPECT_FALSE(Exists(top)) << command << " made " << top << ": " << r.out;
  }
  EXPECT_EQ(HostIn(root, "events").out, "") << "a log never written has no entries";
  // This write has to come last, as it makes the folder whose absence everything above relies on.
  EXPECT_EQ(HostIn(root, "reg add 'HKLM\\SOFTWARE\\TOLM\\Made' /v x /d y").status, 0);
  EXPECT_TRUE(Exists(top + "/x/registry.db")) << "a write makes the folder and its store";
}

// An installed database and a user of its built-in default policy, its event log off as
// after init.
class CheckUrlAnswers : public ::testing::Test {
 protected:
  // The settings are stored before init runs, so that the host is pointed at the local category
  // service from its first run. An ASSERT that fails in SetUp keeps the test body from running, so
  // no test goes on with a half-made database.
  void SetUp() override {
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_.dnsPort());
    testing_support::AwaitEachServerChoice();
    ASSERT_EQ(HostIn("", "init --db " + db_ + " --password -", "answers\\n").status, 0);
  }
  // The database's event-log switch: the library logs its failures only while it is on.
  void SwitchEventLogOn() {
    // The new value must be encrypted under the password that SetUp gave to init, or the host
    // could not read it. The key is the password's UTF-16 bytes without a terminator: 7 code
    // units, so 14 bytes.
    CFieldCipher cipher;
    const std::u16string password = u"answers";
    ASSERT_TRUE(cipher.SetKey(reinterpret_cast<const uint8_t*>(password.data()),
                              static_cast<uint32_t>(password.size() * 2)));
    char on[45];
    const int32_t one = 1;
    ASSERT_GT(cipher.EncryptInt(&one, on, sizeof on), 0);
    Exec(std::string("UPDATE USysTable1 SET Field4='") + on + "'");
  }
  // Changes the database without the host, on a connection closed again before the next host run
  // starts. A failing ASSERT in here ends only this helper, not the test that called it.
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

// What the host answers for an address on news.example, the one host the category service is
// given, under the default policy: blocked and logged. Tests compare whole lines, so the order of
// the fields is fixed here too.
const std::string kKnown =
    "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":6,\"categories\":[]}\n";

TEST_F(CheckUrlAnswers, EveryInputLineIsAnsweredInItsOrderAndASchemeIsTakenOff) {
  // Scheme, user name, port, the host's trailing dot, letter case, fragment, outer blanks and a
  // carriage return must not change the answer for news.example. A host name left uncleaned would
  // show, since the installation test gets type 5, not 6, for a host the service does not know.
  const struct {
    std::string line, answer;
  } lines[] = {
      {"news.example/a", kKnown},
      {"", InvalidArgument("the address is empty")},
      {"   ", InvalidArgument("the address is empty")},
      {"http://news.example/a", kKnown},
      {"HTTPS://user:pw@News.Example/a#top", kKnown},
      {"  https://news.example/a  ", kKnown},
      {"ftp://news.example/a", kKnown},
      {"NEWS.example:443/a", kKnown},
      {"user@news.example./a?", kKnown},
      {"\\377\\376", InvalidArgument("the address is not UTF-8")},
      {std::string(70000, 'a'), InvalidArgument("the line is longer than 65536 bytes")},
      {"news.example/a\\r", kKnown},
  };
  std::string input, expected;
  for (const auto& l : lines) {
    input += l.line + "\\n";
    expected += l.answer;
  }
  const HostRun r = HostIn("", std::string("check-url ") + kUser + " -", input);
  EXPECT_EQ(r.out, expected);
  // One failed line is enough for exit code 1, yet it does not stop the stream. The code is not 2,
  // because the call itself made sense and only some of its lines did not.
  EXPECT_EQ(r.status, 1) << "some line failed";
  EXPECT_NE(r.err.find("brenvik-host check-url: the address is empty"), std::string::npos) << r.err;

  const HostRun one = HostIn("", std::string("check-url ") + kUser + " https://news.example/a");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, kKnown) << "an argument takes the same forms";
}

// A stream read in blocks: lines that cross the blocks, long lines whose end comes blocks
// later, and a last line without a break are each answered once, in their order.
TEST_F(CheckUrlAnswers, AStreamOfManyBlocksAnswersEachLineOnceInItsOrder) {
  // The lines go through a file because the other helpers paste the input into the command line,
  // and Linux limits a single argument to 128 KiB, less than one of the long lines here.
  const std::string file = folder_.File("lines.txt");
  std::ofstream in(file, std::ios::binary);
  std::string expected;
  // The kind of line depends on i, and the first match wins: 21 gives a bare break, as a multiple
  // of 7, though 3 divides it too; 3 gives an address ending in a carriage return and line feed, 4
  // one ending in a line feed. That makes 2 long lines, 2858 empty ones and 17140 addresses, and
  // with the one after the loop 20001 answers.
  for (int i = 0; i < 20000; ++i) {
    // 200000 bytes are more than three times the limit of 65536, so the rest of such a line has to
    // be skipped up to its break and not answered as lines of its own.
    if (i == 5000 || i == 12345) {
      in << std::string(200000, 'l') << '\n';
      expected += InvalidArgument("the line is longer than 65536 bytes");
    } else if (i % 7 == 0) {
      in << "\r\n";
      expected += InvalidArgument("the address is empty");
    } else {
      in << "news.example/" << i << (i % 3 == 0 ? "\r\n" : "\n");
      expected += kKnown;
    }
  }
  in << "news.example/last";
  expected += kKnown;
  in.close();
  const HostRun r = RunShell(std::string(BRENVIK_HOST) + " check-url " + kUser + " - < " + file + " 2>/dev/null");
  EXPECT_EQ(r.status, 1);
  // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print both texts, over a megabyte
  // each, when they differ.
  EXPECT_TRUE(r.out == expected) << "the answers differ from the " << expected.size() << " bytes expected, " << r.out.size()
                                 << " bytes answered";
}

// A caller that writes one address and waits for its answer before the next gets it: answers
// are held back only while further questions are waiting.
TEST_F(CheckUrlAnswers, AnInteractiveCallerGetsEachAnswerBeforeItAsksAgain) {
  HostSession host({"check-url", kUser, "-"});
  for (const char* address : {"news.example/a", "", "news.example/b"}) {
    host.Write(address);
    // ReadLine takes the break off, so it is put back to match the expected line. When the host
    // holds its answer back, ReadLine gives an empty string after its time limit, and the
    // comparison fails.
    const std::string answer = host.ReadLine() + "\n";
    EXPECT_EQ(answer, *address != 0 ? kKnown : InvalidArgument("the address is empty")) << address;
  }
  EXPECT_EQ(host.Finish(), 1) << "the empty line failed";
}

TEST_F(CheckUrlAnswers, AFailureCarriesTheLibrarysAccountWhetherOrNotItLogs) {
  // Emptying this table leaves the user without even the default policy, so the check fails inside
  // the library and not over its arguments.
  Exec("DELETE FROM USysTable9");
  const std::string noPolicy =
      "{\"hr\":\"0x80040e19\",\"error\":\"CheckURL failed: no policy applies to the user; put the user in a group that "
      "has a policy, or give the database a default policy\",\"reason\":\"no policy applies to the user\"}\n";
  const HostRun unlogged = HostIn("", "check-url S-1-5-21-1-1-1-1 x.example/page");
  EXPECT_EQ(unlogged.status, 1);
  EXPECT_EQ(unlogged.out, noPolicy) << "the event log is off";
  SwitchEventLogOn();
  const HostRun logged = HostIn("", "check-url S-1-5-21-1-1-1-1 x.example/page");
  EXPECT_EQ(logged.out, noPolicy) << "the same answer while the event log is on";
  EXPECT_NE(logged.err.find("no policy applies to the user"), std::string::npos) << logged.err;

  // Each line is answered with the account of its own failure, whatever the lines before it did.
  const HostRun lines = HostIn("", "check-url S-1-5-21-1-1-1-1 -", "x.example\\n\\nx.example\\n");
  EXPECT_EQ(lines.out, noPolicy + InvalidArgument("the address is empty") + noPolicy);
}

// What the issue of an installation looks like to a caller, with the event log off: each
// answer names the cause and the next step, and gives the library's own account.
TEST_F(CheckUrlAnswers, EveryFailureNamesItsCauseAndWhatToDo) {
  const std::string check = std::string("check-url ") + kUser + " news.example/a";
  // The member what only labels test messages. error is the whole error text and is looked for
  // both in the JSON and in the plain message, so it must read the same in both. reason is
  // searched in the JSON alone and is therefore written with JSON's escapes; left empty, it is not
  // checked.
  struct Case {
    const char* what;
    std::string command, error, reason;
  };
  const auto expect = [](const Case& c, const HostRun& r) {
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find("\"error\":\"" + c.error + "\""), std::string::npos) << c.what << ": " << r.out;
    if (!c.reason.empty()) {
      // The search for the reason starts at its field, so that the same words inside error do not
      // count. If the field is missing, the start is npos and the second search finds nothing
      // either.
      const size_t reason = r.out.find(",\"reason\":\"");
      EXPECT_NE(reason, std::string::npos) << c.what << ": " << r.out;
      EXPECT_NE(r.out.find(c.reason, reason), std::string::npos) << c.what << ": " << r.out;
    }
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
  };
  {
    TempFolder elsewhere;
    const std::string fresh = "BRENVIK_ROOT='" + elsewhere.path() + "'";
    for (const Case& c : {Case{"before init", check,
                               "creating the Filter object failed: no policy database is set up (the product key names "
                               "none); run brenvik-host init",
                               "no database file is configured"},
                          Case{"before init", "status",
                               "the login failed: no policy database is set up (the product key names none); run "
                               "brenvik-host init",
                               ""}}) {
      expect(c, HostIn(fresh, c.command));
    }
  }
  // Renamed and not deleted, as the later steps need the good database again; the registry goes on
  // naming the old path.
  ASSERT_EQ(std::rename(db_.c_str(), folder_.File("moved.db").c_str()), 0);
  expect(Case{"no file", check,
              "creating the Filter object failed: no policy database at " + db_ + "; run brenvik-host init",
              "unable to open database file: " + db_},
         HostIn("", check));
  {
    std::ofstream damaged(db_, std::ios::binary);
    damaged << std::string(8192, 'x');
  }
  const std::string restore = "; restore the file from a copy, or set up a new database with brenvik-host init --db PATH";
  for (const std::string& command : {check, std::string("status")}) {
    const std::string what = command == check ? "creating the Filter object" : "the login";
    expect(Case{"damaged", command,
                what + " failed: the policy database cannot be used: SQLite says file is not a database: " + db_ +
                    restore,
                "file is not a database: " + db_},
           HostIn("", command));
  }
  ASSERT_EQ(std::rename(folder_.File("moved.db").c_str(), db_.c_str()), 0);
  // Takes the stored settings out of the registry while the database file stays whole, the state
  // that attach can mend with the password.
  ASSERT_EQ(HostIn("", "reg delete 'HKLM\\SOFTWARE\\TOLM\\OrvanexPro2' /v \"TRV Administrator\" /f").status, 0);
  expect(Case{"settings lost", check,
              "creating the Filter object failed: the stored settings of the database " + db_ +
                  " are missing; run brenvik-host attach with the database's password",
              ""},
         HostIn("", check));
  ASSERT_EQ(HostIn("", "attach --db " + db_ + " --password -", "answers\\n").status, 0);
  EXPECT_EQ(HostIn("", check).out, kKnown) << "attach mended it";

  // The temporary stream is destroyed at the end of the statement, which writes the file out
  // before the import reads it.
  std::ofstream(folder_.File("bad.xml"))
      << "<policies default=\"x\"><policy id=\"{11111111-2222-3333-4444-555555555555}\" known=\"1\" "
         "unknown=\"1\"><processes><process access=\"sometimes\">a.exe</process></processes></policy></policies>";
  expect(Case{"a failed import", "policy import " + folder_.File("bad.xml"),
              "importing the file failed: The parameter is incorrect; nothing of the document was stored: mend it and "
              "import it again",
              "the policy {11111111-2222-3333-4444-555555555555} (policy 1 of the document): processes/process 1 has "
              "the access \\\"sometimes\\\", which is none of allow, allblock, networkblock"},
         HostIn("", "policy import " + folder_.File("bad.xml")));
  const HostRun again = HostIn("", "init --db " + db_ + " --password -", "answers\\n");
  expect(Case{"init again", "init",
              "the database initialisation failed: Unspecified error; " + db_ +
                  " was a database before: if it holds an installation, run brenvik-host attach with its password, "
                  "else give init another --db PATH",
              "БД не пуста! Возможно, система уже установлена"},
         again);
}

}  // namespace
