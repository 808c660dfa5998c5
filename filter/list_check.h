// The whole-address check against a policy's local black and white list: an exact entry
// first, then the wildcard entries (a star at the start, the end or both).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/encrypted_text_cache.h"
#include "database/url_lists.h"
#include "database/url_types.h"
#include "interfaces/filter_interfaces.h"
#include "support/field_cipher.h"
#include "support/session.h"

// A list entry as the wildcard pass reads it: the text between its stars.
class ListPattern {
 public:
  explicit ListPattern(const CString& entry);
  // An entry without a star at either end matches nothing here (the exact pass had it).
  bool Matches(std::u16string_view url) const;

 private:
  enum class Kind { kNone, kPrefix, kSuffix, kInside };
  Kind kind_;
  std::u16string core_;
};

// The parsed entries of the lists, shared between checks.
using ListPatternCache = DecryptedTextCache<ListPattern>;

// The list type of a matching row decides: exact -1 gives 12 (blocked), 0 gives 13
// (allowed); wildcard -1 gives 18, 0 gives 19; any other type t is written as it is.
// `patterns`, when given, keeps the parsed entries between checks. The user's form takes
// the SID's cipher text.
void CheckListUrlByUser(const CString& encryptedSid, const CString& url, _CHECK_PARAMS& params,
                        CSessionWrapper& session, CFieldCipher& cipher, ListPatternCache* patterns = nullptr);
void CheckListUrlByPolicy(int32_t policyId, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                          CFieldCipher& cipher, ListPatternCache* patterns = nullptr);

// Presets of a check's answer: allowed, logged, decided on known data, type 5.
void PresetCheckParams(_CHECK_PARAMS& params);
