// The current policy of a Manager object: the one policy row that every policy operation of
// the object works on, its cursor and its cached values; and the values the object gives the
// columns of a new policy row that a client does not hand in.
#pragma once

#include <cstdint>

#include "database/policy_rows.h"
#include "manager/current_row.h"
#include "platform/cstring.h"
#include "platform/guid.h"
#include "platform/ole_date.h"

// The values of one policy row as the object shows them; the empty form is no policy.
struct PolicyRow {
  int32_t policyId = 0;  // 0: no policy is current, or it is not stored yet
  GUID guid = GUID_NULL;
  GUID baseGuid = GUID_NULL;
  int32_t idActionKnown = 0;
  int32_t idActionUnknown = 0;
  int32_t idActionIndefinite = 0;
  int32_t standard = 0;
  int32_t denyBanner = 0;
  int32_t allowCookies = 1;
  int32_t postQuery = 1;
  int32_t safeSearchRedirect = 1;
  int16_t standbyMode = 0;  // Online
  DATE standbyTime = 0.0;
  CString name;
  CString description;
};

struct PolicyCache {
  PolicyRow row;
  // The policy cursor; its first-row mark: it stands on a row the enumeration has not yet
  // delivered.
  KindCursor<CPolicyAccessor> cursor;
  // The policy exists only in the object: put_Params inserts its row.
  bool newPolicy = false;
};

// Set at construction; the columns of a new policy row that the policy record lacks.
struct NewPolicyDefaults {
  int32_t viewHtmlInfo = 1;
  int32_t postQuery = 1;
  int32_t contentFiltering = 1;
  int32_t processingUrl = 1;
  int32_t stealthMode = 0;
  int32_t safeSearchRedirect = 1;
  int32_t dynamicFiltration = 1;
  CString textOnBlockPage;
  CString urlRedirect;
};
