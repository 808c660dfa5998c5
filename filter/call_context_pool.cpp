#include "filter/call_context_pool.h"

#include "support/exceptions.h"

CallContextPool::Lease::~Lease() {
  if (pool_ != nullptr && context_ != nullptr) pool_->GiveBack(std::move(context_));
}

namespace {

// The thread's number, given to threads as they come; its spare slot and first free list
// are this number modulo their counts.
size_t ThreadNumber() {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1);
  return mine;
}

}  // namespace

CallContextPool::Lease CallContextPool::Acquire() {
  const uint64_t generation = settings_.Generation();
  const size_t thread = ThreadNumber();
  if (CallContext* spare = spares_[thread % kSpares].context.exchange(nullptr, std::memory_order_acquire)) {
    std::unique_ptr<CallContext> context(spare);
    if (context->generation == generation) return Lease(this, std::move(context));
  }
  const size_t first = thread % kFreeLists;
  for (size_t n = 0; n < kFreeLists; ++n) {
    FreeList& list = free_[(first + n) % kFreeLists];
    std::lock_guard lock(list.mutex);
    while (!list.contexts.empty()) {
      std::unique_ptr<CallContext> context = std::move(list.contexts.back());
      list.contexts.pop_back();
      if (context->generation == generation) return Lease(this, std::move(context));
    }
  }
  // The spares of other threads, which may have ended: a new thread takes what they left
  // rather than open a connection, whose first look would have to settle with the writer.
  for (size_t n = 1; n < kSpares; ++n) {
    CallContext* spare = spares_[(thread + n) % kSpares].context.exchange(nullptr, std::memory_order_acquire);
    if (spare == nullptr) continue;
    std::unique_ptr<CallContext> context(spare);
    if (context->generation == generation) return Lease(this, std::move(context));
  }
  return Lease(this, MakeContext());
}

std::unique_ptr<CallContext> CallContextPool::MakeContext() {
  auto context = std::make_unique<CallContext>();
  const DatabaseSettings settings = settings_.Get();
  if (!settings.KeyCipher(context->cipher)) {
    throw QEB::ExceptionCrypto(u"Криптографическая ошибка при установке пароля.", 0);
  }
  context->decisionTexts = decisionTexts_.For(context->cipher);
  dataSource_.OpenSession(context->session);
  context->generation = settings.keyGeneration;
  context->database = changes_.DatabaseId(dataSource_.path(), settings.keyGeneration);
  return context;
}

void CallContextPool::GiveBack(std::unique_ptr<CallContext> context) noexcept {
  try {
    // A call that failed inside a transaction leaves none open for the next one.
    context->session.RollbackTrans();
    const size_t thread = ThreadNumber();
    CallContext* empty = nullptr;
    if (spares_[thread % kSpares].context.compare_exchange_strong(empty, context.get(), std::memory_order_release,
                                                                   std::memory_order_relaxed)) {
      context.release();
      return;
    }
    FreeList& list = free_[thread % kFreeLists];
    std::lock_guard lock(list.mutex);
    list.contexts.push_back(std::move(context));
  } catch (...) {
    // Runs from a lease's destructor: a context that cannot be kept is closed instead.
  }
}

void CallContextPool::Clear() {
  for (Spare& spare : spares_) delete spare.context.exchange(nullptr, std::memory_order_acquire);
  for (FreeList& list : free_) {
    std::lock_guard lock(list.mutex);
    list.contexts.clear();
  }
}
