// The files that ISettings methods name.
#pragma once

#include <optional>
#include <string>

#include "platform/bstr.h"

// The path of the file a method names, as the file system takes it; none for an empty name
// or one with a NUL in it.
std::optional<std::string> SettingsFilePath(BSTR filename);
