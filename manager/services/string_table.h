// The module's string table: the texts the tray shows, each in English and in Russian under
// its own resource id, compiled into the library. A tray text is a template whose "?NAME"
// placeholders FillTemplate replaces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "platform/cstring.h"

// The resource ids: an English text and its Russian twin.
struct ModuleText {
  int english;
  int russian;
};
inline constexpr ModuleText kTrayPolicyTemplate{107, 108};
inline constexpr ModuleText kTrayYes{110, 111};
inline constexpr ModuleText kTrayNo{112, 113};
inline constexpr ModuleText kTrayStatisticsTemplate{115, 116};
inline constexpr ModuleText kTrayUserNotFound{117, 118};
inline constexpr ModuleText kTrayShortStatisticsTemplate{121, 122};
inline constexpr ModuleText kTrayDefaultPolicyNotice{125, 126};

// The text of a resource id; null for an id the table does not hold.
const char16_t* LoadModuleString(int id);

// Whether the texts of a database whose settings row holds `locality` are English: 2 (the
// language code of English texts) and 0; any other value reads Russian.
bool ModuleTextsInEnglish(int32_t locality);
// The text of `text` in that language.
CString ModuleString(const ModuleText& text, bool english);

// `textTemplate` with every placeholder of `values` replaced by its value, in one pass: a
// value is never searched for placeholders again, and where two names fit, the longer wins.
CString FillTemplate(const CString& textTemplate,
                     std::initializer_list<std::pair<const char16_t*, CString>> values);
