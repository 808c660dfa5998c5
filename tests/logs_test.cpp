// The Logs object through the loaded library, and what brenvik-host reads back through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/logs_interfaces.h"
#include "platform/registry.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"
#include "testing/local_date.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CreateFromModule;
using testing_support::Host;
using testing_support::Module;
using testing_support::TestDatabase;

using testing_support::LocalDate;

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

TEST(LoadedLogs, IsRegisteredFreeThreadedUnderItsProgIds) {
  ASSERT_EQ(Module().RegisterServer(), S_OK);
  const std::u16string clsid = GuidToRegistryString(CLSID_Logs);
  CRegKey key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid + u"\\InprocServer32").c_str(), KEY_READ), ERROR_SUCCESS);
  char16_t model[32] = {};
  DWORD size = sizeof model - 2;
  ASSERT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(model), u"Both");
  CRegKey progId;
  EXPECT_EQ(progId.Open(HKEY_CLASSES_ROOT, u"trvservice.logs.1\\CLSID", KEY_READ), ERROR_SUCCESS);
  CRegKey current;
  EXPECT_EQ(current.Open(HKEY_CLASSES_ROOT, u"trvservice.logs\\CurVer", KEY_READ), ERROR_SUCCESS);
}

class LogsThroughTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.AddSettingsRow(2);
    ASSERT_EQ(CreateFromModule(CLSID_Logs, IID_ILogs2, reinterpret_cast<void**>(&logs_)), S_OK);
    ASSERT_EQ(logs_->QueryInterface(IID_ILogTraffic, reinterpret_cast<void**>(&traffic_)), S_OK);
  }
  void TearDown() override {
    if (traffic_ != nullptr) traffic_->Release();
    if (logs_ != nullptr) logs_->Release();
  }
  void Visit(const char16_t* user, const char16_t* domain, DATE when, std::vector<INT> categories) {
    CComBSTR u(user), d(domain), page(u"/p"), params(u""), process(u"browser");
    LOG_URL r{};
    r.m_username = u;
    r.m_domain = d;
    r.m_page = page;
    r.m_params = params;
    r.m_process = process;
    r.m_allowAct = 1;
    r.m_datetime = when;
    r.m_scheme = HTTP;
    r.m_nCategories = static_cast<INT>(categories.size());
    for (size_t i = 0; i < categories.size(); ++i) r.m_categories[i] = categories[i];
    ASSERT_EQ(logs_->PutLogUrls(1, &r), S_OK);
  }

  TestDatabase db_;
  ILogs2* logs_ = nullptr;
  ILogTraffic* traffic_ = nullptr;
};

TEST_F(LogsThroughTheHost, ListsWhatWasLoggedForAUserAndARange) {
  Visit(u"O'Brien", u"news.example", LocalDate(2024, 3, 5, 10), {10, 11});
  Visit(u"O'Brien", u"late.example", LocalDate(2024, 3, 6, 9), {});
  Visit(u"other", u"sport.example", LocalDate(2024, 3, 5, 11), {11});
  CComBSTR user(u"O'Brien");
  LOG_TRAFFIC hour{user, LocalDate(2024, 3, 5, 10, 30), 100, 7};
  ASSERT_EQ(traffic_->AddTraffic(hour), S_OK);

  const auto urls = Host("logs urls --from 2024-03-05 --to 2024-03-05 --user \"O'Brien\"");
  ASSERT_EQ(urls.status, 0) << urls.out;
  const auto lines = Lines(urls.out);
  ASSERT_EQ(lines.size(), 2u) << urls.out;
  EXPECT_EQ(lines[0],
            "{\"time\":\"2024-03-05T10:00:00\",\"user\":\"O'Brien\",\"domain\":\"news.example\",\"page\":\"/p\","
            "\"params\":\"\",\"process\":\"browser\",\"allow\":true,\"search\":false,\"traffic\":0,\"scheme\":1,"
            "\"categories\":[10,11]}");
  EXPECT_EQ(lines[1], "{\"hr\":\"0x00000000\",\"rows\":1}");
  EXPECT_EQ(Lines(Host("logs urls").out).size(), 4u) << "everything, newest first, and the count";

  const auto traffic = Host("logs traffic --from 2024-03-05 --to 2024-03-05T23:00 --user \"O'Brien\"");
  ASSERT_EQ(traffic.status, 0) << traffic.out;
  EXPECT_EQ(Lines(traffic.out).front(), "{\"day\":\"2024-03-05\",\"user\":\"O'Brien\",\"in\":100,\"out\":7}");

  const auto bad = Host("logs urls --from yesterday");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("\"hr\":\"0x80070057\""), std::string::npos) << bad.out;
}

// Traffic of 23:59:59.6 counted for the next day: the moment was rounded to the second
// before its hour was taken.
TEST_F(LogsThroughTheHost, TrafficJustBeforeMidnightIsBookedToTheLastHourOfItsDay) {
  CComBSTR user(u"alice");
  const DATE day = LocalDate(2024, 3, 5), lastHour = LocalDate(2024, 3, 5, 23);
  const LOG_TRAFFIC late{user, day + (23 * 3600 + 59 * 60 + 59.6) / 86400.0, 40, 2};
  ASSERT_EQ(traffic_->AddTraffic(late), S_OK);
  LOG_TRAFFIC entries[2] = {};
  INT n = 2;
  ASSERT_EQ(traffic_->GetTrafficUserByDate(user, day, lastHour, &n, entries), S_OK);
  ASSERT_EQ(n, 1);
  EXPECT_DOUBLE_EQ(entries[0].m_datetime, lastHour);
  EXPECT_EQ(entries[0].m_volumeIN, 40u);
  EXPECT_EQ(entries[0].m_volumeOUT, 2u);
  SysFreeString(entries[0].m_username);
  INT rows = -1;
  ASSERT_EQ(traffic_->get_SizeTrafficByDate(day, lastHour, &rows), S_OK);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(traffic_->get_SizeTrafficByDate(LocalDate(2024, 3, 6), LocalDate(2024, 3, 6, 23), &rows), S_OK);
  EXPECT_EQ(rows, 0) << "nothing on the next day";
}

TEST_F(LogsThroughTheHost, AnUnblockRequestIsStoredOnce) {
  for (int i = 0; i < 2; ++i) {
    const auto run = Host("unblock blocked.example");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "{\"hr\":\"0x00000000\"}\n");
  }
  EXPECT_EQ(db_.Count("USysTable24"), 1);
  EXPECT_EQ(Host("unblock").status, 2);
}

}  // namespace
