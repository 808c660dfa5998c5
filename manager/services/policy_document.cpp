/*
 * Converts single values between the policy document's text and the types the program stores:
 * words, flags, GUIDs, numbers and times of day. The functions keep no state, and bad text gives a
 * fallback value instead of an error, so a caller that must refuse it has to check for that.
 */
#include "manager/services/policy_document.h"

#include <cmath>

#include "platform/format.h"
#include "support/string_helpers.h"

namespace policy_document {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// One or two decimal digits at `at`, moving `at` past them; -1 when there are none.
int ReadDigits(std::u16string_view text, size_t& at) {
  // Starting at -1 tells "no digits" from the number 0. A third digit stays unread, so "123:00"
  // fails at the caller's test for ":".
  int value = -1;
  for (int n = 0; n < 2 && at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++n, ++at) {
    value = (value < 0 ? 0 : value * 10) + (text[at] - u'0');
  }
  return value;
}

}  // namespace

const char16_t* WordOf(std::span<const Word> words, int32_t value) {
  for (const Word& w : words) {
    if (w.value == value) return w.word;
  }
  // Needs a table that is not empty, with the word of 0 in first place.
  return words.front().word;
}

std::optional<int16_t> ValueOf(std::span<const Word> words, const CString& word) {
  for (const Word& w : words) {
    if (word.CompareNoCase(w.word) == 0) return w.value;
  }
  return std::nullopt;
}

const char16_t* FlagText(int32_t value) { return value != 0 ? u"true" : u"false"; }

int32_t ParseXmlBool(const CString& text, int32_t otherwise) {
  if (text.CompareNoCase(u"true") == 0) return 1;
  if (text.CompareNoCase(u"false") == 0) return 0;
  return otherwise;
}

CString GuidText(const GUID& guid) { return CString(GuidToRegistryString(guid)); }

GUID ParseGuidText(const CString& text) {
  GUID guid = GUID_NULL;
  if (FAILED(IIDFromString(text.GetString(), &guid))) guid = GUID_NULL;
  return guid;
}

int32_t ParseInteger(const CString& text) { return LeadingDecimalToInt(std::u16string_view(text)); }

CString TimeOfDayText(DATE value) {
  SYSTEMTIME st{};
  // NaN and infinities are stopped before the conversion.
  if (!std::isfinite(value) || !VariantTimeToSystemTime(value, &st)) return CString(u"Invalid DateTime");
  return CString(text::Format(u"%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond));
}

DATE ParseTimeOfDay(const CString& text) {
  const std::u16string_view s(text);
  size_t at = 0;
  while (at < s.size() && IsBlank(s[at])) ++at;
  int hour = ReadDigits(s, at);
  if (hour < 0 || at >= s.size() || s[at] != u':') return 0.0;
  ++at;
  const size_t minuteAt = at;
  const int minute = ReadDigits(s, at);
  // Minutes need both digits: "10:5" moves `at` by one only and is refused.
  if (minute < 0 || at - minuteAt != 2) return 0.0;
  int second = 0;
  if (at < s.size() && s[at] == u':') {
    ++at;
    const size_t secondAt = at;
    second = ReadDigits(s, at);
    if (second < 0 || at - secondAt != 2) return 0.0;
  }
  while (at < s.size() && IsBlank(s[at])) ++at;
  if (at + 2 <= s.size()) {
    const std::u16string_view marker = s.substr(at, 2);
    const bool am = marker == u"AM" || marker == u"am";
    const bool pm = marker == u"PM" || marker == u"pm";
    if (am || pm) {
      if (hour < 1 || hour > 12) return 0.0;
      // 12 AM gives 12 % 12 + 0 = 0, and 1 PM gives 1 + 12 = 13.
      hour = hour % 12 + (pm ? 12 : 0);
      at += 2;
      while (at < s.size() && IsBlank(s[at])) ++at;
    }
  }
  if (at != s.size() || hour > 23 || minute > 59 || second > 59) return 0.0;
  // "8:30" gives 30600 / 86400.0. Midnight is 0.0 too, so a caller cannot tell it from refused
  // text.
  return (hour * 3600 + minute * 60 + second) / 86400.0;
}

CString AttributeText(const XmlNode& element, const char16_t* name) {
  CString value;
  if (!element.getAttribute(name, value)) value.Empty();
  return value;
}

}  // namespace policy_document
