#include "testing/database_rows.h"

#include <string>

namespace testing_support {

void SetLanguage(TestDatabase& db, int32_t language) {
  if (db.Count("USysTable1") == 0) {
    db.Exec("INSERT INTO USysTable1 (Field6) VALUES(" + db.EncInt(language) + ")");
  } else {
    db.Exec("UPDATE USysTable1 SET Field6=" + db.EncInt(language));
  }
}

int64_t AddString(TestDatabase& db, int32_t stringId, int32_t language, const CString& text) {
  return db.Exec("INSERT INTO USysTable32 (Field2,Field3,Field4) VALUES(" + std::to_string(stringId) + "," +
                 db.EncInt(language) + "," + db.Enc(text) + ")");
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
