// Pausing and resuming filtering by hand: brenvik-host status through the loaded library, the
// status the filter service reads from the Logs object, and what the URL check answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "interfaces/logs_interfaces.h"
#include "platform/text.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"
#include "testing/required.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CategoryService;
using testing_support::CreateFromModule;
using testing_support::RunShell;
using testing_support::SetSetting;
using testing_support::TestDatabase;

// Held as UTF-16 for the database and the interfaces. CheckUrl converts it to UTF-8 for the
// command line.
constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";

// A policy that blocks one listed host and allows another; a new database's status, Stop;
// filter times over the whole week.
class FilterStatusByHand : public ::testing::Test {
 protected:
  // The settings row stores the id of the server row, so the server is added first. The category
  // service must be running before its port can be written to the settings.
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    const int64_t allowLog = db_.AddAction(true, true), blockLog = db_.AddAction(false, true);
    const int64_t policy = db_.AddPolicy(allowLog, blockLog, allowLog);
    db_.SetDefaultPolicy(policy);
    db_.AddUser(kUser, db_.AddGroup(policy));
    // In a list row -1 blocks and 0 allows. Both hosts are decided by the lists, so their answers
    // do not depend on the category service.
    db_.AddListRow(u"blocked.example", -1, policy);
    db_.AddListRow(u"allowed.example", 0, policy);
    // With every day covered from second 0 to 86400, filtering set to Active has no end to count
    // down to, which is why the test expects 0 minutes.
    for (int day = 0; day < 7; ++day) {
      db_.Exec("INSERT INTO USysTable25(Field2,Field3,Field4) VALUES(" + db_.EncInt(day) + "," + db_.EncInt(0) + "," +
               db_.EncInt(86400) + ")");
    }
    service_ = std::make_unique<CategoryService>(std::vector<std::string>{"news.example=10"});
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service_->dnsPort());
    testing_support::AwaitEachServerChoice();
  }
  // Returns standard output alone and drops the exit status. Tests that need the status call
  // RunShell themselves.
  static std::string Host(const std::string& arguments) {
    return RunShell(std::string(BRENVIK_HOST) + " " + arguments + " 2>/dev/null").out;
  }
  std::string CheckUrl(const std::string& url) { return Host("check-url " + text::ToUtf8Lossy(kUser) + " " + url); }
  // What the filter service reads: the Logs object's answer.
  std::pair<StatusFilter, double> ServiceStatus() {
    // The object is created in the test's own process, while Host changes the status from a child
    // process. Agreement between them shows that the status is kept outside either process.
    IFilter* filter = nullptr;
    EXPECT_EQ(CreateFromModule(CLSID_Logs, IID_IFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // A failed EXPECT_EQ does not leave the function, so the pointer is checked here before its
    // first use.
    testing_support::Required(filter, "the Logs object");
    // Starts from values no test expects, so a call that succeeds without filling its outputs is
    // noticed.
    std::pair<StatusFilter, double> status{Disable, -99.0};
    EXPECT_EQ(filter->GetStatusFilter(&status.first, &status.second), S_OK);
    filter->Release();
    return status;
  }

  TestDatabase db_;
  std::unique_ptr<CategoryService> service_;
};

TEST_F(FilterStatusByHand, StopAndActiveAreSetByHandAndTheCheckAnswersAsItsPolicySays) {
  // These answers are taken before any status is set and serve as the expected text later. A check
  // that changed in any member after Stop or Active would differ from them.
  const std::string blocked = CheckUrl("blocked.example/page"), allowed = CheckUrl("allowed.example/page");
  EXPECT_NE(blocked.find("\"allow\":false"), std::string::npos) << blocked;
  EXPECT_NE(allowed.find("\"allow\":true"), std::string::npos) << allowed;

  EXPECT_EQ(Host("status set Stop -1"), "{\"hr\":\"0x00000000\",\"status\":\"Stop\",\"code\":2,\"minutes\":-1}\n");
  EXPECT_EQ(ServiceStatus(), (std::pair<StatusFilter, double>{Stop, -1.0}));
  // The check itself never reads the status: the filter service asks for it and lets
  // everything through while filtering is stopped.
  EXPECT_EQ(CheckUrl("blocked.example/page"), blocked);
  EXPECT_EQ(CheckUrl("allowed.example/page"), allowed);

  // The name is accepted in lower case, but the answer spells it Active.
  EXPECT_EQ(Host("status set active 0"), "{\"hr\":\"0x00000000\",\"status\":\"Active\",\"code\":1,\"minutes\":0}\n")
      << "filter times over the whole week: Active without end";
  EXPECT_EQ(ServiceStatus(), (std::pair<StatusFilter, double>{Active, 0.0}));
  EXPECT_EQ(Host("status"), "{\"hr\":\"0x00000000\",\"status\":\"Active\",\"code\":1,\"minutes\":0}\n");
  EXPECT_EQ(CheckUrl("blocked.example/page"), blocked);
}

TEST_F(FilterStatusByHand, APauseCountsDownAndBadRequestsChangeNothing) {
  // The code 3 may stand in place of the name Pause.
  EXPECT_EQ(Host("status set 3 30"), "{\"hr\":\"0x00000000\",\"status\":\"Pause\",\"code\":3,\"minutes\":30}\n");
  // Only the status is compared, because the remaining minutes have already begun to fall from 30.
  EXPECT_EQ(ServiceStatus().first, Pause);
  // An unknown name, minutes that are no number, nan, which many parsers would accept as a number,
  // an unknown code, missing minutes, and an id combined with a stray word.
  for (const char* bad : {"status set Paused 30", "status set Pause soon", "status set Pause nan", "status set 4 0",
                          "status set Pause", "status --id x get"}) {
    const testing_support::HostRun run = RunShell(std::string(BRENVIK_HOST) + " " + bad + " 2>/dev/null");
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_NE(run.out.find("\"hr\":\"0x80070057\""), std::string::npos) << bad << ": " << run.out;
  }
  // The pause set before the loop must survive all of the refused requests.
  EXPECT_EQ(ServiceStatus().first, Pause);
  // The id is well formed and arrives on standard input, so this is not an argument error: the
  // answer is access denied, 0x80070005, with exit status 1 instead of 2.
  const testing_support::HostRun refused =
      RunShell("echo 11111111-2222-3333-4444-555555555555 | " + std::string(BRENVIK_HOST) + " status --id - 2>/dev/null");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("\"hr\":\"0x80070005\""), std::string::npos) << refused.out;
}

}  // namespace
