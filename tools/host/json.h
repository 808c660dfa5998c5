// One-line JSON answers of the host tool: every answer, a failure too, is one object on one
// line of standard output, flushed at once so that a caller reading line by line can pair
// each question with its answer. A stream of questions holds its answers instead and lets
// them go in blocks, whenever no further question is waiting (tools/host/input_lines.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bstr.h"
#include "platform/hresult.h"
#include "platform/ole_date.h"

// A JSON string of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& utf8);
// "0x%08x", as the answers give an HRESULT.
std::string HresultText(HRESULT hr);
// A JSON string of a BSTR; null for the null BSTR.
std::string Json(BSTR text);
// "YYYY-MM-DDTHH:MM:SS", local time, of a DATE; empty for one out of range.
std::string DateText(DATE date);

// One answer, its line break included: printed and flushed, or held while answers are held.
void PrintAnswer(std::string_view line);
// From HoldAnswers(true) on, answers are held until FlushAnswers (or HoldAnswers(false)).
void HoldAnswers(bool hold);
void FlushAnswers();

// An answer built member by member, in order, then printed as one line.
class JsonLine {
 public:
  JsonLine& Text(const char* name, const std::string& utf8);
  JsonLine& Number(const char* name, int64_t value);
  JsonLine& Bool(const char* name, bool value);
  // A value that is JSON already (an array of numbers, say).
  JsonLine& Raw(const char* name, const std::string& json);
  // The HRESULT as "hr":"0x...".
  JsonLine& Hresult(HRESULT hr) { return Text("hr", HresultText(hr)); }
  // Prints the object and a line break on standard output (PrintAnswer).
  void Print() const;
  // The object as a JSON value, for an answer that nests it.
  std::string Object() const { return "{" + members_ + "}"; }

 private:
  JsonLine& Member(const char* name, const std::string& json);
  std::string members_;
};
