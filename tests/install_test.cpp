// The installer's steps through brenvik-host: a new database set up by the loaded library,
// then addresses checked for a user of its built-in default policy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/database_settings.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CategoryService;
using testing_support::Host;
using testing_support::HostIn;
using testing_support::HostRun;
using testing_support::SetSetting;
using testing_support::TempFolder;

constexpr const char* kUser = "S-1-5-21-10-20-30-1001";
constexpr const char* kGuiModuleId = "6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";
constexpr const char* kAccepted = "{\"hr\":\"0x00000000\",\"accepted\":true}\n";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(Install, InitThenCheckUrlGoesThroughTheBuiltInDefaultPolicy) {
  CategoryService service({"news.example=10"});
  SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
  SetSetting(settings::kCategoryDnsPort, service.dnsPort());
  testing_support::AwaitEachServerChoice();
  TempFolder folder;
  const std::string db = folder.File("new.db");

  const HostRun init = Host("init --db " + db + " --password - --locality 1 --server gmb.example --port 81", "secret\\n");
  EXPECT_EQ(init.status, 0) << init.out;
  EXPECT_EQ(init.out, "{\"hr\":\"0x00000000\",\"database\":\"" + db + "\",\"created\":true}\n");
  EXPECT_EQ(ReadProductRegString(u"DB").ToUtf8(), db);
  // Listed in mixed case and checked in lower case below, so the entry has to match regardless of
  // case.
  ASSERT_EQ(Host("list-add black Blocked.Example").status, 0);

  // Three addresses, three ways to be blocked: one on the host the service knows gives type 6, one
  // on the black list -1, one the service does not know 5.
  const HostRun checks =
      Host("check-url " + std::string(kUser) + " -", "news.example/a\\nblocked.example/b\\nnowhere.example\\n");
  EXPECT_EQ(checks.status, 0);
  // "Block access" blocks and logs everything; the black list names its entry.
  EXPECT_EQ(checks.out,
            "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":6,\"categories\":[]}\n"
            "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":-1,\"categories\":[-1]}\n"
            "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":5,\"categories\":[]}\n");

  const HostRun again = Host("init --db " + db + " --password -", "secret\\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("БД не пуста! Возможно, система уже установлена"), std::string::npos) << again.out;
}

TEST(Install, ARandomPasswordIsNeverShownAndTheDatabaseWorks) {
  const HostRun init = Host("init");
  EXPECT_EQ(init.status, 0) << init.out;
  const std::string db = ReadProductRegString(u"DB").ToUtf8();
  EXPECT_EQ(init.out, "{\"hr\":\"0x00000000\",\"database\":\"" + db + "\",\"created\":true}\n")
      << "nothing but the answer";
  EXPECT_TRUE(Exists(db)) << "made in the state folder";
  const HostRun login = Host(std::string("login ") + kUser, "6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12\\n");
  EXPECT_EQ(login.out, "{\"hr\":\"0x00000000\",\"accepted\":true}\n") << "the keys in the registry read the rows";
}

TEST(Install, BadOptionsAreRefusedBeforeAnythingIsWritten) {
  TempFolder folder;
  const std::string db = folder.File("new.db");
  // The --db row gives the option a second time and without a value, after the good one that the
  // loop puts first. The row with --password - fails because no input is piped in.
  const std::string refused[] = {"--password secret", "--locality 3", "--port 70000", "--password-file /nonexistent",
                                 "--password -", "--db"};
  for (const std::string& options : refused) {
    const HostRun r = Host("init --db " + db + " " + options);
    EXPECT_EQ(r.status, 2) << options;
    // Host joins both outputs, and the message for people has to come first in them, ahead of the
    // JSON line.
    EXPECT_EQ(r.out.rfind("brenvik-host init: ", 0), 0u) << options << ": " << r.out;
    EXPECT_FALSE(Exists(db)) << options;
  }
  EXPECT_TRUE(ReadProductRegString(u"DB").IsEmpty());
}

TEST(Install, AZeroLengthDatabaseFileIsMadeFromTheSchema) {
  TempFolder folder;
  const std::string db = folder.File("empty.db");
  // O_CREAT without a write leaves a file of no bytes, which init must take as new and not as a
  // database already in use.
  close(open(db.c_str(), O_WRONLY | O_CREAT, 0600));
  const HostRun init = Host("init --db " + db);
  EXPECT_EQ(init.out, "{\"hr\":\"0x00000000\",\"database\":\"" + db + "\",\"created\":true}\n");
  EXPECT_EQ(Host(std::string("login ") + kUser, std::string(kGuiModuleId) + "\\n").out, kAccepted);
}

// BRENVIK_ROOT must be set for the test process, as a string cannot be built from the null pointer
// that getenv gives otherwise.
std::string StateFolder() { return std::getenv("BRENVIK_ROOT"); }

TEST(Install, ALostRegistryIsRecoveredByAttachWithTheKnownPassword) {
  TempFolder folder;
  const std::string db = folder.File("kept.db"), password = folder.File("password");
  std::ofstream(password) << "the known password\n";
  ASSERT_EQ(Host("init --db " + db + " --password-file " + password).status, 0);
  ASSERT_EQ(Host("list-add black blocked.example").status, 0);
  const HostRun before = Host(std::string("check-url ") + kUser + " blocked.example/b");

  // SQLite keeps recent changes in the -wal file, with -shm as its index, so all three have to go
  // for the registry to be really lost. The result of unlink is ignored, as the two side files
  // need not exist.
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    unlink((StateFolder() + "/" + file).c_str());
  }
  EXPECT_NE(Host(std::string("login ") + kUser, std::string(kGuiModuleId) + "\\n").out, kAccepted);

  // The wrong password must be tried before the right one: the two queries after it can show that
  // nothing was written only while the registry still lacks those values.
  const HostRun wrong = HostIn("", "attach --db " + db + " --password -", "another password\\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "{\"hr\":\"0x80070005\",\"error\":\"the password does not open the settings row of " + db +
                           "\"}\n");
  EXPECT_EQ(Host("reg query 'HKLM\\SOFTWARE\\TOLM\\OrvanexPro2' /v Settings").status, 1)
      << "a wrong password writes nothing";
  EXPECT_EQ(Host("reg query 'HKLM\\SOFTWARE\\TOLM\\OrvanexPro2' /v DB").status, 1);

  const HostRun attached = HostIn("", "attach --db " + db + " --password-file " + password);
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_EQ(attached.out, "{\"hr\":\"0x00000000\",\"database\":\"" + db + "\"}\n");
  EXPECT_EQ(Host(std::string("login ") + kUser, std::string(kGuiModuleId) + "\\n").out, kAccepted);
  EXPECT_EQ(Host(std::string("check-url ") + kUser + " blocked.example/b").out, before.out)
      << "the rows read as before";
  const HostRun material = Host("reg query 'HKLM\\SOFTWARE\\TOLM\\OrvanexPro2' /v 'TRV Administrator' /reg:32");
  EXPECT_NE(material.out.find("\"type\":\"REG_BINARY\""), std::string::npos) << "both views, as Init stores them";
}

// Killing init at a chosen point: the preloaded shim counts the calls of the host that change
// a file (a write, a truncation, a rename, an unlink, a file or folder made) and kills it right
// before the one chosen. Each shard takes every kKillShards-th point, so that together they
// cover every point and run side by side.
constexpr int kKillShards = 8;

// AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as a
// preloaded shim is, hence the option. The shell expansion keeps options already set: a=1 becomes
// a=1:verify_asan_link_order=0, and with none set no colon is put in front.
std::string Preloaded() {
  return std::string("LD_PRELOAD='") + BRENVIK_KILL_SHIM +
         "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
}

// Gives -1 when the file, the table or the query fails, which matches no expected count. Opening
// read-only keeps a missing database from being made by the check itself.
int64_t Rows(const std::string& db, const std::string& table) {
  sqlite3* handle = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return n;
}

// A whole installation, each built-in row once, that a module logs in to.
void ExpectFinishedInstallation(const std::string& root, const std::string& context) {
  const std::string db = root + "/policy.db";
  const struct {
    const char* table;
    int64_t rows;
  } tables[] = {{"USysTable14", 1}, {"USysTable1", 1}, {"USysTable5", 4},   {"USysTable4", 1},
                {"USysTable9", 1},  {"USysTable22", 13}, {"USysTable19", 5}, {"USysTable20", 27}};
  // Exact counts catch both a row that the killed run left out and one that the second init put in
  // twice.
  for (const auto& t : tables) EXPECT_EQ(Rows(db, t.table), t.rows) << context << ": " << t.table;
  const HostRun login =
      HostIn("BRENVIK_ROOT='" + root + "'", std::string("login ") + kUser, std::string(kGuiModuleId) + "\\n");
  EXPECT_EQ(login.out, kAccepted) << context << ": " << login.err;
}

// Each run in a state folder of its own whose category server is the local stand-in, so that
// choosing a server never waits for a name lookup.
class InitKilled : public ::testing::TestWithParam<int> {
 protected:
  std::string NewStateFolder(const TempFolder& folder) {
    const std::string root = folder.File("state"), saved = StateFolder();
    // SetSetting writes to the registry of the state folder that BRENVIK_ROOT names, so the
    // variable is switched for the two calls and then put back. The folder passed in must outlive
    // the use of the returned root, which lies inside it.
    setenv("BRENVIK_ROOT", root.c_str(), 1);
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_.dnsPort());
    setenv("BRENVIK_ROOT", saved.c_str(), 1);
    return root;
  }

  CategoryService service_{{"news.example=10"}};
};

TEST_P(InitKilled, AtAnyChangeOfAFileTheNextInitFinishesTheInstallation) {
  TempFolder counting;
  const std::string countFile = counting.File("count");
  // A first run without a kill counts the changes init makes, which gives the loop its end.
  ASSERT_EQ(HostIn("BRENVIK_ROOT='" + NewStateFolder(counting) + "' " + Preloaded() + " KILL_SHIM_COUNT='" + countFile +
                       "'",
                   "init")
                .status,
            0);
  // Starts at 0, so a count file that is missing or empty fails the next check.
  int64_t points = 0;
  std::ifstream(countFile) >> points;
  ASSERT_GT(points, 100) << "the shim sees the host's writes";

  // With 8 shards, parameter 0 takes points 1, 9, 17 and parameter 7 takes 8, 16, 24, so no point
  // is left out or taken twice.
  for (int64_t k = 1 + GetParam(); k <= points; k += kKillShards) {
    TempFolder folder;
    const std::string root = NewStateFolder(folder);
    const std::string at = "killed before change " + std::to_string(k) + " of " + std::to_string(points);
    // A random password each time: nothing but the registry can read what a killed run wrote.
    const HostRun killed =
        HostIn("BRENVIK_ROOT='" + root + "' " + Preloaded() + " KILL_SHIM_AT=" + std::to_string(k), "init");
    // 137, that is 128 + 9, is how the shell reports SIGKILL. 0 is allowed too, for a run that
    // ends without reaching change k, as two runs need not make the same number of changes.
    ASSERT_TRUE(killed.status == 128 + SIGKILL || killed.status == 0) << at << ": " << killed.out << killed.err;
    const HostRun again = HostIn("BRENVIK_ROOT='" + root + "'", "init");
    if (again.status != 0) {
      // Only an installation that was finished before the kill is refused.
      EXPECT_NE(again.out.find("БД не пуста! Возможно, система уже установлена"), std::string::npos)
          << at << ": " << again.out;
    }
    ExpectFinishedInstallation(root, at);
    // EXPECT failures do not stop the loop, so it ends here after the first bad point instead of
    // running the host again for the rest.
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEighthPoint, InitKilled, ::testing::Range(0, kKillShards));

}  // namespace
