// GetFileAttributesW over stat(): a file that cannot be reached is INVALID_FILE_ATTRIBUTES
// (the thread's last error tells why), a directory has FILE_ATTRIBUTE_DIRECTORY, and a file
// without any write bit in its mode is FILE_ATTRIBUTE_READONLY. The read-only attribute is
// the file's own mark, not the caller's rights: root, who may write anything, still sees
// a file of mode 0444 as read-only.
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

DWORD GetFileAttributesW(const char16_t* path);
