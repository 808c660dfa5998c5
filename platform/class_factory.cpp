/*
 * Keeps one atomic count; an acquire load that reads 0 sees the work done before each Unlock.
 */
#include "platform/class_factory.h"

namespace com_module {
namespace {

std::atomic<long> g_locks{0};

}  // namespace

void Lock() { g_locks.fetch_add(1, std::memory_order_relaxed); }
void Unlock() { g_locks.fetch_sub(1, std::memory_order_acq_rel); }
long LockCount() { return g_locks.load(std::memory_order_acquire); }

}  // namespace com_module
