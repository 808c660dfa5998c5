// The administration services through the loaded library and brenvik-host: the tray's texts,
// the server switch, the probes of the category service and the upkeep of the URL cache.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/database_fixture.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CategoryService;
using testing_support::RunShell;
using testing_support::SetSetting;
using testing_support::TestDatabase;

constexpr const char* kUser = "S-1-5-21-10-20-30-1001";

// Each test runs the host as a process of its own, so what a test prepares must reach it through
// the database and the settings, not through memory. The service has to run before its port can be
// written to the settings, and the wait comes after both are set.
class ServicesByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec("INSERT INTO USysTable14(Field1,Field2,Field3,Field4) VALUES(4,'first.test',81,1),(2,'second.test',82,2)");
    // Language 2 and server 4, so first.test on port 81 is the server in use when a test begins.
    db_.AddSettingsRow(2, 4);
    const int64_t allow = db_.AddAction(true, true);
    const int64_t policy = db_.AddPolicy(allow, allow, allow);
    db_.SetDefaultPolicy(policy);
    db_.AddUser(CString::FromUtf8(kUser), db_.AddGroup(policy), u"alice");
    // Two visits, with 1 and 0 in Field7, of 1000 and 24 bytes: the tray test expects one
    // unblocked, one blocked and 1000 + 24 = 1024 bytes of traffic.
    db_.Exec("INSERT INTO USysTable12 (Field2,Field7,Field8) VALUES('alice',1,1000),('alice',0,24)");
    service_ = std::make_unique<CategoryService>(std::vector<std::string>{"news.example=10"});
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_->dnsPort());
    testing_support::AwaitEachServerChoice();
  }
  // Standard error is dropped so that the output can be compared whole; the exit status is stored
  // only when the caller asks for it.
  static std::string Host(const std::string& arguments, int* status = nullptr) {
    const testing_support::HostRun run = RunShell(std::string(BRENVIK_HOST) + " " + arguments + " 2>/dev/null");
    if (status != nullptr) *status = run.status;
    return run.out;
  }

  TestDatabase db_;
  std::unique_ptr<CategoryService> service_;
};

TEST_F(ServicesByHand, TheTrayTextsOfAUserAndOfAStranger) {
  // The bytes \xD0\x92 are one UTF-8 letter that is not the Latin B, so the text must not be
  // retyped as plain Blocked.
  EXPECT_EQ(Host(std::string("tray ") + kUser),
            "{\"hr\":\"0x00000000\",\"policy\":\"Policy: \\nAction for categories: \\nAction for unknown addresses: "
            "\\nAccess to cookies: No\\n\\n\",\"statistics\":\"Unblocked: 1\\n\xD0\x92locked: 1\\nTraffic: 1024\","
            "\"statisticsFull\":\"Amount of the unblocked addresses: 1\\nAmount of the blocked addresses: 1\\n"
            "Traffic (in byte): 1024\\nAmount term: 0\",\"admin\":false}\n");
  // This SID has no user row, so the policy text falls back to the default policy, and the full
  // statistics are null rather than an empty text.
  const std::string root = Host("tray S-1-5-18");
  EXPECT_NE(root.find("\"policy\":\"User is not fixed policy \\nActs policy by default\\n\\n"), std::string::npos)
      << root;
  EXPECT_NE(root.find("\"statistics\":\"Data for current user are not found\",\"statisticsFull\":null,\"admin\":true"),
            std::string::npos)
      << root;
}

TEST_F(ServicesByHand, TheServerSwitchGoesRoundTheList) {
  // From server 4 the switch goes to server 2 on port 82. The second call is a new process and
  // still moves on from there to port 81, so the first choice was stored.
  EXPECT_EQ(Host("next-server"), "{\"hr\":\"0x00000000\",\"address\":\"second.test\",\"port\":82}\n");
  EXPECT_EQ(Host("next-server"), "{\"hr\":\"0x00000000\",\"address\":\"first.test\",\"port\":81}\n");
}

TEST_F(ServicesByHand, TheProbesAnswerAndAServerThatDoesNotIsAFailure) {
  int status = -1;
  EXPECT_EQ(Host("probe dns", &status), "{\"hr\":\"0x00000000\",\"server\":\"dns\",\"reachable\":true}\n");
  EXPECT_EQ(status, 0);
  SetSetting(settings::kWebServiceHost, u"127.0.0.1");
  SetSetting(settings::kWebServicePort, service_->httpPort());
  EXPECT_EQ(Host("probe web", &status), "{\"hr\":\"0x00000000\",\"server\":\"web\",\"reachable\":true}\n");
  // With the service gone the same port no longer answers, and the command ends with status 1.
  service_.reset();
  EXPECT_EQ(Host("probe web", &status), "{\"hr\":\"0x80004004\",\"error\":\"the web service does not answer\"}\n");
  EXPECT_EQ(status, 1);
  EXPECT_NE(Host("probe ftp", &status).find("\"hr\":\"0x80070057\""), std::string::npos);
}

// A category server answering the probe with 127.0.0.127 was judged unreachable unless the
// expected answer was set: the default expected another address.
TEST_F(ServicesByHand, AServerAnsweringTheProbeWith127_0_0_127IsTakenWithNothingSet) {
  // The new service starts before the assignment destroys the old one, so its port has to be
  // written to the settings again.
  service_ = std::make_unique<CategoryService>(
      std::vector<std::string>{"news.example=10", "--probe-address", "127.0.0.127"});
  SetSetting(settings::kCategoryDnsPort, service_->dnsPort());
  EXPECT_EQ(Host("probe dns"), "{\"hr\":\"0x00000000\",\"server\":\"dns\",\"reachable\":true}\n");
  // The filter's own choice of server takes it too, and learns the host from it; the check
  // waits for the choice (the fixture's wait).
  const std::string answer = Host(std::string("check-url ") + kUser + " news.example/today");
  EXPECT_NE(answer.find("\"type\":6"), std::string::npos) << answer;
}

TEST_F(ServicesByHand, TheCacheIsRefreshedFromTheServiceAndCleared) {
  db_.AddCategory(10);
  // Cached as type 5; the refresh asks the service, which knows the host under category 10, and
  // the entry becomes type 6 while this row stays in USysTable16.
  const int64_t row = db_.AddCacheRow(u"news.example", 5);
  EXPECT_EQ(Host("cache refresh 0 5"), "{\"hr\":\"0x00000000\",\"done\":\"refreshed\",\"types\":\"5\"}\n");
  EXPECT_EQ(db_.Count("USysTable16 WHERE Field1=" + std::to_string(row)), 1);
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field4=" + db_.EncInt(6)), 1);
  EXPECT_EQ(Host("cache clear 2000-01-01 6"), "{\"hr\":\"0x00000000\",\"done\":\"cleared\",\"types\":\"6\"}\n");
  EXPECT_EQ(db_.Count("USysTable15"), 1) << "written today, not before the limit";
  // Zero in the date's place does not spare today's row, and 11 is reported as all types, so both
  // cache tables end empty.
  EXPECT_EQ(Host("cache clear 0 11"), "{\"hr\":\"0x00000000\",\"done\":\"cleared\",\"types\":\"all\"}\n");
  EXPECT_EQ(db_.Count("USysTable15"), 0);
  EXPECT_EQ(db_.Count("USysTable16"), 0);
}

TEST_F(ServicesByHand, ACatalogueMakesTheCategorisedAnswersReportTheirCodes) {
  const std::string check = std::string("check-url ") + kUser + " news.example/today";
  // No category row exists yet, so the service's code 10 is left out of the list although the type
  // is already 6.
  EXPECT_NE(Host(check).find("\"type\":6,\"categories\":[]"), std::string::npos);
  EXPECT_EQ(Host("categories put 10=News 66=Gambling"), "{\"hr\":\"0x00000000\",\"categories\":2}\n");
  // The host cached before the catalogue knew its code is asked again.
  const std::string answer = Host(check);
  EXPECT_NE(answer.find("\"type\":6,\"categories\":[10]"), std::string::npos) << answer;
  int status = -1;
  EXPECT_NE(Host("categories put 10", &status).find("\"hr\":\"0x80070057\""), std::string::npos);
  EXPECT_EQ(status, 2);
}

}  // namespace
