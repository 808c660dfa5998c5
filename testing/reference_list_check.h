// The system's own whole-address list check, kept as the reference of the tests: the exact
// pass on the first row whose stored entry is the address's cipher text, then a pass over
// every row of the policy in row order, decrypting each entry and matching its stars as
// written, against the address and (when given) its dotted IPv4 spelling. It returns the
// outcome the check writes: the URL type (5 when nothing matched) and whether the address is
// let through (unchanged when nothing matched).
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/session.h"

struct ReferenceListOutcome {
  int32_t type = 5;
  bool matched = false;
  bool wildcard = false;  // matched by the pass over the patterns
  bool allowed = true;  // as preset
};

// The policy by id, or (`policySql` non-null) by an SQL expression that yields it, such as
// the user's policy subquery with the SID's cipher text written in. Throws as the system's
// passes do.
ReferenceListOutcome ReferenceListCheck(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId,
                                        const CString& url, const CString* policySql = nullptr,
                                        const CString* dotted = nullptr);

// The same check with every row read in normal form (NormalizeListEntry), for an address in
// normal form: the exact pass on the first row in row order whose cipher text is the
// address's or whose text reads as it (a row whose cipher text is no exact one reads as
// nothing), then the pass over the rows with their patterns in normal form.
ReferenceListOutcome ReferenceListCheckInNormalForm(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId,
                                                    const CString& url, const CString* dotted = nullptr);
