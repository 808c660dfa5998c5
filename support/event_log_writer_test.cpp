#include "support/event_log_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/error_info.h"

namespace {

size_t Count() { return ReadEventLog().size(); }

TEST(EventLogWriter, WritesOnlyWhileRegisteredUnlessForced) {
  CEventLogWriter writer(kSourceDivivoze);
  writer.Report(EventLogEntry(u"dropped", kEventError, false, GetCurrentUserSid()));
  EXPECT_EQ(Count(), 0u);
  writer.Report(EventLogEntry(u"Невозможно подключится к базе данных", kEventError, true, GetCurrentUserSid()));
  EXPECT_FALSE(writer.IsRegistered()) << "a forced entry registers for itself alone";
  writer.Register();
  writer.Register();
  writer.Report(EventLogEntry(u"written", kEventInformation, false, CSid::LocalSystem()));
  const auto entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, u"Невозможно подключится к базе данных");
  EXPECT_EQ(entries[0].source, u"Divivoze");
  EXPECT_EQ(entries[1].message, u"written");
  EXPECT_EQ(entries[1].eventId, 0xC0001000u);
  EXPECT_EQ(entries[1].category, 0);
  EXPECT_EQ(entries[1].type, kEventInformation);
  EXPECT_EQ(entries[1].userSid, u"S-1-5-18");
  writer.Deregister();
  writer.Report(EventLogEntry(u"dropped again", kEventError, false, CSid::LocalSystem()));
  EXPECT_EQ(Count(), 2u);
}

TEST(EventLogWriter, AnErrorEntryIsTheCallersAccountLoggedOrNot) {
  CEventLogWriter writer(kSourceTarnwick);
  ErrorRecord cause;
  cause.source = u"brenvik.sqlite";
  cause.description = u"unable to open database file: /x/policy.db";
  SetThreadErrorRecords({cause});
  writer.Report(EventLogEntry(u"the information", kEventInformation, false, GetCurrentUserSid()));
  writer.Report(EventLogEntry(u"Невозможно подключится к базе данных", kEventError, false, GetCurrentUserSid()));
  EXPECT_EQ(Count(), 0u) << "logging is off";
  const std::vector<ErrorRecord> left = TakeThreadErrorRecords();
  ASSERT_EQ(left.size(), 2u) << "an error entry alone goes in front of its cause";
  EXPECT_EQ(left[0].source, u"Tarnwick");
  EXPECT_EQ(left[0].description, u"Невозможно подключится к базе данных");
  EXPECT_EQ(left[1].description, cause.description);
}

TEST(EventLogWriter, ReportsNeverMeetAHandleBeingDeregistered) {
  constexpr size_t kReportsPerThread = 500;
  const size_t before = Count();
  CEventLogWriter writer(kSourceTarnwick);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    while (!stop) {
      writer.Register();
      writer.Deregister();
    }
  });
  std::vector<std::thread> reporters;
  for (size_t t = 0; t < 4; ++t) {
    reporters.emplace_back([&] {
      for (size_t i = 0; i < kReportsPerThread; ++i) writer.Report(EventLogEntry(u"forced", kEventError, true, GetCurrentUserSid()));
    });
  }
  for (auto& r : reporters) r.join();
  stop = true;
  switcher.join();
  // A report through a handle deregistered under it would be lost.
  EXPECT_EQ(Count() - before, 4u * kReportsPerThread);
}

TEST(EventLogEntry, TemplateReplacesEveryMarkInOnePass) {
  const EventLogEntry e(u"link <?> and <?>", u"a?b", kEventError, CSid::LocalSystem());
  EXPECT_EQ(e.message, CString(u"link <a?b> and <a?b>"));
  EXPECT_FALSE(e.force);
  EXPECT_EQ(e.eventId, 0xC0001000u);
}

}  // namespace
