/*
 * Answers from one stat() call, which follows symbolic links, so a link reports the attributes of
 * its target and a dangling link counts as missing.
 */
#include "platform/file_attributes.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/hresult.h"
#include "platform/last_error.h"
#include "platform/text.h"

DWORD GetFileAttributesW(const char16_t* path) {
  std::string narrow;
  if (path == nullptr || !text::Utf16ToUtf8(path, narrow) || narrow.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  if (stat(narrow.c_str(), &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // NORMAL is given only when no other attribute is set, so it is never combined with DIRECTORY or
  // READONLY.
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}
