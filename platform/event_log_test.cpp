/*
 * Checks the event log through its public calls: handles come from RegisterEventSourceW, entries
 * go in with ReportEventW, and ReadEventLog and NewestEventLogId show what was kept. The tests
 * cover two processes writing at once, closed handles, logs that cannot be read and a state folder
 * that is not there yet. The first two use the log the process starts with; the others point the
 * state folder elsewhere with a StateFolderSwitch that lasts for one scope.
 */
#include "platform/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sid.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace {

using testing_support::ChildProcess;
using testing_support::Handshake;

constexpr int kEntriesPerProcess = 100;

// Writes the whole batch through one handle, so that two callers running together interleave entry
// by entry. False if the source cannot be registered or any single entry is refused.
bool WriteEntries(const char16_t* source, const CSid& user) {
  HANDLE h = RegisterEventSourceW(nullptr, source);
  if (h == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < kEntriesPerProcess; ++i) {
    // The letter runs from a to z and starts over: i = 25 gives z, i = 26 gives a again. The
    // Cyrillic word puts text outside ASCII through the log.
    const std::u16string text = u"entry " + std::u16string(1, u'a' + i % 26) + u" \u043e\u0448\u0438\u0431\u043a\u0430";
    const char16_t* strings[] = {text.c_str()};
    // The call stands left of && so that it is made even after an earlier failure; with `ok`
    // first, one refused entry would end the writing.
    ok = ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0xC0001000, user.GetPSID(), 1, 0, strings, nullptr) && ok;
  }
  DeregisterEventSource(h);
  return ok;
}

TEST(EventLog, EntriesOfTwoProcessesWritingAtOnceAllArrive) {
  Handshake start;
  ChildProcess child([&] {
    // The exit code tells the failures apart: 2 when the start signal did not come, 1 when an
    // entry was refused.
    if (!start.Receive()) return 2;
    return WriteEntries(u"Divivoze", CSid::Administrators()) ? 0 : 1;
  });
  // Sent just before the parent's own batch, so that the two batches overlap instead of running
  // one after the other.
  start.Send();
  EXPECT_TRUE(WriteEntries(u"Tarnwick", CSid::LocalSystem()));
  ASSERT_EQ(child.Wait(), 0);

  const auto entries = ReadEventLog();
  // An exact count, 2 * 100 = 200, so this test needs a log that is empty when it starts.
  ASSERT_EQ(entries.size(), 2u * kEntriesPerProcess);
  int fromChild = 0;
  int64_t lastId = 0;
  for (const auto& e : entries) {
    EXPECT_GT(e.id, lastId) << "entries are not read oldest first";
    lastId = e.id;
    EXPECT_EQ(e.eventId, 0xC0001000u);
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    if (e.source == u"Divivoze") {
      ++fromChild;
      EXPECT_EQ(e.userSid, u"S-1-5-32-544");
    } else {
      EXPECT_EQ(e.userSid, u"S-1-5-18");
    }
    EXPECT_EQ(e.message.substr(0, 6), u"entry ");
  }
  EXPECT_EQ(fromChild, kEntriesPerProcess);
  // Ids rise through the list, so 100 of the 200 entries lie above the id at index 99, whichever
  // process wrote them.
  EXPECT_EQ(ReadEventLog(entries[kEntriesPerProcess - 1].id).size(), size_t{kEntriesPerProcess});
}

TEST(EventLog, ReportThroughAClosedSourceIsRefused) {
  // Counted first because other tests may have left entries in the same log.
  const size_t before = ReadEventLog().size();
  HANDLE h = RegisterEventSourceW(nullptr, u"Tarnwick");
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(DeregisterEventSource(h));
  const char16_t* strings[] = {u"late"};
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0xC0001000, nullptr, 1, 0, strings, nullptr));
  // A handle can be closed once; the second close reports failure.
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(ReadEventLog().size(), before);
}

TEST(EventLog, ALogThatCannotBeReadIsAnErrorNotAnEmptyLog) {
  testing_support::TempFolder folder;
  {
    std::FILE* f = std::fopen(folder.File("eventlog.db").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 200; ++i) std::fputs("not a database page ", f);
    std::fclose(f);
  }
  // Each case fails at a different step: the log's content, a root that is no folder, and a root
  // that is set but empty.
  struct Case {
    std::string root;
    const char* says;
  } cases[] = {{folder.path(), "not a database"},
               {folder.File("eventlog.db"), "BRENVIK_ROOT"},  // a file, not a folder
               {"", "BRENVIK_ROOT is set but empty"}};
  for (const Case& c : cases) {
    testing_support::StateFolderSwitch root(c.root);
    std::vector<EventLogRecord> records;
    std::string error;
    EXPECT_FALSE(ReadEventLog(0, &records, &error)) << c.root;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.root << ": " << error;
    // -1 keeps an unreadable log apart from an empty one, which gives 0.
    EXPECT_EQ(NewestEventLogId(), -1) << c.root;
  }
  std::vector<EventLogRecord> records;
  std::string error;
  EXPECT_TRUE(ReadEventLog(0, &records, &error)) << "the process's own log again: " << error;
  EXPECT_GE(NewestEventLogId(), 0);
}

TEST(EventLog, ALogNeverWrittenReadsEmptyAndNoEntryMakesAStateFolder) {
  testing_support::TempFolder folder;
  const std::string root = folder.File("none");
  testing_support::StateFolderSwitch use(root);
  std::vector<EventLogRecord> records;
  std::string error;
  EXPECT_TRUE(ReadEventLog(0, &records, &error)) << error;
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(NewestEventLogId(), 0);
  HANDLE h = RegisterEventSourceW(nullptr, u"Tarnwick");
  ASSERT_NE(h, nullptr) << "a folder not there yet can still be written";
  const char16_t* strings[] = {u"kept only beside an installation"};
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0xC0001000, nullptr, 1, 0, strings, nullptr));
  struct stat st{};
  EXPECT_NE(stat(root.c_str(), &st), 0) << "no tree for an entry";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  // The handle registered before the folder existed works once the folder is there, so the folder
  // is looked for at each report and not just at registration.
  EXPECT_TRUE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 0xC0001000, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(ReadEventLog().size(), 1u);
  DeregisterEventSource(h);
}

}  // namespace
