// Rows that several database tests put in beside those of TestDatabase: a settings row in a
// given language, and a default policy beside a group's policy.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "testing/database_fixture.h"

namespace testing_support {

// A new database's settings row in `language`, or the language of the row there is changed.
void SetLanguage(TestDatabase& db, int32_t language);

// A default policy and a group's policy with one user of `groupedSid` in the group; both
// policies take one action that allows.
struct TwoPolicies {
  int64_t byDefault = 0;
  int64_t ofGroup = 0;
  int64_t group = 0;
};
TwoPolicies AddDefaultAndGroupPolicy(TestDatabase& db, const CString& groupedSid);

}  // namespace testing_support
