// Whole files in and out, for the files a caller names (documents, list files): only regular
// files are ever read or written. Anything else (a directory, a device, a pipe) is refused
// before it is opened, and once more after, should the path have changed between, so that no
// call opens a device or waits on a pipe. Reads are bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class FileOutcome {
  kDone,
  kNotRegular,  // the path names something other than a regular file
  kTooLarge,    // the file holds more than the read allows
  kFailed,      // the system call failed: `error` is its errno
};

struct FileResult {
  FileOutcome outcome = FileOutcome::kDone;
  int error = 0;
};

// The whole file into `bytes` (empty unless kDone).
FileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes);
// The file's contents replaced by `bytes`; a new file (mode 0666 less the umask) when there
// is none.
FileResult WriteRegularFile(const std::string& path, std::string_view bytes);
