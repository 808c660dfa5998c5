// Settings: values under the product key (HKLM\SOFTWARE\TOLM\OrvanexPro2, 64-bit view) that
// an administrator, the demo or a test may set, each with its default in this one header.
// A missing value, or one of the wrong size, reads as the default.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"

struct DwordSetting {
  const char16_t* name;
  DWORD defaultValue;
};

struct TextSetting {
  const char16_t* name;
  const char16_t* defaultValue;
};

DWORD ReadSetting(const DwordSetting& setting);
CString ReadSetting(const TextSetting& setting);

namespace settings {

// Defaults of the settings, grouped by the subsystem that reads them.

}  // namespace settings
