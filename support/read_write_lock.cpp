/*
 * Keeps the lock's whole state in plain fields under one mutex and lets threads wait on one
 * condition variable until that state suits them. A thread that reads has an entry in readers_;
 * one that writes, or waits for the readers to go, has one in writers_. LockWrite moves a thread's
 * read levels from the first to the second, and its last UnlockWrite moves them back. The mutex is
 * held while the fields change, not for as long as the caller holds the lock.
 */
#include "support/read_write_lock.h"

#include <chrono>

CReadWriteLock::CReadWriteLock() { readers_.reserve(10); }

std::vector<CReadWriteLock::Reader>::iterator CReadWriteLock::FindReader(std::thread::id thread) {
  auto it = readers_.begin();
  while (it != readers_.end() && it->thread != thread) ++it;
  return it;
}

void CReadWriteLock::AddReadLevels(std::thread::id thread, uint64_t count) {
  readLevels_ += count;
  if (auto it = FindReader(thread); it != readers_.end()) {
    it->count += count;
  } else {
    readers_.push_back(Reader{thread, count});
  }
}

bool CReadWriteLock::WritingByOther(std::thread::id thread) const {
  return writing_ != std::thread::id() && writing_ != thread;
}

bool CReadWriteLock::LockRead(DWORD timeoutMs) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // wait_for returns what this test gives when the time is up, so a time-out of 0 looks at the
  // state and does not block.
  const auto free = [&] { return !WritingByOther(me); };
  if (timeoutMs == INFINITE) {
    changed_.wait(lock, free);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
    return false;
  }
  if (writing_ == me) {
    ++writers_[me].reads;  // a writer's reads only count
    return true;
  }
  AddReadLevels(me, 1);
  return true;
}

void CReadWriteLock::UnlockRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  if (writing_ == me) {
    Writer& w = writers_[me];
    if (w.reads != 0) --w.reads;
    return;
  }
  const auto it = FindReader(me);
  if (it == readers_.end()) return;  // this thread holds nothing to release
  --readLevels_;
  if (--it->count == 0) readers_.erase(it);
  // Writers wait for readers_ to be empty, so a release that leaves other levels behind wakes
  // nobody.
  if (readLevels_ == 0) changed_.notify_all();
}

bool CReadWriteLock::LockWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (writing_ == me) {
    ++writers_[me].depth;
    return true;
  }
  changed_.wait(lock, [&] { return !WritingByOther(me); });
  if (const auto it = FindReader(me); it != readers_.end()) {
    // Set this thread's read levels aside before waiting, so that it never waits for itself.
    const bool onlyReader = readers_.size() == 1;
    const uint64_t count = it->count;
    readLevels_ -= count;
    readers_.erase(it);
    Writer& w = writers_[me];
    w.reads = count;
    if (onlyReader) {
      w.depth = 1;
      writing_ = me;
      return true;
    }
  } else {
    // The new entry's depth of 0 marks this thread as waiting until the increment below.
    writers_.try_emplace(me);
  }
  changed_.wait(lock, [&] { return readers_.empty() && !WritingByOther(me); });
  ++writers_[me].depth;
  writing_ = me;
  return true;
}

void CReadWriteLock::UnlockWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  if (writing_ != me) return;  // this thread holds nothing to release
  const auto it = writers_.find(me);
  if (--it->second.depth > 0) return;
  const uint64_t reads = it->second.reads;
  writers_.erase(it);
  writing_ = std::thread::id();
  // Given back before the mutex is released, so a woken writer finds these reads and waits for
  // them: after two reads and an upgrade, two levels return.
  if (reads != 0) AddReadLevels(me, reads);
  changed_.notify_all();
}
