// The whole-address check against a policy's local black and white list: an exact entry
// first, then the wildcard entries (a star at the start, the end or both).
#pragma once

#include "database/encrypted_text_cache.h"
#include "database/url_lists.h"
#include "module/filter_interfaces.h"
#include "support/field_cipher.h"
#include "support/session.h"

// The list type of a matching row decides: exact -1 gives 12 (blocked), 0 gives 13
// (allowed); wildcard -1 gives 18, 0 gives 19; any other type t is written as it is.
// `patterns`, when given, keeps the plain texts of the entries between checks.
void CheckListUrlByUser(const CString& usid, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                        CFieldCipher& cipher, DecryptedTextCache* patterns = nullptr);
void CheckListUrlByPolicy(int32_t policyId, const CString& url, _CHECK_PARAMS& params, CSessionWrapper& session,
                          CFieldCipher& cipher, DecryptedTextCache* patterns = nullptr);

// Tests one wildcard row; on a match writes the outcome and returns true.
bool MatchListUrlPattern(const CString& url, _CHECK_PARAMS& params, const CListUrlAccessor& row, CFieldCipher& cipher,
                         DecryptedTextCache* patterns = nullptr);

// Presets of a check's answer: allowed, logged, decided on known data, type 5.
void PresetCheckParams(_CHECK_PARAMS& params);
