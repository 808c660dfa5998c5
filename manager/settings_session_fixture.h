// An administrator's session for the settings faces: the AdminSession with its entries on, a
// fake clock, the settings row as stored, and the error entries written since the login.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/settings_row.h"
#include "manager/admin_session_fixture.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/ole_date.h"
#include "support/event_log_writer.h"
#include "testing/local_date.h"
#include "testing/required.h"

namespace testing_support {

// The filter-status columns as stored.
struct StoredStatus {
  int32_t status = -1;
  double minutes = 0.0;
  DATE time = 0.0;
};

class SettingsSession : public AdminSession {
 protected:
  void BeforeLogin() override {
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
    mark_ = NewestEventLogId();
  }
  void TearDown() override {
    clock_source::SetUnixSecondsForTesting(nullptr);
    AdminSession::TearDown();
  }

  // The process clock stands at a local moment.
  static void SetClock(DATE local) {
    int64_t seconds = 0;
    ASSERT_TRUE(UnixTimeFromDate(local, &seconds));
    clock_source::SetUnixSecondsForTesting([seconds] { return seconds; });
  }
  // Monday 15 January 2024 at that time of day, local time; `day` more days on.
  static DATE Monday(int hour, int minute = 0, int second = 0, int day = 0) {
    return LocalDate(2024, 1, 15 + day, hour, minute, second);
  }

  StoredStatus Stored() {
    OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&db_.session(), &db_.cipher());
    StoredStatus s;
    if (!row.MoveFirst()) return s;
    s.status = db_.DecInt(row.Field13.value);
    s.minutes = db_.DecDouble(row.Field14.value);
    s.time = db_.DecDouble(row.Field15.value);
    return s;
  }
  std::vector<std::string> SettingsRow() { return db_.StoredRow("USysTable1"); }
  void RemoveSettingsRow() { db_.Exec("DELETE FROM USysTable1"); }

  // The messages of the object's error entries since the login.
  std::vector<std::u16string> Errors() const {
    std::vector<std::u16string> messages;
    for (const EventLogRecord& r : ReadEventLog(mark_)) {
      if (r.source == kSourceServiceTarnwick && r.type == kEventError) messages.push_back(r.message);
    }
    return messages;
  }
  bool Logged(const std::u16string& message) const {
    for (const std::u16string& m : Errors()) {
      if (m == message) return true;
    }
    return false;
  }
  bool LoggedPrefix(const std::u16string& prefix) const {
    for (const std::u16string& m : Errors()) {
      if (m.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  // Another administrator's object on the same database.
  ComPtr<IManager2> OtherManager() {
    IManager2* other = nullptr;
    EXPECT_EQ(CreateComObject<CManager>(IID_IManager2, reinterpret_cast<void**>(&other), Services()), S_OK);
    ComPtr<IManager2> owned = ComPtr<IManager2>::Adopt(Required(other, "the other Manager object"));
    CComBSTR user(u"S-1-5-21-10-20-30-1002"), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
    BOOL accepted = 0;
    EXPECT_EQ(static_cast<IAuthorize*>(static_cast<CManager*>(other))->Authorize(user, gui, &accepted), S_OK);
    EXPECT_EQ(accepted, kBoolResultTrue);
    return owned;
  }

  int64_t mark_ = 0;
};

}  // namespace testing_support
