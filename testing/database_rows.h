// Rows that several database tests put in beside those of TestDatabase: the settings row's
// language and localized strings, in their stored forms.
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

}  // namespace testing_support
