// Rows that several database tests put in beside those of TestDatabase: the settings row's
// language, localized strings, and a default policy beside a group's policy.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "testing/database_fixture.h"

namespace testing_support {

inline constexpr int32_t kRussian = 1;
inline constexpr int32_t kEnglish = 2;

// The settings row with only its language set (or changed, when there is one).
void SetLanguage(TestDatabase& db, int32_t language);
// A localized string; returns its row id.
int64_t AddString(TestDatabase& db, int32_t stringId, int32_t language, const CString& text);

// A default policy and a group's policy with one user of `groupedSid` in the group; both
// policies take one action that allows.
struct TwoPolicies {
  int64_t byDefault = 0;
  int64_t ofGroup = 0;
  int64_t group = 0;
};
TwoPolicies AddDefaultAndGroupPolicy(TestDatabase& db, const CString& groupedSid);

}  // namespace testing_support
