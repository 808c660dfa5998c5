// The host's own words for a call of the library that failed: what stands in the way and what
// to do next. For a call that opens the database (`opening`), and for any call whose account
// says that the database could not be used (none, or the engine's or the cipher's records),
// the words come from what the installation holds: the product key's "DB", the file it names
// and the stored settings of that file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error_info.h"
#include "platform/hresult.h"

struct FailureWords {
  std::string cause;  // "no policy database at /var/lib/brenvik/policy.db"
  std::string next;   // "run brenvik-host init"; empty when there is nothing to do
};

// Nullopt when the host has no words of its own for the failure; the HRESULT's text serves.
std::optional<FailureWords> WordsForFailure(HRESULT hr, const std::vector<ErrorRecord>& records, bool opening);
