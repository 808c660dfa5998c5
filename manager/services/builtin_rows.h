// The rows of a new database without which nothing else works: the first category server,
// the settings row, the four actions, the built-in policy "Block access" (also the default
// policy) with its Windows restrictions, and the mail service ports. The initialisation
// writes them in this order inside its one transaction, with the whole-week filter times and
// work times between (CManager::ReplaceFilterTimes, ReplaceWorkTimes).
//
// Every writer runs on the caller's session and cipher and throws what the database and the
// cipher throw; a writer that must read its row back answers 0 when it finds none.
#pragma once

#include <cstdint>

#include "manager/policy_cache.h"
#include "interfaces/manager_interfaces.h"
#include "platform/cstring.h"
#include "platform/guid.h"
#include "support/field_cipher.h"
#include "support/session.h"

inline constexpr GUID kBuiltinPolicyGuid = MakeGuid("25D8A183-6F75-4F9E-9611-9D212E910A70");

// Every day of the week, the whole day.
inline constexpr WORKTIME kWholeWeek[7] = {{0, 0, 86400}, {1, 0, 86400}, {2, 0, 86400}, {3, 0, 86400},
                                           {4, 0, 86400}, {5, 0, 86400}, {6, 0, 86400}};

// The server row (address cut to 511 characters, order 1); the id of the first server in
// order, or 0.
int32_t WriteCategoryServerRow(CSessionWrapper& session, const CString& address, INT port);

// The settings row of a new database naming `serverId`, filter status Stop, Windows
// identification. Only a `safeSearchRedirect` whose low 16 bits are VARIANT_TRUE sets the
// safe-search flag.
void WriteNewSettingsRow(CSessionWrapper& session, CFieldCipher& cipher, int32_t serverId, LONG locality,
                         BOOL safeSearchRedirect);

// The four actions (block, block and log, allow, allow and log); the id of the second row
// the table gives back, "Block and save", or 0 when it gives fewer than four.
int32_t WriteActions(CSessionWrapper& session, CFieldCipher& cipher);

// The built-in policy with its name and description, every verdict `blockAndSave`, the
// flags the new-policy defaults give; the id of the first policy row, or 0.
int32_t WriteBuiltinPolicy(CSessionWrapper& session, CFieldCipher& cipher, int32_t blockAndSave,
                           const NewPolicyDefaults& defaults);

// The thirteen mail ports with their names and descriptions.
void WriteServicePorts(CSessionWrapper& session, CFieldCipher& cipher);

// The policy's Windows restrictions as the installing account has them now, read from its
// hive under HKEY_USERS; all off when the hive or a value is missing.
void WriteSystemPolicyRow(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId);

// The SID text of the process user; empty when it has none.
CString GetCurrentUserSidString();
