// Ready sessions and keyed ciphers for the checks of one Filter object. Opening a SQLite
// connection and keying a cipher cost far more than a decision, so a check leases a context
// for the length of the call and gives it back; no two calls share one at a time. Contexts
// made under other key material are dropped when the database settings are loaded anew.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "database/decision_query.h"
#include "database/encrypted_text_cache.h"
#include "filter/list_check.h"
#include "filter/user_limits.h"
#include "support/database_settings.h"
#include "support/field_cipher.h"
#include "support/session.h"

struct CallContext {
  CSessionWrapper session;
  CFieldCipher cipher;
  EncryptedTextCache texts;  // cipher texts of SIDs and domains that repeat
  DecryptedNumberCache numbers;  // numbers of stored cipher texts that repeat
  std::shared_ptr<ListPatternCache> patterns;  // list entries, parsed; shared by the pool
  std::shared_ptr<const UrlDecisionTexts> decisionTexts;  // of the cipher's keys
  TrafficCheckCache traffic;  // limits and sums of the traffic checks, for one state of the database
  uint64_t generation = 0;
};

class CallContextPool {
 public:
  // Keys ciphers from `settings` and takes the decision's texts from `decisionTexts`; both
  // outlive the pool.
  CallContextPool(CDataSourceWrapper& dataSource, DatabaseSettingsStore& settings, UrlDecisionTextStore& decisionTexts)
      : dataSource_(dataSource), settings_(settings), decisionTexts_(decisionTexts) {}
  CallContextPool(const CallContextPool&) = delete;
  CallContextPool& operator=(const CallContextPool&) = delete;

  class Lease {
   public:
    Lease(CallContextPool* pool, std::unique_ptr<CallContext> context) : pool_(pool), context_(std::move(context)) {}
    Lease(Lease&&) = default;
    ~Lease();
    CallContext& operator*() const { return *context_; }
    CallContext* operator->() const { return context_.get(); }

   private:
    CallContextPool* pool_;
    std::unique_ptr<CallContext> context_;
  };

  // A context with an open session (depth 0), a cipher keyed with the database password and
  // the decision's texts for those keys.
  // Throws ExceptionDB when no session opens and ExceptionCrypto "Криптографическая ошибка
  // при установке пароля." when the cipher cannot be keyed.
  Lease Acquire();

  void Clear();

 private:
  void GiveBack(std::unique_ptr<CallContext> context) noexcept;

  CDataSourceWrapper& dataSource_;
  DatabaseSettingsStore& settings_;
  UrlDecisionTextStore& decisionTexts_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CallContext>> free_;
  std::shared_ptr<ListPatternCache> patterns_;
  uint64_t patternsGeneration_ = 0;
};
