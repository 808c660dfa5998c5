// A library preloaded (LD_PRELOAD) into a process under test to kill it at a chosen point of
// its work: it counts the calls that change files — writes other than to standard output and
// error, truncations, renames, unlinks, folders and files made — and sends the process
// SIGKILL right before the call numbered $KILL_SHIM_AT (from 1). With $KILL_SHIM_COUNT set
// to a path, it writes the number of such calls there when the process exits, so that a test
// can kill a second run at each of them in turn. The process itself is not changed: what is
// left on disk is what a kill at that point leaves.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> g_calls{0};
long g_killAt = 0;
const char* g_countFile = nullptr;

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Count() {
  if (++g_calls == g_killAt) kill(getpid(), SIGKILL);
}

// The mode argument of an open that has one; an open that may make or empty a file counts.
mode_t Opening(int flags, va_list rest) {
  if ((flags & (O_CREAT | O_TRUNC)) != 0) Count();
  const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return hasMode ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

__attribute__((constructor)) void Start() {
  if (const char* at = std::getenv("KILL_SHIM_AT")) g_killAt = std::atol(at);
  g_countFile = std::getenv("KILL_SHIM_COUNT");
}

__attribute__((destructor)) void Finish() {
  if (g_countFile == nullptr) return;
  // Written with the real calls, so that the report is not counted.
  const int fd = Real<int (*)(const char*, int, ...)>("open")(g_countFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld\n", g_calls.load());
  Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, text, static_cast<size_t>(n));
  close(fd);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > 2) Count();
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  Count();
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  Count();
  return real(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (fd > 2) Count();
  return real(fd, parts, count);
}

int ftruncate(int fd, off_t length) {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  Count();
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static const auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  Count();
  return real(fd, length);
}

int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  Count();
  return real(from, to);
}

int unlink(const char* path) {
  static const auto real = Real<int (*)(const char*)>("unlink");
  Count();
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  Count();
  return real(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  Count();
  return real(path, mode);
}

int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = Opening(flags, rest);
  va_end(rest);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = Opening(flags, rest);
  va_end(rest);
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = Opening(flags, rest);
  va_end(rest);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = Opening(flags, rest);
  va_end(rest);
  return real(dir, path, flags, mode);
}

}  // extern "C"
