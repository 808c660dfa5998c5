// The product's registry key and the names of its values: the database path, the settings
// text (the database password's cipher text), its key material and the category servers.
#pragma once

#include "platform/registry.h"

inline constexpr const char16_t* kProductKeyPath = u"SOFTWARE\\TOLM\\OrvanexPro2";
// KEY_READ | KEY_WOW64_64KEY: the 64-bit view from any process.
inline constexpr REGSAM kProductKeyReadAccess = 0x20119;
// KEY_WRITE in the 64-bit view, as the product key is always written.
inline constexpr REGSAM kProductKeyWriteAccess = KEY_WRITE | KEY_WOW64_64KEY;

inline constexpr const char16_t* kDbValueName = u"DB";
inline constexpr const char16_t* kSettingsValueName = u"Settings";
inline constexpr const char16_t* kKeyMaterialValueName = u"TRV Administrator";
// The category servers the client chooses from.
inline constexpr const char16_t* kAddressDnsValueName = u"AddressDNS";
inline constexpr const char16_t* kMasterGmbValueName = u"MasterGMB";
inline constexpr const char16_t* kMasterGmbPortValueName = u"MasterGMBPort";

// Capacities of the values as the system reads them.
inline constexpr DWORD kDbPathChars = 260;  // terminator included
inline constexpr DWORD kSettingsBytes = 1024;
