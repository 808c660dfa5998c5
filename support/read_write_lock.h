// CReadWriteLock guards state that many threads of one process read and few change. It is
// recursive in both modes: a thread may take the read lock or the write lock several times,
// may take read locks while it writes (they only count), and may ask for the write lock
// while it reads: its read levels are then set aside while it writes and given back by its
// last UnlockWrite. Readers do not wait for a writer that is only waiting, so a steady stream
// of readers can keep a writer out; a writer that holds the lock keeps every other thread
// out.
//
// An upgrade is not atomic: when other threads read too, the upgrading thread gives up its
// read levels before it waits, so another writer may run first and the caller must look at
// the guarded state again. UnlockRead and UnlockWrite from a thread that holds no such lock
// change nothing. A thread releases what it takes before it ends (the guards below do).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win_types.h"

class CReadWriteLock {
 public:
  CReadWriteLock();
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  // True when the read lock is held; false, with nothing changed, when another thread kept
  // the lock for writing for longer than `timeoutMs` (INFINITE waits without limit).
  bool LockRead(DWORD timeoutMs = INFINITE);
  void UnlockRead();
  // Waits without limit; true when the write lock is held.
  bool LockWrite();
  void UnlockWrite();

 private:
  friend struct ReadWriteLockProbe;  // tests look at the bookkeeping

  struct Reader {
    std::thread::id thread;
    uint64_t count;
  };
  struct Writer {
    uint64_t reads = 0;  // read levels set aside, and those taken while writing
    uint64_t depth = 0;  // write levels held; 0 while still waiting to write
  };

  // All below are guarded by mutex_.
  std::vector<Reader>::iterator FindReader(std::thread::id thread);
  void AddReadLevels(std::thread::id thread, uint64_t count);
  bool WritingByOther(std::thread::id thread) const;

  std::mutex mutex_;
  std::condition_variable changed_;  // the writer left, or the last read level went
  std::vector<Reader> readers_;      // threads that read and do not write
  std::map<std::thread::id, Writer> writers_;
  uint64_t readLevels_ = 0;  // the sum of readers_' counts
  std::thread::id writing_;  // the thread that holds the write lock, if any
};

// Scope guards: they release the lock when released or destroyed while `held` is set.
// Callers set it from the result of LockRead or LockWrite.
template <void (CReadWriteLock::*Unlock)()>
class CLockGuard {
 public:
  CLockGuard(CReadWriteLock& lock, bool held) : lock_(lock), held_(held) {}
  ~CLockGuard() { Release(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (!held_) return;
    held_ = false;
    (lock_.*Unlock)();
  }

 private:
  CReadWriteLock& lock_;
  bool held_;
};

using CReadLockGuard = CLockGuard<&CReadWriteLock::UnlockRead>;
using CWriteLockGuard = CLockGuard<&CReadWriteLock::UnlockWrite>;
