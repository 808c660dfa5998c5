// An administrator's session for the administration services' faces: the settings session
// (entries on, the entries since the login) with the tray, update and probe faces, and the
// entries of any type.
#pragma once

#include <string>
#include <vector>

#include "interfaces/services_interfaces.h"
#include "manager/settings_session_fixture.h"

namespace testing_support {

class ServicesSession : public SettingsSession {
 protected:
  ITray* tray() { return static_cast<ITray*>(&object()); }
  IUpdateData* updates() { return static_cast<IUpdateData*>(&object()); }
  ICheckServer* probes() { return static_cast<ICheckServer*>(&object()); }

  // The messages of the object's entries of `type` since the login.
  std::vector<std::u16string> Entries(WORD type) const {
    std::vector<std::u16string> messages;
    for (const EventLogRecord& r : ReadEventLog(mark_)) {
      if (r.source == kSourceServiceTarnwick && r.type == type) messages.push_back(r.message);
    }
    return messages;
  }
  // The settings row's language, taken by the object as the tray's language read takes it.
  void SetLanguage(int32_t locality) {
    db_.Exec("UPDATE USysTable1 SET Field6=" + db_.EncInt(locality));
    LONG read = -1;
    ASSERT_EQ(tray()->get_Locality(&read), S_OK);
    ASSERT_EQ(read, locality);
  }
};

}  // namespace testing_support
