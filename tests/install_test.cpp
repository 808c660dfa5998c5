// The installer's steps through brenvik-host: a new database set up by the loaded library,
// then addresses checked for a user of its built-in default policy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/database_settings.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CategoryService;
using testing_support::Host;
using testing_support::HostRun;
using testing_support::SetSetting;
using testing_support::TempFolder;

constexpr const char* kUser = "S-1-5-21-10-20-30-1001";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(Install, InitThenCheckUrlGoesThroughTheBuiltInDefaultPolicy) {
  CategoryService service({"news.example=10"});
  SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
  SetSetting(settings::kCategoryDnsPort, service.dnsPort());
  TempFolder folder;
  const std::string db = folder.File("new.db");

  const HostRun init = Host("init --db " + db + " --password - --locality 1 --server gmb.example --port 81", "secret\\n");
  EXPECT_EQ(init.status, 0) << init.out;
  EXPECT_EQ(init.out, "{\"hr\":\"0x00000000\",\"database\":\"" + db + "\",\"created\":true}\n");
  EXPECT_EQ(ReadProductRegString(u"DB").ToUtf8(), db);
  ASSERT_EQ(Host("list-add black Blocked.Example").status, 0);

  const HostRun checks =
      Host("check-url " + std::string(kUser) + " -", "news.example/a\\nblocked.example/b\\nnowhere.example\\n");
  EXPECT_EQ(checks.status, 0);
  // "Block access" blocks and logs everything; the black list names its entry.
  EXPECT_EQ(checks.out,
            "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":6,\"categories\":[]}\n"
            "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":-1,\"categories\":[-1]}\n"
            "{\"hr\":\"0x00000000\",\"allow\":false,\"log\":true,\"processed\":true,\"type\":5,\"categories\":[]}\n");

  const HostRun again = Host("init --db " + db + " --password -", "secret\\n");
  EXPECT_EQ(again.status, 2);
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
  const std::string refused[] = {"--password secret", "--locality 3", "--port 70000", "--password-file /nonexistent",
                                 "--password -", "--db"};
  for (const std::string& options : refused) {
    const HostRun r = Host("init --db " + db + " " + options);
    EXPECT_EQ(r.status, 2) << options;
    EXPECT_EQ(r.out.rfind("brenvik-host init: ", 0), 0u) << options << ": " << r.out;
    EXPECT_FALSE(Exists(db)) << options;
  }
  EXPECT_TRUE(ReadProductRegString(u"DB").IsEmpty());
}

}  // namespace
