// How every command of the host answers a failure, so that all of them answer alike: one JSON
// line on standard output,
//   {"hr":"0x...","error":"what failed[: the HRESULT's text]","reason":"what the library logged"}
// ("reason" only where there is one), a line for people on standard error, and exit code 2.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

// The exit code of every failure.
inline constexpr int kExitFailure = 2;

// What failed, and what the system says of the HRESULT when it has a text for it.
std::string ErrorText(HRESULT hr, const char* what);

// A point in the event log: a failure of the library found after it is explained by the error
// entries the library wrote since (another process's entries of the same moment included).
class EventLogMark {
 public:
  EventLogMark();
  // The messages of the error entries written since the mark, oldest first, a line each;
  // empty when there are none or the log cannot be read.
  std::string ErrorsSince() const;

 private:
  int64_t newest_;
};

// The JSON line of a failure alone; returns kExitFailure.
int PrintFailure(HRESULT hr, const std::string& error, const std::string& reason = std::string());

// A failure of `command`: the JSON line, and "brenvik-host COMMAND: error[: reason]" on
// standard error; returns kExitFailure.
int Failure(const char* command, HRESULT hr, const std::string& error, const std::string& reason = std::string());

// A call of the library that failed with `hr`: ErrorText(hr, what) and the reason logged
// since `mark`.
int LibraryFailure(const char* command, HRESULT hr, const char* what, const EventLogMark& mark);

// An argument that is missing, unknown or unusable (E_INVALIDARG): the JSON line, and on
// standard error the message and the command's usage.
int ArgumentFailure(const char* command, const std::string& message);
