// Category codes: 32-bit signed numbers naming categories of the category service, and what
// a lookup of them came to. A lookup yields the codes in the order the service gave them.
#pragma once

#include <cstdint>
#include <vector>

using CategoryCodes = std::vector<int32_t>;

// What a category lookup came to. Only kAnswered brings codes (possibly none: the service
// knows no category of the host); the other outcomes leave the codes to be ignored.
enum class LookupOutcome {
  kAnswered,
  kNoServer,         // no server is selected, or the address the selected one needs is empty
  kLockTimedOut,     // the client's settings were not had within the read time-out
  kTransportFailed,  // the server was not reached, or the exchange with it broke off
  kRefused,          // the server answered, but with a refusal, an error or a reply that does not read
  kChoosing,         // a server is being chosen: the lookup does not wait for the choice
  kStopped,          // the client was stopped (the module's unload): nothing is asked any more
};
