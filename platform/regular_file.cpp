/*
 * Moves whole files between disk and memory through POSIX calls and reports the result as a
 * FileResult. The read and the write both get their descriptor from OpenRegular, loop until the
 * transfer ends or fails, and give the descriptor to Closed, which keeps the first error. A read
 * that ends in anything but kDone leaves the caller's string empty.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

FileResult Failed(int error) { return {FileOutcome::kFailed, error}; }

// Closes `fd`; the result given, or the close's failure when there was none before.
FileResult Closed(int fd, FileResult result) {
  if (close(fd) != 0 && result.outcome == FileOutcome::kDone) return Failed(errno);
  return result;
}

// Opens the path, unless it names an existing file that is not regular.
int OpenRegular(const std::string& path, int flags, FileResult* refused) {
  struct stat st {};
  // With O_CREAT a failing stat is let through: the file may simply not exist yet, and open
  // reports any other trouble with its own errno.
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *refused = {FileOutcome::kNotRegular, 0};
      return -1;
    }
  } else if ((flags & O_CREAT) == 0) {
    *refused = Failed(errno);
    return -1;
  }
  // Should a pipe take the path's place after the stat, O_NONBLOCK keeps open from waiting for its
  // other end. O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    *refused = Failed(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *refused = {FileOutcome::kNotRegular, 0};
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  bytes->clear();
  FileResult result;
  const int fd = OpenRegular(path, O_RDONLY, &result);
  if (fd < 0) return result;
  char buffer[65536];
  while (result.outcome == FileOutcome::kDone) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Failed(errno);
    } else if (n == 0) {
      break;
    } else if (bytes->size() + static_cast<size_t>(n) > maxBytes) {
      // Checked before the append, so `bytes` never grows past maxBytes. A file of exactly
      // maxBytes passes, as its end shows as a read of 0.
      result = {FileOutcome::kTooLarge, 0};
    } else {
      bytes->append(buffer, static_cast<size_t>(n));
    }
  }
  result = Closed(fd, result);
  if (result.outcome != FileOutcome::kDone) bytes->clear();
  return result;
}

FileResult WriteRegularFile(const std::string& path, std::string_view bytes) {
  FileResult result;
  const int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, &result);
  if (fd < 0) return result;
  size_t written = 0;
  while (written < bytes.size() && result.outcome == FileOutcome::kDone) {
    // write may take fewer bytes than asked, so each round goes on from `written`.
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Failed(errno);
    } else {
      written += static_cast<size_t>(n);
    }
  }
  return Closed(fd, result);
}
