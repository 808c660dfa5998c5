#include "filter/call_context_pool.h"

#include "support/exceptions.h"

CallContextPool::Lease::~Lease() {
  if (pool_ != nullptr && context_ != nullptr) pool_->GiveBack(std::move(context_));
}

CallContextPool::Lease CallContextPool::Acquire() {
  const uint64_t generation = settings_.Generation();
  {
    std::lock_guard lock(mutex_);
    while (!free_.empty()) {
      std::unique_ptr<CallContext> context = std::move(free_.back());
      free_.pop_back();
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
  std::lock_guard lock(mutex_);
  if (patterns_ == nullptr || patternsGeneration_ != settings.keyGeneration) {
    patterns_ = std::make_shared<ListPatternCache>();
    patternsGeneration_ = settings.keyGeneration;
  }
  context->patterns = patterns_;
  return Lease(this, std::move(context));
}

void CallContextPool::GiveBack(std::unique_ptr<CallContext> context) noexcept {
  try {
    // A call that failed inside a transaction leaves none open for the next one.
    context->session.RollbackTrans();
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(context));
  } catch (...) {
    // Runs from a lease's destructor: a context that cannot be kept is closed instead.
  }
}

void CallContextPool::Clear() {
  std::lock_guard lock(mutex_);
  free_.clear();
  patterns_.reset();
}
