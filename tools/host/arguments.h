// The host's argument parser, shared by its commands so that every one names a bad argument
// the same way: "--bogus is an unknown option", "--db needs a value (PATH)", "the entry is
// empty". Each function gives the message in `error` when it refuses; the command answers it
// with ArgumentFailure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/ole_date.h"

struct OptionSpec {
  const char* name;       // "--db"
  const char* valueName;  // what its value is, for the messages ("PATH"); null for a flag
};

class Arguments {
 public:
  // Options (from `options`, in any order, each at most once) and positional arguments in
  // their order; "--" ends the options. A value that begins with "--" is refused: it is
  // another option given where a value was missing.
  bool Parse(const std::vector<std::string>& args, std::span<const OptionSpec> options, std::string* error);

  bool Has(const char* option) const;
  // The option's value; null when the option was not given.
  const std::string* Value(const char* option) const;
  const std::vector<std::string>& positional() const { return positional_; }
  // Refuses fewer than `least` or more than `most` positional arguments, naming what is
  // expected (`expected`, e.g. "SID and URL|-").
  bool RequirePositional(size_t least, size_t most, const char* expected, std::string* error) const;

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
};

// A text argument as UTF-16: refused when empty ("the entry is empty") or not UTF-8.
bool TextArgument(const char* what, const std::string& utf8, std::u16string* out, std::string* error);

// A whole decimal number from `low` to `high`, with a minus sign where `low` is negative.
bool NumberArgument(const char* what, const std::string& text, int64_t low, int64_t high, int64_t* out,
                    std::string* error);

// A policy's GUID in its registry form, the braces optional.
bool PolicyArgument(const std::string& text, GUID* out, std::string* error);
// The registry form of a GUID, as the answers name a policy.
std::string GuidText(const GUID& guid);
// "YYYY-MM-DD" (the day's first second, or with `endOfDay` its last) or
// "YYYY-MM-DDTHH:MM[:SS]" (a space in place of the T too), local time; nullopt for any
// other text.
std::optional<DATE> ParseDate(const std::string& text, bool endOfDay);

// A SID in its string form (S-1-...), as the library takes a user.
bool SidArgument(const std::string& text, std::u16string* out, std::string* error);

// The first line of `in` without its line break, at most `maxBytes` bytes; false at the end
// of the input. A longer line is read to its end and refused with `tooLong` set.
bool ReadLine(std::istream& in, size_t maxBytes, std::string* line, bool* tooLong);

// Where a secret is read from: the option that names its file, the option that takes "-"
// for standard input, and what the secret is, for the messages.
struct SecretOptions {
  const char* fileOption;
  const char* stdinOption;
  const char* what;
};
inline constexpr SecretOptions kPasswordOptions{"--password-file", "--password", "password"};
inline constexpr SecretOptions kModuleIdOptions{"--id-file", "--id", "module id"};

// A secret from its file option or "STDIN-OPTION -" (the first line of standard input), never
// from the command line itself; at most 4096 bytes, refused when empty. Refused too when
// neither option is given.
bool ReadSecret(const Arguments& args, const SecretOptions& from, std::string* secret, std::string* error);

// Overwrites a secret before it is let go.
void Wipe(std::string& secret);
void Wipe(std::u16string& secret);
