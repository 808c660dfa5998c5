/*
 * Puts a test database into a wanted state through the fixture's row helpers, each returned key
 * feeding the rows that refer to it.
 */
#include "testing/database_rows.h"

namespace testing_support {

void SetLanguage(TestDatabase& db, int32_t language) {
  if (db.Count("USysTable1") == 0) {
    db.AddSettingsRow(language);
  } else {
    // No WHERE clause: the new value goes to the whole table.
    db.Exec("UPDATE USysTable1 SET Field6=" + db.EncInt(language));
  }
}

TwoPolicies AddDefaultAndGroupPolicy(TestDatabase& db, const CString& groupedSid) {
  const int64_t action = db.AddAction(true, false);
  TwoPolicies p;
  p.byDefault = db.AddPolicy(action, action, action);
  db.SetDefaultPolicy(p.byDefault);
  p.ofGroup = db.AddPolicy(action, action, action);
  p.group = db.AddGroup(p.ofGroup);
  db.AddUser(groupedSid, p.group);
  return p;
}

}  // namespace testing_support
