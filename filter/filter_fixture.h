// A Filter object over a test database, made in this process, with its event-log writer
// registered, and the rows its policy, rule and limit answers read: policies with their
// columns, users in groups, work times, traffic limits and hourly traffic, ports, terms,
// extensions, file types, process and device rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/clock.h"
#include "platform/com_object.h"
#include "platform/event_log.h"
#include "testing/database_fixture.h"
#include "testing/local_date.h"
#include "testing/process_objects.h"
#include "testing/required.h"

namespace testing_support {

class FilterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_ = db_.AddAction(true, false);
    // Without a default policy no user has one, grouped or not.
    defaultPolicy_ = AddPolicy();
    db_.SetDefaultPolicy(defaultPolicy_);
    entriesSeen_ = LastEntry();
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
    clock_source::SetUnixSecondsForTesting(nullptr);
  }

  // The object, made at the first use (after the rows a test put in first).
  IFilter2* filter() {
    if (filter_ == nullptr) {
      void* p = nullptr;
      EXPECT_EQ(CreateComObject<CFilter>(IID_IFilter2, &p, Services()), S_OK);
      filter_ = static_cast<IFilter2*>(Required(p, "the Filter object"));
      static_cast<CFilter*>(filter_)->eventLog().Register();
    }
    return filter_;
  }

  // The process clock at a local moment.
  static void SetLocalTime(int year, int month, int day, int hour, int minute, int second) {
    int64_t unix = 0;
    EXPECT_TRUE(UnixTimeFromDate(LocalDate(year, month, day, hour, minute, second), &unix));
    clock_source::SetUnixSecondsForTesting([unix] { return unix; });
  }

  int64_t AddPolicy() { return db_.AddPolicy(allow_, allow_, allow_); }
  // A policy in a group of its own with one user of `sid`.
  int64_t AddPolicyWithUser(const CString& sid) {
    const int64_t policy = AddPolicy();
    db_.AddUser(sid, db_.AddGroup(policy));
    return policy;
  }
  void AddUserToPolicy(const CString& sid, int64_t policy) { db_.AddUser(sid, db_.AddGroup(policy)); }
  // A column of the policy row := `stored` (a quoted cipher text or a number).
  void SetPolicyColumn(int64_t policy, int field, const std::string& stored) {
    db_.Exec("UPDATE USysTable4 SET Field" + std::to_string(field) + "=" + stored +
             " WHERE Field1=" + std::to_string(policy));
  }

  // day: 0 Monday to 6 Sunday; times in seconds after midnight.
  void AddWorkTime(int64_t policy, int32_t day, int32_t from, int32_t to) {
    db_.Exec("INSERT INTO USysTable2 (Field2,Field4,Field5,Field3) VALUES(" + std::to_string(policy) + "," +
             db_.EncInt(from) + "," + db_.EncInt(to) + "," + db_.EncInt(day) + ")");
  }
  // type: the stored period (1 days, 2 week, 3 month); the limits as the four bytes stored.
  void AddTrafficLimit(int64_t policy, int32_t type, uint32_t in, uint32_t out) {
    db_.Exec("INSERT INTO USysTable28 (Field2,Field3,Field4,Field5) VALUES(" + std::to_string(policy) + "," +
             db_.EncInt(type) + "," + db_.EncInt(static_cast<int32_t>(in)) + "," +
             db_.EncInt(static_cast<int32_t>(out)) + ")");
  }
  void AddTraffic(const std::string& user, DATE hour, int64_t in, int64_t out) {
    db_.Exec("INSERT INTO USysTable27 (Field2,Field3,Field4,Field5) VALUES('" + user + "'," + Number(hour) + "," +
             std::to_string(in) + "," + std::to_string(out) + ")");
  }

  int64_t AddPort(int32_t port) {
    return db_.Exec("INSERT INTO USysTable22 (Field2,Field3,Field4) VALUES(" + db_.EncInt(port) + ",0,0)");
  }
  int64_t AddTerm(const CString& term, int64_t category) {
    return db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES(" + db_.Enc(term) + "," + std::to_string(category) +
                    ")");
  }
  int64_t AddExtension(const CString& extension) {
    return db_.Exec("INSERT INTO USysTable20 (Field2,Field3,Field4) VALUES(0," + db_.Enc(extension) + ",0)");
  }
  int64_t AddFileType(int32_t contentType) {
    return db_.Exec("INSERT INTO USysTable19 (Field2,Field3) VALUES(0," + db_.EncInt(contentType) + ")");
  }
  // A link of the policy to an item: USysTable23 (ports), USysTable21 (extensions).
  void Link(const char* table, int64_t policy, int64_t item) {
    db_.Exec(std::string("INSERT INTO ") + table + " (Field1,Field2) VALUES(" + std::to_string(policy) + "," +
             std::to_string(item) + ")");
  }
  void SetFileTypeOfPolicy(int64_t policy, int64_t fileType, int32_t block) {
    db_.Exec("INSERT INTO USysTable31 (Field1,Field2,Field3) VALUES(" + std::to_string(policy) + "," +
             std::to_string(fileType) + "," + db_.EncInt(block) + ")");
  }
  // table: USysTable34 (processes) or USysTable35 (devices).
  int64_t AddRule(const char* table, int64_t policy, const CString& name, int16_t access) {
    return db_.Exec(std::string("INSERT INTO ") + table + " (Field2,Field3,Field4) VALUES(" + std::to_string(policy) +
                    "," + db_.Enc(name) + "," + db_.EncShort(access) + ")");
  }

  // The error entries written since the test began (or since the last call).
  std::vector<EventLogRecord> NewErrorEntries() {
    std::vector<EventLogRecord> errors;
    for (const EventLogRecord& r : ReadEventLog(entriesSeen_)) {
      entriesSeen_ = r.id;
      if (r.type == EVENTLOG_ERROR_TYPE) errors.push_back(r);
    }
    return errors;
  }
  static int64_t LastEntry() {
    const std::vector<EventLogRecord> all = ReadEventLog();
    return all.empty() ? 0 : all.back().id;
  }
  static std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
  }

  TestDatabase db_;
  int64_t allow_ = 0;
  int64_t defaultPolicy_ = 0;
  int64_t entriesSeen_ = 0;
  IFilter2* filter_ = nullptr;
};

inline std::u16string Text(BSTR s) {
  return s != nullptr ? std::u16string(s, SysStringLen(s)) : std::u16string(u"<null>");
}

}  // namespace testing_support
