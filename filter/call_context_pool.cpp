#include "filter/call_context_pool.h"

#include <atomic>

#include "support/exceptions.h"

CallContextPool::Lease::~Lease() {
  if (pool_ != nullptr && context_ != nullptr) pool_->GiveBack(std::move(context_));
}

namespace {

// The free list a thread takes from first: threads are spread over the lists as they come.
size_t ThreadsFreeList(size_t lists) {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1);
  return mine % lists;
}

}  // namespace

CallContextPool::Lease CallContextPool::Acquire() {
  const uint64_t generation = settings_.Generation();
  const size_t first = ThreadsFreeList(kFreeLists);
  for (size_t n = 0; n < kFreeLists; ++n) {
    FreeList& list = free_[(first + n) % kFreeLists];
    std::lock_guard lock(list.mutex);
    while (!list.contexts.empty()) {
      std::unique_ptr<CallContext> context = std::move(list.contexts.back());
      list.contexts.pop_back();
      if (context->generation == generation) return Lease(this, std::move(context));
    }
  }
  auto context = std::make_unique<CallContext>();
  const DatabaseSettings settings = settings_.Get();
  if (!settings.KeyCipher(context->cipher)) {
    throw QEB::ExceptionCrypto(u"Криптографическая ошибка при установке пароля.", 0);
  }
  context->decisionTexts = decisionTexts_.For(context->cipher);
  dataSource_.OpenSession(context->session);
  context->generation = settings.keyGeneration;
  context->database = changes_.DatabaseId(dataSource_.path(), settings.keyGeneration);
  return Lease(this, std::move(context));
}

void CallContextPool::GiveBack(std::unique_ptr<CallContext> context) noexcept {
  try {
    // A call that failed inside a transaction leaves none open for the next one.
    context->session.RollbackTrans();
    FreeList& list = free_[ThreadsFreeList(kFreeLists)];
    std::lock_guard lock(list.mutex);
    list.contexts.push_back(std::move(context));
  } catch (...) {
    // Runs from a lease's destructor: a context that cannot be kept is closed instead.
  }
}

void CallContextPool::Clear() {
  for (FreeList& list : free_) {
    std::lock_guard lock(list.mutex);
    list.contexts.clear();
  }
}
