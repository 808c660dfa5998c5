// What the host's commands share for a failure of the library.
#pragma once

#include <string>

#include "platform/hresult.h"

// What failed, and what the system says of the HRESULT when it has a text for it.
std::string ErrorText(HRESULT hr, const char* what);
