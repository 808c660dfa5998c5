// Process-wide statement texts with the cipher texts of constants written in (the decision
// query, the check-allow query). Cipher texts depend on the key material, so filled texts
// belong to the keys they were made with: a cipher with other keys gets them made anew. The
// cipher text of the integer 1 tells key materials apart. Thread-safe; texts once handed out
// stay valid and unchanged for as long as their holder keeps them.
#pragma once

#include <memory>
#include <mutex>

#include "database/sql_values.h"
#include "platform/cstring.h"
#include "support/field_cipher.h"

template <class Texts>
class FilledTexts {
 public:
  // Makes the texts for a cipher; `encryptedOne` is the cipher text of 1. May throw
  // ExceptionCrypto, and then nothing is kept.
  using Fill = std::shared_ptr<const Texts> (*)(CFieldCipher& cipher, const CString& encryptedOne);

  explicit FilledTexts(Fill fill) : fill_(fill) {}
  FilledTexts(const FilledTexts&) = delete;
  FilledTexts& operator=(const FilledTexts&) = delete;

  // The texts of the cipher's keys, made when there are none yet or they are of other keys.
  std::shared_ptr<const Texts> For(CFieldCipher& cipher) { return Get(cipher, true); }
  // The same, except that nothing is made before the first For: null then.
  std::shared_ptr<const Texts> ForOnceFilled(CFieldCipher& cipher) { return Get(cipher, false); }

 private:
  std::shared_ptr<const Texts> Get(CFieldCipher& cipher, bool fillFirst) {
    const CString one = EncryptedIntText(cipher, 1);
    std::lock_guard lock(mutex_);
    if (texts_ != nullptr && encryptedOne_ == one) return texts_;
    if (texts_ == nullptr && !fillFirst) return nullptr;
    texts_ = fill_(cipher, one);
    encryptedOne_ = one;
    return texts_;
  }

  const Fill fill_;
  std::mutex mutex_;
  CString encryptedOne_;
  std::shared_ptr<const Texts> texts_;
};
