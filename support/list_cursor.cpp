/*
 * Builds the three SQL texts a list cursor moves with: the first row, the row at or after given
 * keys, and the row after them. The list's SELECT is checked and its columns are put behind the
 * key expressions in an inner statement; the outer one filters by the named keys, orders by them
 * and takes one row.
 */
#include "support/list_cursor.h"

#include "platform/format.h"
#include "platform/text.h"
#include "support/exceptions.h"
#include "support/oledb_ids.h"
#include "support/sqlite_session.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

ListCursorTexts MakeListCursorTexts(const CString& list, std::u16string_view keys) {
  std::u16string_view select = Trimmed(list);
  constexpr std::u16string_view kSelect = u"SELECT";
  // The size test makes sure a character follows the word, and the blank test on it refuses a
  // longer word that merely begins with SELECT.
  if (select.size() <= kSelect.size() || !text::EqualsIgnoreAsciiCase(select.substr(0, kSelect.size()), kSelect) ||
      !IsBlank(select[kSelect.size()]) || keys.empty()) {
    QEB::OLEDB::ReportEngineError(u"a list cursor walks a SELECT by its keys", IID_ICommand);
    throw QEB::OLEDB::ExceptionDB(E_FAIL);
  }
  const std::u16string_view columns = select.substr(kSelect.size());

  // The keys lead the list's own columns under names of their own; the outer statement orders
  // by them and seeks past the bound ones, which SQLite answers from the tables' row ids.
  ListCursorTexts texts;
  // For the keys "a.id,b.id" and the list "SELECT x FROM t", `inner` becomes "SELECT a.id AS
  // CursorKey1,b.id AS CursorKey2,x FROM t". The keys must come first, because the cursor reads
  // key i back from column i.
  std::u16string inner = u"SELECT ", order, marks;
  size_t start = 0;
  for (int n = 1;; ++n) {
    // Splits at every comma, so a key expression must not contain one itself, as a call with two
    // arguments would.
    const size_t comma = keys.find(u',', start);
    const size_t end = comma == std::u16string_view::npos ? keys.size() : comma;
    const std::u16string name = text::Format(u"CursorKey%d", n);
    inner += std::u16string(Trimmed(keys.substr(start, end - start))) + u" AS " + name + u",";
    order += (n > 1 ? u"," : u"") + name;
    marks += (n > 1 ? u",:" : u":") + name;
    texts.keyNames.push_back(":" + CString(name).ToUtf8());
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  inner += std::u16string(Trimmed(columns));
  // Several keys are compared as one row value, from left to right: after (1,9) comes (2,0), which
  // separate comparisons of each key would miss.
  const bool several = texts.keyNames.size() > 1;
  const std::u16string left = several ? u"(" + order + u")" : order;
  const std::u16string right = several ? u"(" + marks + u")" : marks;
  const std::u16string outer = u"SELECT * FROM (" + inner + u")";
  const std::u16string tail = u" ORDER BY " + order + u" LIMIT 1";
  texts.first = CString(outer + tail).ToUtf8();
  texts.from = CString(outer + u" WHERE " + left + u">=" + right + tail).ToUtf8();
  texts.after = CString(outer + u" WHERE " + left + u">" + right + tail).ToUtf8();
  return texts;
}
