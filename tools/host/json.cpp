/*
 * Builds one-line JSON objects and writes them to standard output. Text goes through JsonString,
 * which repairs and escapes it; the JsonLine calls append name and value pairs to one string in
 * call order, with no check for a repeated name, and Print wraps them in braces for PrintAnswer.
 * Whether an answer is flushed at once depends on g_held, which the whole process shares.
 */
#include "tools/host/json.h"

#include <cstdio>

#include "platform/text.h"

std::string Json(BSTR text) {
  // The length comes from the BSTR itself, so a NUL inside the text does not cut it short.
  return text != nullptr ? JsonString(text::ToUtf8Lossy(std::u16string_view(text, SysStringLen(text)))) : "null";
}

std::string DateText(DATE date) {
  SYSTEMTIME st{};
  if (VariantTimeToSystemTime(date, &st) != TRUE) return "";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

std::string JsonString(const std::string& utf8) {
  std::u16string checked;
  const std::string& s = text::Utf8ToUtf16(utf8, checked) ? utf8 : text::ToUtf8Lossy(text::FromUtf8Lossy(utf8));
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string HresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(hr));
  return buf;
}

JsonLine& JsonLine::Member(const char* name, const std::string& json) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonString(name) + ":" + json;
  return *this;
}

JsonLine& JsonLine::Text(const char* name, const std::string& utf8) { return Member(name, JsonString(utf8)); }

JsonLine& JsonLine::Number(const char* name, int64_t value) { return Member(name, std::to_string(value)); }

JsonLine& JsonLine::Bool(const char* name, bool value) { return Member(name, value ? "true" : "false"); }

JsonLine& JsonLine::Raw(const char* name, const std::string& json) { return Member(name, json); }

namespace {

bool g_held = false;

}  // namespace

void PrintAnswer(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // While answers are held they sit in the buffer of stdout, which may still write them out by
  // itself when it fills.
  if (!g_held) std::fflush(stdout);
}

void HoldAnswers(bool hold) {
  g_held = hold;
  if (!hold) FlushAnswers();
}

void FlushAnswers() { std::fflush(stdout); }

void JsonLine::Print() const { PrintAnswer(Object() + "\n"); }
