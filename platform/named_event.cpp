#include "platform/named_event.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/hresult.h"
#include "platform/last_error.h"
#include "platform/state_folder.h"

namespace {

constexpr uint32_t kMagic = 0x42524E45;  // "BRNE"
constexpr uint32_t kLayoutVersion = 1;
constexpr size_t kMaxHolders = 64;
// shm_open's objects are the files of this folder; link() there publishes a new object
// under its name only once it is complete.
constexpr const char* kShmFolder = "/dev/shm";
constexpr std::u16string_view kGlobalPrefix = u"Global\\";
constexpr size_t kMaxObjectName = 250;

static_assert(std::atomic<uint32_t>::is_always_lock_free);

// A process that holds handles; the start time tells a reused pid from the process itself.
struct Holder {
  int32_t pid;
  uint32_t handles;
  uint64_t startTime;
};

// The shared object. Everything but `magic` and `wakeups` is guarded by `mutex`, and so is
// the name: it is removed only with the mutex held, so a process holding the mutex can tell
// whether the name still leads to the object it has mapped.
struct EventState {
  std::atomic<uint32_t> magic;
  uint32_t version;
  pthread_mutex_t mutex;
  std::atomic<uint32_t> wakeups;  // bumped by SetEvent; waiters sleep on it
  uint32_t manualReset;
  uint32_t signalled;
  Holder holders[kMaxHolders];
};

struct ProcessIdentity {
  pid_t pid = 0;
  uint64_t startTime = 0;
};

// The start time of a live process, from /proc/<pid>/stat; false when it is gone or a zombie.
// `known` is set when the start time could be read.
bool ProcessStartTime(pid_t pid, uint64_t* startTime, bool* known) {
  *known = false;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ESRCH) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
  }
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return kill(pid, 0) == 0 || errno == EPERM;
  const std::string line(buffer, static_cast<size_t>(n));
  // The command name in parentheses may hold anything; the fields after it are plain:
  // the state is field 3 and the start time field 22 of proc(5).
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return true;
  std::vector<std::string> fields;
  size_t at = close + 1;
  while (fields.size() < 20) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    const size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  if (fields.size() < 20 || fields[0].empty()) return true;
  if (fields[0][0] == 'Z' || fields[0][0] == 'X') return false;
  char* endp = nullptr;
  const unsigned long long start = std::strtoull(fields[19].c_str(), &endp, 10);
  if (endp == nullptr || *endp != 0) return true;
  *startTime = start;
  *known = true;
  return true;
}

ProcessIdentity Self() {
  static std::mutex mutex;
  static ProcessIdentity self;
  std::lock_guard lock(mutex);
  if (self.pid != getpid()) {  // first use, or a child after fork()
    self.pid = getpid();
    bool known;
    if (!ProcessStartTime(self.pid, &self.startTime, &known) || !known) self.startTime = 0;
  }
  return self;
}

bool HolderAlive(const Holder& h) {
  uint64_t start = 0;
  bool known = false;
  if (!ProcessStartTime(h.pid, &start, &known)) return false;
  return !known || h.startTime == 0 || start == h.startTime;
}

bool Lock(EventState* s) {
  const int r = pthread_mutex_lock(&s->mutex);
  if (r == EOWNERDEAD) {
    // A process died inside a short update of single fields; the state stays usable.
    pthread_mutex_consistent(&s->mutex);
    return true;
  }
  if (r != 0) SetLastError(Win32ErrorFromErrno(r));
  return r == 0;
}

void Unlock(EventState* s) { pthread_mutex_unlock(&s->mutex); }

uint32_t OpenHandles(const EventState* s) {
  uint32_t n = 0;
  for (const Holder& h : s->holders) n += h.handles;
  return n;
}

void DropDeadHolders(EventState* s, pid_t self) {
  for (Holder& h : s->holders) {
    if (h.handles != 0 && h.pid != self && !HolderAlive(h)) h = Holder{};
  }
}

bool AddHolder(EventState* s, const ProcessIdentity& self) {
  Holder* free = nullptr;
  for (Holder& h : s->holders) {
    if (h.handles != 0 && h.pid == self.pid) {
      ++h.handles;
      return true;
    }
    if (h.handles == 0 && free == nullptr) free = &h;
  }
  if (free == nullptr) return false;
  *free = Holder{self.pid, 1, self.startTime};
  return true;
}

void RemoveHolder(EventState* s, pid_t self) {
  for (Holder& h : s->holders) {
    if (h.handles != 0 && h.pid == self) {
      if (--h.handles == 0) h = Holder{};
      return;
    }
  }
}

// `s` is a constructed, zeroed state.
void InitState(EventState* s, bool manualReset, bool signalled) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  s->version = kLayoutVersion;
  s->manualReset = manualReset ? 1 : 0;
  s->signalled = signalled ? 1 : 0;
  s->magic.store(kMagic, std::memory_order_release);
}

void WakeAll(EventState* s) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s->wakeups), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps until `wakeups` moves away from `seen`, the time runs out or a signal comes.
void SleepOnWakeups(EventState* s, uint32_t seen, const timespec* relative) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s->wakeups), FUTEX_WAIT, seen, relative, nullptr, 0);
}

struct ObjectId {
  dev_t device = 0;
  ino_t inode = 0;
};

// Whether the event's name (its path under kShmFolder) still leads to the object `id`;
// checked with its mutex held.
bool NameLeadsTo(const std::string& path, const ObjectId& id) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
}

// One handle's view of an event: its own mapping of a named one, or the process's state of
// an unnamed one.
// A named one is made, its names included, before anything of the system's is taken for it,
// so that nothing after that can fail to allocate; until then it holds no state.
struct EventObject {
  EventState* state = nullptr;
  std::string objectName;  // empty for an unnamed event
  std::string path;        // of the name, under kShmFolder
  ObjectId id;
  pid_t countedFor = 0;  // the process whose handle count this handle is part of

  static std::shared_ptr<EventObject> Named(const std::string& objectName) {
    auto object = std::make_shared<EventObject>();
    object->objectName = objectName;
    object->path = std::string(kShmFolder) + objectName;
    return object;
  }

  ~EventObject() {
    if (state == nullptr) return;
    if (objectName.empty()) {
      pthread_mutex_destroy(&state->mutex);
      delete state;
      return;
    }
    if (countedFor == getpid() && Lock(state)) {
      RemoveHolder(state, countedFor);
      DropDeadHolders(state, countedFor);
      if (OpenHandles(state) == 0 && NameLeadsTo(path, id)) shm_unlink(objectName.c_str());
      Unlock(state);
    }
    munmap(state, sizeof(EventState));
  }
};

struct HandleEntry {
  std::shared_ptr<EventObject> object;
  DWORD access;
};

std::mutex g_handlesMutex;
std::unordered_map<uintptr_t, HandleEntry> g_handles;
uintptr_t g_lastHandle = 0;

HANDLE AddHandle(std::shared_ptr<EventObject> object, DWORD access) {
  std::lock_guard lock(g_handlesMutex);
  g_lastHandle += 4;  // handle values are multiples of 4, as on Windows
  g_handles.emplace(g_lastHandle, HandleEntry{std::move(object), access});
  return reinterpret_cast<HANDLE>(g_lastHandle);
}

std::shared_ptr<EventObject> FindHandle(HANDLE handle, DWORD needed) {
  std::lock_guard lock(g_handlesMutex);
  const auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((it->second.access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return it->second.object;
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string ScopePrefix() {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(state::ConfiguredStateFolder())));
  return std::string("/brenvik-") + hash + "-";
}

// The shared-memory name of an event name; the scope part keeps per-user names of different
// users apart, and the event name is kept readable where it is plain.
bool ObjectNameOf(std::u16string_view name, std::string* objectName, bool* perUser) {
  *perUser = name.substr(0, kGlobalPrefix.size()) != kGlobalPrefix;
  if (!*perUser) name.remove_prefix(kGlobalPrefix.size());
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string out = ScopePrefix() + (*perUser ? "u" + std::to_string(geteuid()) : std::string("g")) + "-";
  for (char16_t c : name) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' ||
        c == u'.') {
      out += static_cast<char>(c);
    } else {
      char escaped[6];
      std::snprintf(escaped, sizeof escaped, "%%%04x", static_cast<unsigned>(c));
      out += escaped;
    }
    if (out.size() > kMaxObjectName) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
  }
  *objectName = std::move(out);
  return true;
}

enum class Outcome { kOpened, kMissing, kRetry, kFailed };

EventState* MapObject(int fd) {
  void* p = mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<EventState*>(p);
}

Outcome OpenExisting(const std::string& objectName, bool perUser, std::shared_ptr<EventObject>* out) {
  std::shared_ptr<EventObject> object = EventObject::Named(objectName);
  const int fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return Outcome::kMissing;
    SetLastError(Win32ErrorFromErrno(errno));
    return Outcome::kFailed;
  }
  struct stat st{};
  const bool statOk = fstat(fd, &st) == 0;
  if (!statOk || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(EventState))) {
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);  // not an event of ours
    return Outcome::kFailed;
  }
  // Another account must not plant objects in a user's own namespace.
  if (perUser && st.st_uid != geteuid()) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return Outcome::kFailed;
  }
  EventState* s = MapObject(fd);
  const int mapError = errno;
  close(fd);
  if (s == nullptr) {
    SetLastError(Win32ErrorFromErrno(mapError));
    return Outcome::kFailed;
  }
  if (s->magic.load(std::memory_order_acquire) != kMagic || s->version != kLayoutVersion) {
    munmap(s, sizeof(EventState));
    SetLastError(ERROR_INVALID_HANDLE);
    return Outcome::kFailed;
  }
  if (!Lock(s)) {
    munmap(s, sizeof(EventState));
    return Outcome::kFailed;
  }
  auto unmap = [s] { munmap(s, sizeof(EventState)); };
  const ObjectId id{st.st_dev, st.st_ino};
  if (!NameLeadsTo(object->path, id)) {  // its last holder let go while we looked it up
    Unlock(s);
    unmap();
    return Outcome::kRetry;
  }
  const ProcessIdentity self = Self();
  DropDeadHolders(s, self.pid);
  if (OpenHandles(s) == 0) {
    // Every holder died: the event is gone, and the name is free for a new one.
    shm_unlink(objectName.c_str());
    Unlock(s);
    unmap();
    return Outcome::kMissing;
  }
  if (!AddHolder(s, self)) {
    Unlock(s);
    unmap();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Outcome::kFailed;
  }
  Unlock(s);
  object->state = s;
  object->id = id;
  object->countedFor = self.pid;
  *out = std::move(object);
  return Outcome::kOpened;
}

// Builds the object under a name of its own and links it to the event's name when complete,
// so that nobody ever maps a half-made event.
Outcome CreateNew(const std::string& objectName, mode_t mode, bool manualReset, bool initialState,
                  std::shared_ptr<EventObject>* out) {
  static std::atomic<uint32_t> counter{0};
  const ProcessIdentity self = Self();
  std::shared_ptr<EventObject> object = EventObject::Named(objectName);
  std::string draft, draftPath;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    draft = ScopePrefix() + "new-" + std::to_string(self.pid) + "-" + std::to_string(counter.fetch_add(1));
    draftPath = std::string(kShmFolder) + draft;
    fd = shm_open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return Outcome::kFailed;
  }
  EventState* s = nullptr;
  int error = 0;
  struct stat st{};
  if (fchmod(fd, mode) != 0 || ftruncate(fd, sizeof(EventState)) != 0 || fstat(fd, &st) != 0 ||
      (s = MapObject(fd)) == nullptr) {
    error = errno;
  }
  close(fd);
  if (s == nullptr) {
    shm_unlink(draft.c_str());
    SetLastError(Win32ErrorFromErrno(error));
    return Outcome::kFailed;
  }
  InitState(new (s) EventState(), manualReset, initialState);
  AddHolder(s, self);
  const int linked = link(draftPath.c_str(), object->path.c_str());
  error = errno;
  shm_unlink(draft.c_str());
  if (linked != 0) {
    munmap(s, sizeof(EventState));
    if (error == EEXIST) return Outcome::kRetry;  // another process made it first
    SetLastError(Win32ErrorFromErrno(error));
    return Outcome::kFailed;
  }
  object->state = s;
  object->id = ObjectId{st.st_dev, st.st_ino};
  object->countedFor = self.pid;
  *out = std::move(object);
  return Outcome::kOpened;
}

// Racing creators, closers and dead holders can each send a look-up round again; a few
// rounds always settle it.
constexpr int kMaxRounds = 32;

bool IsUnnamed(const char16_t* name) { return name == nullptr || *name == 0; }

}  // namespace

HANDLE CreateEventW(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const char16_t* name) {
  if (IsUnnamed(name)) {
    auto object = std::make_shared<EventObject>();
    object->state = new EventState();
    InitState(object->state, manualReset != FALSE, initialState != FALSE);
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(object), EVENT_ALL_ACCESS);
  }
  std::string objectName;
  bool perUser = false;
  if (!ObjectNameOf(name, &objectName, &perUser)) return nullptr;
  const mode_t mode = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr
                          ? attributes->lpSecurityDescriptor->objectMode & 0777
                          : kDefaultObjectMode;
  for (int round = 0; round < kMaxRounds; ++round) {
    std::shared_ptr<EventObject> object;
    Outcome r = OpenExisting(objectName, perUser, &object);
    if (r == Outcome::kOpened) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return AddHandle(std::move(object), EVENT_ALL_ACCESS);
    }
    if (r == Outcome::kFailed) return nullptr;
    if (r == Outcome::kRetry) continue;
    r = CreateNew(objectName, mode, manualReset != FALSE, initialState != FALSE, &object);
    if (r == Outcome::kOpened) {
      SetLastError(ERROR_SUCCESS);
      return AddHandle(std::move(object), EVENT_ALL_ACCESS);
    }
    if (r == Outcome::kFailed) return nullptr;
  }
  SetLastError(ERROR_TIMEOUT);
  return nullptr;
}

HANDLE OpenEventW(DWORD desiredAccess, BOOL, const char16_t* name) {
  if (IsUnnamed(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string objectName;
  bool perUser = false;
  if (!ObjectNameOf(name, &objectName, &perUser)) return nullptr;
  for (int round = 0; round < kMaxRounds; ++round) {
    std::shared_ptr<EventObject> object;
    switch (OpenExisting(objectName, perUser, &object)) {
      case Outcome::kOpened: return AddHandle(std::move(object), desiredAccess);
      case Outcome::kMissing: SetLastError(ERROR_FILE_NOT_FOUND); return nullptr;
      case Outcome::kFailed: return nullptr;
      case Outcome::kRetry: break;
    }
  }
  SetLastError(ERROR_TIMEOUT);
  return nullptr;
}

BOOL SetEvent(HANDLE event) {
  const auto object = FindHandle(event, EVENT_MODIFY_STATE);
  if (!object || !Lock(object->state)) return FALSE;
  object->state->signalled = 1;
  object->state->wakeups.fetch_add(1);
  Unlock(object->state);
  // Every waiter looks again; of an auto-reset event's waiters only the first takes it.
  WakeAll(object->state);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  const auto object = FindHandle(event, EVENT_MODIFY_STATE);
  if (!object || !Lock(object->state)) return FALSE;
  object->state->signalled = 0;
  Unlock(object->state);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds) {
  const auto object = FindHandle(event, SYNCHRONIZE);
  if (!object) return WAIT_FAILED;
  EventState* s = object->state;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!Lock(s)) return WAIT_FAILED;
  while (true) {
    if (s->signalled != 0) {
      if (s->manualReset == 0) s->signalled = 0;
      Unlock(s);
      return WAIT_OBJECT_0;
    }
    timespec remaining{};
    if (milliseconds != INFINITE) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        Unlock(s);
        return WAIT_TIMEOUT;
      }
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      remaining.tv_sec = static_cast<time_t>(ns / 1000000000);
      remaining.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    const uint32_t seen = s->wakeups.load();
    Unlock(s);
    SleepOnWakeups(s, seen, milliseconds == INFINITE ? nullptr : &remaining);
    if (!Lock(s)) return WAIT_FAILED;
  }
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<EventObject> object;
  {
    std::lock_guard lock(g_handlesMutex);
    const auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second.object);
    g_handles.erase(it);
  }
  // A wait in progress on another thread keeps the object until it returns.
  return TRUE;
}
