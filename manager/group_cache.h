// The current group and the current user of a Manager object, each with its kind's cursor.
#pragma once

#include <cstdint>

#include "database/groups_users.h"
#include "manager/current_row.h"
#include "platform/cstring.h"

struct GroupCache {
  int32_t groupId = 0;
  int32_t policyId = 0;
  CString name;
  KindCursor<CGroupAccessor> cursor;
  // The group exists only in the object: put_Name inserts its row.
  bool newGroup = false;
};

struct UserCache {
  int32_t userId = 0;
  int32_t groupId = 0;
  CString name;
  CString sid;
  KindCursor<CUserAccessor> cursor;
};
