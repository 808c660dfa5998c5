/*
 * Holds the tray's texts in a constant table and turns them into finished strings. A caller first
 * maps the database's locality to English or Russian, then fetches the text of that language by
 * its id, and last has the placeholders filled with values. The steps share no mutable state, and
 * the table is read only.
 */
#include "manager/services/string_table.h"

#include <string_view>

#include "database/localized_strings.h"

namespace {

struct Entry {
  int id;
  const char16_t* text;
};

// The texts stand as the tray has always shown them: the first letter of "Вlocked" is the
// Cyrillic Ve, 116 has two spaces before "?TERMS", and 125 and 126 a space before their
// first line feed. 119, 120, 123 and 124 are kept though nothing shows them.
constexpr Entry kTable[] = {
    {107,
     u"Policy: ?POLICY\nAction for categories: ?ACTKNOWN\nAction for unknown addresses: ?ACTUNKNOWN\n"
     u"Access to cookies: ?COOKIES\n\n"},
    {108,
     u"Политика: ?POLICY\nДействие для категорий: ?ACTKNOWN\nДействие для неизвестных адресов: ?ACTUNKNOWN\n"
     u"Доступ к cookies: ?COOKIES\n\n"},
    {110, u"Yes"},
    {111, u"Да"},
    {112, u"No"},
    {113, u"Нет"},
    {115,
     u"Amount of the unblocked addresses: ?UNBLOCKED\nAmount of the blocked addresses: ?BLOCKED\n"
     u"Traffic (in byte): ?TRAFFIC\nAmount term: ?TERMS"},
    {116,
     u"Количество разблокированных ссылок: ?UNBLOCKED\nКоличество заблокированных ссылок: ?BLOCKED\n"
     u"Объём траффика (в байтах): ?TRAFFIC\nКоличество терминов:  ?TERMS"},
    {117, u"Data for current user are not found"},
    {118, u"Пользователю не назначена политика\nНеобходимо добавить пользователя в группу с установленной политикой"},
    {119, u" "},
    {120, u" "},
    {121, u"Unblocked: ?UNBLOCKED\n\u0412locked: ?BLOCKED\nTraffic: ?TRAFFIC"},
    {122, u"Разблокировано: ?UNBLOCKED\nЗаблокировано: ?BLOCKED\nТраффик: ?TRAFFIC"},
    {123, u"Policy: ?POLICY\nAction for categories: ?ACTKNOWN\nAccess to cookies: ?COOKIES\n\n"},
    {124, u"Политика: ?POLICY\nДействие для категорий: ?ACTKNOWN\nДоступ к cookies: ?COOKIES\n\n"},
    {125, u"User is not fixed policy \nActs policy by default\n\n"},
    {126, u"Пользователю не назначена политика \nДействует политика по умолчанию\n\n"},
};

}  // namespace

// A linear scan is enough for a table this small, and the entries need no order. The returned
// pointer refers to a literal that lives as long as the module, so nobody frees it.
const char16_t* LoadModuleString(int id) {
  for (const Entry& e : kTable) {
    if (e.id == id) return e.text;
  }
  return nullptr;
}

bool ModuleTextsInEnglish(int32_t locality) { return locality == 0 || locality == kLanguageEnglish; }

CString ModuleString(const ModuleText& text, bool english) {
  return CString(LoadModuleString(english ? text.english : text.russian));
}

CString FillTemplate(const CString& textTemplate,
                     std::initializer_list<std::pair<const char16_t*, CString>> values) {
  const std::u16string_view in = textTemplate;
  CString out;
  size_t i = 0;
  while (i < in.size()) {
    const std::pair<const char16_t*, CString>* best = nullptr;
    size_t bestLength = 0;
    for (const auto& value : values) {
      const std::u16string_view name(value.first);
      // The strict `>` lets a longer name replace a shorter one whatever their order in `values`;
      // of two equal names the first stays. Near the end substr returns fewer characters than the
      // name has, so a cut-off placeholder cannot match. With "?A" and "?AB" at "?AB", the second
      // wins with length 3.
      if (!name.empty() && name.size() > bestLength && in.substr(i, name.size()) == name) {
        best = &value;
        bestLength = name.size();
      }
    }
    if (best != nullptr) {
      out += best->second;
      // Only the template index moves, past the whole placeholder; the value sits in `out`, which
      // is not scanned.
      i += bestLength;
    } else {
      // Text that fits no name, an unknown placeholder included, is copied one character at a
      // time.
      out += in[i];
      ++i;
    }
  }
  return out;
}
