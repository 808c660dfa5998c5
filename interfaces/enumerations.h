// The enumerations of the type library that several coclasses share: the filter status, the
// user identification mode, and the access values of process and device rules.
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

enum ProcessesAccess : int32_t {
  allow = 0,
  AllBlock = 1,
  RunBlock = 1,
  NetworkBlock = 2,
};

enum DevicesAccess : int32_t {
  DeviceAllow = 0,
  DeviceAllBlock = 1,
  OnlyOneBlock = 2,
};

enum EnumStandbyMode : int32_t {
  Online = 0,
  Standby = 1,
  Shutdown = 2,
};
