/*
 * Splits a command line into options and positional arguments, and converts single arguments to
 * numbers, GUIDs, SIDs, dates and secrets. A command calls Arguments::Parse first, then asks for
 * options by name and checks the count of positional arguments. The converters keep no state;
 * apart from ParseDate, which just gives nullopt, they explain a refusal in `error`. ReadSecret
 * builds on the parsed options and ReadLine, and wipes what it read when it refuses it.
 */
#include "tools/host/arguments.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>

#include "platform/sid.h"
#include "platform/text.h"

namespace {

constexpr size_t kMaxSecretBytes = 4096;

const OptionSpec* FindOption(std::span<const OptionSpec> options, const std::string& name) {
  for (const OptionSpec& o : options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

std::string Counted(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

}  // namespace

// Starts from empty lists, so an object can parse again. On a refusal the arguments read so far
// stay in it, so the result is of use only after true.
bool Arguments::Parse(const std::vector<std::string>& args, std::span<const OptionSpec> options, std::string* error) {
  options_.clear();
  positional_.clear();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A single dash is no option mark: "-" and "-5" are positional. After a bare "--" even "--db"
    // is.
    if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      positional_.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionSpec* spec = FindOption(options, a);
    if (spec == nullptr) {
      *error = a + " is an unknown option";
      return false;
    }
    // Every accepted option is stored, flags with an empty value, so Has finds an earlier one.
    if (Has(spec->name)) {
      *error = a + " is given twice";
      return false;
    }
    std::string value;
    if (spec->valueName != nullptr) {
      if (i + 1 >= args.size() || args[i + 1].compare(0, 2, "--") == 0) {
        *error = a + " needs a value (" + spec->valueName + ")";
        return false;
      }
      // Moves i past the value, so the loop does not take it for a positional argument.
      value = args[++i];
    }
    options_.emplace_back(spec->name, value);
  }
  return true;
}

bool Arguments::Has(const char* option) const { return Value(option) != nullptr; }

// The pointer leads into options_ and holds until the next Parse. A flag that was given yields an
// empty string, not null.
const std::string* Arguments::Value(const char* option) const {
  for (const auto& [name, value] : options_) {
    if (name == option) return &value;
  }
  return nullptr;
}

bool Arguments::RequirePositional(size_t least, size_t most, const char* expected, std::string* error) const {
  if (positional_.size() >= least && positional_.size() <= most) return true;
  // With most 0 and more than most given, positional_[0] exists and can be named.
  if (positional_.size() > most && most == 0) {
    *error = "'" + positional_[0] + "' is not an argument of this command";
  } else {
    *error = std::string("expected ") + expected + ", got " + Counted(positional_.size());
  }
  return false;
}

bool TextArgument(const char* what, const std::string& utf8, std::u16string* out, std::string* error) {
  if (utf8.empty()) {
    *error = std::string(what) + " is empty";
    return false;
  }
  if (!text::Utf8ToUtf16(utf8, *out)) {
    *error = std::string(what) + " is not UTF-8";
    return false;
  }
  return true;
}

bool NumberArgument(const char* what, const std::string& text, int64_t low, int64_t high, int64_t* out,
                    std::string* error) {
  // A minus sign only where the range has negative numbers: "-0" is no port.
  const bool negative = low < 0 && !text.empty() && text[0] == '-';
  // Where `low` is not negative the sign stays among the digits and is refused there. With low
  // -10, "-5" leaves "5", which is negated after the loop.
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  int64_t n = 0;
  // Refuses an empty text, a lone minus sign and more than 18 digits, leading zeros included.
  bool ok = !digits.empty() && digits.size() <= 18;
  for (const char c : digits) {
    if (c < '0' || c > '9') ok = false;
    else n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  if (!ok || n < low || n > high) {
    *error = std::string(what) + " is a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not '" + text + "'";
    return false;
  }
  *out = n;
  return true;
}

bool PolicyArgument(const std::string& text, GUID* out, std::string* error) {
  std::u16string wide = text::FromUtf8Lossy(text);
  // Adds both braces when the first is missing; a text that has only the opening one goes on as it
  // is and is left to the GUID parser.
  if (!wide.empty() && wide.front() != u'{') wide = u"{" + wide + u"}";
  if (GuidFromRegistryString(wide, out)) return true;
  *error = "'" + text + "' is no policy GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, braces optional)";
  return false;
}

std::string GuidText(const GUID& guid) { return text::ToUtf8Lossy(GuidToRegistryString(guid)); }

bool SidArgument(const std::string& text, std::u16string* out, std::string* error) {
  CSid sid;
  if (!TextArgument("the SID", text, out, error)) return false;
  // The parsed SID only proves the form; the caller gets the text. `out` is already filled when
  // this refuses.
  if (!CSid::FromString(*out, &sid)) {
    *error = "'" + text + "' is not a SID (S-1-5-21-...)";
    return false;
  }
  return true;
}

// Takes bytes straight from the stream buffer and drops those beyond maxBytes up to the line
// break, so the next call starts on the next line. True with `tooLong` set means a line was there
// but is cut.
bool ReadLine(std::istream& in, size_t maxBytes, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
    any = true;
    if (c == '\n') break;
    if (line->size() < maxBytes) line->push_back(static_cast<char>(c));
    else *tooLong = true;
  }
  // `any` tells an empty line, which is a result, from the end of the input. A last line without a
  // break counts as a line.
  if (!any) {
    in.setstate(std::ios::eofbit);
    return false;
  }
  if (!*tooLong && !line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool ReadSecret(const Arguments& args, const SecretOptions& from, std::string* secret, std::string* error) {
  const std::string what = from.what;
  const std::string fileOption = from.fileOption, stdinOption = from.stdinOption;
  const std::string* file = args.Value(from.fileOption);
  const std::string* dash = args.Value(from.stdinOption);
  // These three checks come before any reading, so a wrong call neither opens the file nor waits
  // on standard input.
  if (file != nullptr && dash != nullptr) {
    *error = "give the " + what + " one way only: " + fileOption + " FILE or " + stdinOption + " -";
    return false;
  }
  if (dash != nullptr && *dash != "-") {
    *error = stdinOption + " takes - (standard input): a " + what + " never stands on the command line";
    return false;
  }
  if (file == nullptr && dash == nullptr) {
    *error = "the " + what + " is read from " + fileOption + " FILE or " + stdinOption + " - (standard input)";
    return false;
  }
  bool tooLong = false, read = false;
  const std::string source = file != nullptr ? *file : std::string("standard input");
  if (file != nullptr) {
    std::ifstream in(*file);
    read = in && ReadLine(in, kMaxSecretBytes, secret, &tooLong);
  } else {
    read = ReadLine(std::cin, kMaxSecretBytes, secret, &tooLong);
  }
  if (!read) {
    *error = "no " + what + " could be read from " + source;
  } else if (tooLong) {
    *error = "the " + what + " in " + source + " is longer than " + std::to_string(kMaxSecretBytes) + " bytes";
  } else if (secret->empty()) {
    *error = "the " + what + " in " + source + " is empty";
  } else {
    return true;
  }
  // Every refusal after reading comes here, so a cut secret does not stay with the caller.
  Wipe(*secret);
  return false;
}

void Wipe(std::string& secret) {
  // Volatile keeps the compiler from dropping writes to memory that is not read again. clear()
  // must come last, as the loop needs the size.
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

void Wipe(std::u16string& secret) {
  volatile char16_t* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

std::optional<DATE> ParseDate(const std::string& text, bool endOfDay) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  SYSTEMTIME st{};
  const int n =
      std::sscanf(text.c_str(), "%4u-%2u-%2u%n%c%2u:%2u%n:%2u%n", &y, &mo, &d, &used, &sep, &h, &mi, &used, &s, &used);
  // "2024-05-01T10" stops after the hour with used still 10 of 13 characters, so half a time is
  // refused like any other trailing text.
  if (n < 3 || static_cast<size_t>(used) != text.size()) return std::nullopt;
  if (n > 3 && sep != 'T' && sep != ' ') return std::nullopt;
  // Only a bare date is moved to its last second; a time that was given stands even with
  // `endOfDay`.
  if (n == 3 && endOfDay) {
    h = 23;
    mi = 59;
    s = 59;
  }
  // Keeps the fields in range before they are narrowed to WORD; the length of the month is not
  // looked at here.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  DATE date = 0;
  if (SystemTimeToVariantTime(&st, &date) != TRUE) return std::nullopt;
  return date;
}
