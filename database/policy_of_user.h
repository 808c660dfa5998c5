// The one SQL text that yields the policy id of a Windows user: the policy of the user's
// group when a user row holds the SID and names an existing group, else the default policy;
// nothing when there is no default-policy row. Statements append it right after "IN ", and
// fill both ?USID with the SID's cipher text, or bind it.
#pragma once

#include "platform/cstring.h"
#include "support/record_set.h"
#include "support/sql_helpers.h"

#define POLICY_OF_USER_SUBQUERY(USID)                                                                         \
  u"(SELECT (CASE WHEN EXISTS(SELECT USysTable3.Field2 FROM USysTable3,USysTable10 WHERE"                       \
  u" USysTable10.Field3=USysTable3.Field1 AND USysTable10.Field2=" USID u") THEN (SELECT USysTable3.Field2 FROM" \
  u" USysTable3,USysTable10 WHERE USysTable10.Field3=USysTable3.Field1 AND USysTable10.Field2=" USID u") ELSE"   \
  u" (SELECT Field1 FROM USysTable9) END) FROM USysTable9)"

inline constexpr const char16_t* kPolicyOfUserSubquery = POLICY_OF_USER_SUBQUERY(u"'?USID'");
// The same with the SID's cipher text as the named parameter :USID.
inline constexpr const char16_t* kPolicyOfUserSubqueryBound = POLICY_OF_USER_SUBQUERY(u":USID");

#undef POLICY_OF_USER_SUBQUERY

// `prefix` (which ends in "IN ") followed by the subquery, both ?USID := the SID's cipher text.
inline CString WithPolicyOfUser(const CString& prefix, const CString& encryptedSid) {
  CString sql = prefix + kPolicyOfUserSubquery;
  ReplacePlaceholder(sql, u"?USID", encryptedSid);
  return sql;
}

// The same with the cipher text bound, so that one prepared statement serves every user.
inline SqlText WithPolicyOfUserBound(const CString& prefix, const CString& encryptedSid) {
  return SqlText{prefix + kPolicyOfUserSubqueryBound, {}}.Bind(":USID", encryptedSid);
}
