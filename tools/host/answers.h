// How every command of the host answers a failure, so that all of them answer alike: one JSON
// line on standard output,
//   {"hr":"0x...","error":"what failed: why[; what to do]","reason":"what the library says"}
// ("reason" only where the library says something), a line for people on standard error, and
// exit code 1. A call the host cannot make sense of answers the same way with exit code 2,
// and the usage on standard error.
#pragma once

#include <string>
#include <vector>

#include "platform/error_info.h"
#include "platform/hresult.h"

// The exit code of a failure at run time, and of a call the host cannot make sense of.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// What failed, and what the system says of the HRESULT when it has a text for it.
std::string ErrorText(HRESULT hr, const char* what);

// What the library left in the thread's error object about its last failed call, taken from
// there (platform/error_info.h): its records, and their descriptions a line each.
struct LibraryAccount {
  std::vector<ErrorRecord> records;
  std::string Reason() const;
};
LibraryAccount TakeLibraryAccount();

// The JSON line of a failure alone; returns `exitCode`.
int PrintFailure(HRESULT hr, const std::string& error, const std::string& reason = std::string(),
                 int exitCode = kExitFailure);

// A failure of `command`: the JSON line, and "brenvik-host COMMAND: error[: reason]" on
// standard error; returns kExitFailure.
int Failure(const char* command, HRESULT hr, const std::string& error, const std::string& reason = std::string());

// A call of the library that failed with `hr`: what failed, the cause and the next step in
// the host's words (failure_words.h; `next` when the caller knows a better one), and the
// library's own account as the reason.
int LibraryFailure(const char* command, HRESULT hr, const char* what, const std::string& next = std::string());
// The same for a call that opens the policy database (making an object of the library, the
// login): whatever the library says, what keeps it from its database is named first.
int OpeningFailure(const char* command, HRESULT hr, const char* what);

// An argument that is missing, unknown or unusable (E_INVALIDARG): the JSON line, and on
// standard error the message and the command's usage; returns kExitUsage.
int ArgumentFailure(const char* command, const std::string& message);
