// The one SQL text that yields the policy id of a Windows user: the policy of the user's
// group when a user row holds the SID and names an existing group, else the default policy;
// nothing when there is no default-policy row. Statements append it right after "IN ", and
// fill both ?USID with the SID's cipher text.
#pragma once

#include "platform/cstring.h"
#include "support/sql_helpers.h"

inline constexpr const char16_t* kPolicyOfUserSubquery =
    u"(SELECT (CASE WHEN EXISTS(SELECT USysTable3.Field2 FROM USysTable3,USysTable10 WHERE"
    u" USysTable10.Field3=USysTable3.Field1 AND USysTable10.Field2='?USID') THEN (SELECT USysTable3.Field2 FROM"
    u" USysTable3,USysTable10 WHERE USysTable10.Field3=USysTable3.Field1 AND USysTable10.Field2='?USID') ELSE"
    u" (SELECT Field1 FROM USysTable9) END) FROM USysTable9)";

// `prefix` (which ends in "IN ") followed by the subquery, both ?USID := the SID's cipher text.
inline CString WithPolicyOfUser(const CString& prefix, const CString& encryptedSid) {
  CString sql = prefix + kPolicyOfUserSubquery;
  ReplacePlaceholder(sql, u"?USID", encryptedSid);
  return sql;
}
