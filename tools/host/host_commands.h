// What the host's commands share for a failure of the library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

// What failed, and what the system says of the HRESULT when it has a text for it.
std::string ErrorText(HRESULT hr, const char* what);

// The newest entry of the event log, for PrintLibraryFailure (0 when there is none).
int64_t LastEventLogId();
// A failure of the library: the JSON answer with `message`, and on stderr "brenvik-host
// COMMAND: " with the message and what the newest error entry after `entriesBefore` says.
// The exit code.
int PrintLibraryFailure(HRESULT hr, const std::string& message, const char* command, int64_t entriesBefore);
