/*
 * Exercises CReadWriteLock with real threads and checks both what callers see and the counters
 * inside. Helper threads take the write lock and either hold it until told to give levels back or
 * let go at once, while the test's thread reads, upgrades or times out against them. Where a
 * helper must hold the lock or wait for it, the test first waits until it is seen doing so, so
 * that the lock is contended when the checks run. The last tests cover concurrent upgrades, a
 * mixed load and the scope guards.
 */
#include "support/read_write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/wait_until.h"

// Takes mutex_ for each look, so a value is never read halfway through a change; the lock may have
// moved on by the time the caller uses the answer.
struct ReadWriteLockProbe {
  // The read levels of threads that are not writing: "no readers" is this being 0.
  static uint64_t ReadLevels(CReadWriteLock& l) {
    std::lock_guard g(l.mutex_);
    return l.readLevels_;
  }
  static size_t WaitingWriters(CReadWriteLock& l) {
    std::lock_guard g(l.mutex_);
    size_t n = 0;
    // LockWrite enters a waiting thread with depth 0 and raises it to 1 when the thread gets the
    // lock, so the zeros are the waiters.
    for (const auto& [thread, w] : l.writers_) n += w.depth == 0 ? 1 : 0;
    return n;
  }
  static bool Writing(CReadWriteLock& l) {
    std::lock_guard g(l.mutex_);
    return l.writing_ != std::thread::id();
  }
};

namespace {

using Probe = ReadWriteLockProbe;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

// Stands in for the 5000 ms of the category lookup.
constexpr DWORD kShortTimeoutMs = 50;

// A thread that takes the write lock `levels` times and gives back as many levels as the
// test allows.
class WritingThread {
 public:
  explicit WritingThread(CReadWriteLock& lock, int levels = 1)
      : thread_([this, &lock, levels] {
          for (int i = 0; i < levels; ++i) lock.LockWrite();
          // Set after the last LockWrite, so that holding() being true means that `levels` write
          // levels were taken.
          holding_ = true;
          for (int i = 0; i < levels; ++i) {
            while (unlocked_ >= allowed_) std::this_thread::sleep_for(1ms);
            lock.UnlockWrite();
            ++unlocked_;
          }
          holding_ = false;
        }) {}
  // Lets the loop run out even when a failed ASSERT left the test before Release; otherwise join
  // would wait for ever.
  ~WritingThread() {
    allowed_ = 1000;
    thread_.join();
  }

  bool holding() const { return holding_; }
  // Lets the thread give back write levels until it has given `total`.
  void Release(int total = 1000) { allowed_ = total; }
  int unlocked() const { return unlocked_; }

 private:
  std::atomic<bool> holding_{false};
  std::atomic<int> unlocked_{0}, allowed_{0};
  // Declared last: the thread starts in the constructor's initializer list and uses the flags
  // above, which must be initialized by then.
  std::thread thread_;
};

// A thread that asks for the write lock, and lets go as soon as it gets it.
class PendingWriter {
 public:
  explicit PendingWriter(CReadWriteLock& lock)
      : lock_(lock), thread_([this] {
          lock_.LockWrite();
          wrote_ = true;
          lock_.UnlockWrite();
        }) {}
  ~PendingWriter() { Join(); }

  // Until the writer waits in LockWrite.
  bool WaitUntilWaiting() { return WaitUntil([&] { return ReadWriteLockProbe::WaitingWriters(lock_) == 1; }); }
  bool wrote() const { return wrote_; }
  void Join() {
    // The test may have joined already, and joining a second time would throw.
    if (thread_.joinable()) thread_.join();
  }

 private:
  CReadWriteLock& lock_;
  std::atomic<bool> wrote_{false};
  std::thread thread_;
};

TEST(ReadWriteLock, RecursiveReadsFreeTheLockOnlyAfterTheLastRelease) {
  CReadWriteLock lock;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lock.LockRead());
  EXPECT_EQ(Probe::ReadLevels(lock), 3u);
  PendingWriter writer(lock);
  ASSERT_TRUE(writer.WaitUntilWaiting());
  lock.UnlockRead();
  lock.UnlockRead();
  EXPECT_EQ(Probe::ReadLevels(lock), 1u);
  EXPECT_FALSE(writer.wrote()) << "a writer got in while a read level was still held";
  lock.UnlockRead();
  writer.Join();
  EXPECT_TRUE(writer.wrote());
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
}

TEST(ReadWriteLock, ReadsOfTheWriterOnlyCount) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockWrite());
  ASSERT_TRUE(lock.LockRead());
  ASSERT_TRUE(lock.LockRead(0));
  // Both reads are in the writer's own count, 2 here; the next unlock makes it 1.
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
  lock.UnlockRead();
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
  lock.UnlockWrite();
  // The one read level still held while writing comes back as a real one.
  EXPECT_FALSE(Probe::Writing(lock));
  EXPECT_EQ(Probe::ReadLevels(lock), 1u);
  lock.UnlockRead();
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
}

TEST(ReadWriteLock, UpgradeSetsReadsAsideAndGivesThemBack) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockRead());
  ASSERT_TRUE(lock.LockRead());
  ASSERT_TRUE(lock.LockWrite()) << "the only reader gets the write lock at once";
  EXPECT_TRUE(Probe::Writing(lock));
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
  // Starts as true, so the check passes only if LockRead really returned false.
  std::atomic<bool> outsideRead{true};
  std::thread([&] { outsideRead = lock.LockRead(kShortTimeoutMs); }).join();
  EXPECT_FALSE(outsideRead) << "another thread read while the lock was held for writing";
  lock.UnlockWrite();
  EXPECT_EQ(Probe::ReadLevels(lock), 2u);
  // The read levels are real again: a writer of another thread waits for both.
  PendingWriter writer(lock);
  ASSERT_TRUE(writer.WaitUntilWaiting());
  lock.UnlockRead();
  EXPECT_FALSE(writer.wrote());
  lock.UnlockRead();
  writer.Join();
  EXPECT_TRUE(writer.wrote());
}

TEST(ReadWriteLock, ReadTimesOutWhileAnotherThreadWrites) {
  CReadWriteLock lock;
  WritingThread writer(lock);
  ASSERT_TRUE(WaitUntil([&] { return writer.holding(); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.LockRead(kShortTimeoutMs));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShortTimeoutMs))
      << "LockRead gave up before its time-out";
  EXPECT_EQ(Probe::ReadLevels(lock), 0u) << "a failed LockRead changed the lock";
  lock.UnlockRead();  // nothing to release: must not disturb the writer
  EXPECT_TRUE(Probe::Writing(lock));
  writer.Release();
  EXPECT_TRUE(lock.LockRead()) << "an unlimited read waits for the writer to finish";
  lock.UnlockRead();
}

TEST(ReadWriteLock, ReaderKeepsWriterOutUntilItUnlocks) {
  CReadWriteLock lock;
  ASSERT_TRUE(lock.LockRead());
  PendingWriter writer(lock);
  ASSERT_TRUE(writer.WaitUntilWaiting());
  // Readers do not queue behind a writer that is only waiting.
  std::atomic<bool> otherRead{false};
  std::thread([&] {
    // A time-out of 0 cannot wait, so success shows that the waiting writer does not block new
    // readers.
    otherRead = lock.LockRead(0);
    if (otherRead) lock.UnlockRead();
  }).join();
  EXPECT_TRUE(otherRead);
  EXPECT_FALSE(writer.wrote());
  lock.UnlockRead();
  writer.Join();
  EXPECT_TRUE(writer.wrote());
}

TEST(ReadWriteLock, TwoWriteLevelsNeedTwoUnlocks) {
  CReadWriteLock lock;
  WritingThread writer(lock, 2);
  ASSERT_TRUE(WaitUntil([&] { return writer.holding(); }));
  // One of two levels goes: the depth falls from 2 to 1 and the lock stays with the writer.
  writer.Release(1);
  ASSERT_TRUE(WaitUntil([&] { return writer.unlocked() == 1; }));
  EXPECT_FALSE(lock.LockRead(kShortTimeoutMs)) << "one UnlockWrite of two freed the lock";
  writer.Release(2);
  EXPECT_TRUE(lock.LockRead());
  lock.UnlockRead();
}

TEST(ReadWriteLock, StrayUnlocksLeaveOtherThreadsLocksIntact) {
  CReadWriteLock lock;
  lock.UnlockRead();
  lock.UnlockWrite();
  ASSERT_TRUE(lock.LockRead());
  PendingWriter writer(lock);
  ASSERT_TRUE(writer.WaitUntilWaiting());
  std::thread([&] {
    lock.UnlockRead();
    lock.UnlockWrite();
  }).join();
  EXPECT_EQ(Probe::ReadLevels(lock), 1u) << "an unlock of a thread that held nothing released a read level";
  EXPECT_EQ(Probe::WaitingWriters(lock), 1u);
  EXPECT_FALSE(writer.wrote());
  lock.UnlockRead();
  writer.Join();
  EXPECT_TRUE(writer.wrote());
}

TEST(ReadWriteLock, TwoReadersUpgradingTogetherTakeTurns) {
  CReadWriteLock lock;
  std::atomic<int> readersIn{0}, writersIn{0};
  std::atomic<bool> overlap{false};
  auto body = [&] {
    lock.LockRead();
    ++readersIn;
    while (readersIn < 2) std::this_thread::sleep_for(1ms);
    // Both threads read here, so the first to ask finds another reader, sets its level aside and
    // waits. That leaves the second as the only reader, which gets the write lock at once.
    lock.LockWrite();
    if (++writersIn != 1) overlap = true;
    --writersIn;
    lock.UnlockWrite();
    // The thread that writes first has its read level back by now, and the other cannot write
    // until this call drops it.
    lock.UnlockRead();
  };
  std::thread a(body), b(body);
  a.join();
  b.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
  EXPECT_FALSE(Probe::Writing(lock));
}

TEST(ReadWriteLock, MixedRecursiveUseKeepsWritersAlone) {
  CReadWriteLock lock;
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> broken{false};
  auto body = [&](int seed) {
    for (int i = 0; i < 300; ++i) {
      // The seed shifts the cycle, so the threads do not all start in the same mode; in 300 rounds
      // each mode comes up 100 times per thread.
      switch ((i + seed) % 3) {
        case 0: {
          CReadLockGuard r(lock, lock.LockRead());
          CReadLockGuard again(lock, lock.LockRead());
          ++readers;
          if (writers != 0) broken = true;
          --readers;
          break;
        }
        case 1: {
          CWriteLockGuard w(lock, lock.LockWrite());
          // Destroyed before `w`, so this read has left the writer's count when UnlockWrite runs
          // and none is given back.
          CReadLockGuard nested(lock, lock.LockRead());
          if (++writers != 1 || readers != 0) broken = true;
          --writers;
          break;
        }
        default: {
          CReadLockGuard r(lock, lock.LockRead());
          // `w` is destroyed first: its UnlockWrite turns the set-aside read into a real one, and
          // `r` then releases it.
          CWriteLockGuard w(lock, lock.LockWrite());
          if (++writers != 1 || readers != 0) broken = true;
          --writers;
          break;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(body, t);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(broken);
  // Each path releases as many levels as it took, so nothing may be left once the threads have
  // ended.
  EXPECT_EQ(Probe::ReadLevels(lock), 0u);
  EXPECT_FALSE(Probe::Writing(lock));
}

TEST(ReadWriteLock, GuardReleasesOnceAndOnlyWhenHeld) {
  CReadWriteLock lock;
  // This outer level makes a second unlock visible: with no level left, a stray UnlockRead would
  // change nothing and the count would stay 0.
  ASSERT_TRUE(lock.LockRead());
  {
    CReadLockGuard guard(lock, lock.LockRead());
    ASSERT_TRUE(guard.held());
    guard.Release();
    EXPECT_FALSE(guard.held());
    EXPECT_EQ(Probe::ReadLevels(lock), 1u);
  }
  EXPECT_EQ(Probe::ReadLevels(lock), 1u) << "a released guard unlocked again when destroyed";
  { CReadLockGuard notHeld(lock, false); }
  EXPECT_EQ(Probe::ReadLevels(lock), 1u);
  lock.UnlockRead();
  {
    CWriteLockGuard guard(lock, lock.LockWrite());
    EXPECT_TRUE(Probe::Writing(lock));
  }
  EXPECT_FALSE(Probe::Writing(lock));
}

}  // namespace
