// Ready sessions and keyed ciphers for the checks of one Filter object. Opening a SQLite
// connection and keying a cipher cost far more than a decision, so a check leases a context
// for the length of the call and gives it back; no two calls share one at a time. Contexts
// made under other key material are dropped when the database settings are loaded anew. A
// context's connection remembers what it saw of the database at its last look
// (database/database_changes.h), so it lives as long as it can.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "database/database_changes.h"
#include "database/decision_query.h"
#include "database/encrypted_text_cache.h"
#include "filter/user_limits.h"
#include "support/database_settings.h"
#include "support/field_cipher.h"
#include "support/session.h"

struct CallContext {
  CSessionWrapper session;
  CFieldCipher cipher;
  EncryptedTextCache texts;  // cipher texts of SIDs and domains that repeat
  DecryptedNumberCache numbers;  // decrypted types, category codes and other stored numbers that repeat
  std::shared_ptr<const UrlDecisionTexts> decisionTexts;  // of the cipher's keys
  TrafficCheckCache traffic;  // limits and sums of the traffic checks, for one state of the database
  uint64_t generation = 0;
  uint32_t database = 0;  // DatabaseChanges::DatabaseId of the session's file and keys
  ConnectionWatch watch;  // what the session saw at its last look

  // The int a stored cipher text holds. Throws ExceptionCrypto.
  int32_t DecryptInt(const std::string& cipherText) {
    return numbers.Int(cipher, cipherText.c_str());
  }
};

// A check's read transaction and the state its look found: `made` before the look (what
// the check keeps is kept under it), `current` after it (what it finds must match it). Made
// without a transaction while nothing was committed since the connection's last look: an
// answer kept for that state needs none. Read starts it before the first statement.
class CheckSnapshot {
 public:
  CheckSnapshot(CallContext& call, DatabaseChanges& changes) : call_(call), changes_(changes) {
    made = changes_.Current();
    if (!DatabaseChanges::UnchangedSinceLook(call_.session, call_.watch)) {
      Begin();
      return;
    }
    current = changes_.Current();
  }

  // A new read transaction and look.
  void Begin() {
    transaction_.emplace(call_.session);
    made = changes_.Current();
    changes_.Look(call_.database, call_.session, call_.watch);
    current = changes_.Current();
  }
  // Before the check's first statement.
  void Read() {
    if (!transaction_.has_value()) Begin();
  }
  // Ends the read transaction, as before a wait on the network or a write.
  void End() { transaction_.reset(); }
  // After such a wait, when the check learnt nothing: a new read transaction and look only
  // when something was committed since the last look; otherwise the check goes on in the
  // state it saw, without one, until a step needs a statement. A check that started over
  // begins one all the same, so that it never has to start over again.
  void Resume() {
    if (startedOver_ || !DatabaseChanges::UnchangedSinceLook(call_.session, call_.watch)) Begin();
  }
  // The check starts over inside the transaction that found the state moved.
  void StartOver() { startedOver_ = true; }
  bool Open() const { return transaction_.has_value(); }

  StateStamp made;
  StateStamp current;

 private:
  CallContext& call_;
  DatabaseChanges& changes_;
  std::optional<ReadTransaction> transaction_;
  bool startedOver_ = false;
};

class CallContextPool {
 public:
  // Keys ciphers from `settings`, takes the decision's texts from `decisionTexts` and the
  // numbers of databases from `changes`; all outlive the pool.
  CallContextPool(CDataSourceWrapper& dataSource, DatabaseSettingsStore& settings, UrlDecisionTextStore& decisionTexts,
                  DatabaseChanges& changes)
      : dataSource_(dataSource), settings_(settings), decisionTexts_(decisionTexts), changes_(changes) {}
  ~CallContextPool() { Clear(); }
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
  // A new context of the caller's own, never given back: for work beside the calls, which
  // may outlive the pool. Throws as Acquire.
  std::unique_ptr<CallContext> MakeContext();

  void Clear();

 private:
  void GiveBack(std::unique_ptr<CallContext> context) noexcept;

  CDataSourceWrapper& dataSource_;
  DatabaseSettingsStore& settings_;
  UrlDecisionTextStore& decisionTexts_;
  DatabaseChanges& changes_;
  // The context a thread gave back last, in a slot of the thread's own (threads are spread
  // over the slots as they come): taken and given back with one atomic exchange on a cache
  // line no other slot shares, so that checks on many threads write nothing in common.
  struct alignas(64) Spare {
    std::atomic<CallContext*> context{nullptr};
  };
  static constexpr size_t kSpares = 64;
  std::array<Spare, kSpares> spares_;
  // The free contexts beyond the spares (a thread that holds two leases, two threads that
  // share a slot) in a few lists, each thread giving back to and taking from its own first.
  struct alignas(64) FreeList {
    std::mutex mutex;
    std::vector<std::unique_ptr<CallContext>> contexts;
  };
  static constexpr size_t kFreeLists = 8;
  std::array<FreeList, kFreeLists> free_;
};
