// Enumerations of the type library for the global settings that several coclasses read
// and write: the filter status and the user identification mode.
#pragma once

#include <cstdint>

enum StatusFilter : int32_t {
  Disable = 0,
  Active = 1,
  Stop = 2,
  Pause = 3,
};

enum UserIdentificationModes : int32_t {
  WindowsIdentification = 1,
  IPIdentification = 2,
};
