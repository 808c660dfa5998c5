// The Windows policy values of the restriction switches in the users' hives, loaded under
// HKEY_USERS (database/windows_restrictions.h has the values), and the hives themselves.
//
// Values are written only into user hives: a well-formed SID of a user account
// ("S-1-5-21-..."), which no system hive (".DEFAULT", "S-1-5-18", ...), classes hive
// ("<SID>_Classes") or text with a backslash is. A name that is none, or a hive that is not
// loaded, is skipped without a word, as is a value that cannot be written: registry
// failures are never errors here. Removing a value never creates a key.
//
// None of these keep state; they may run on any thread.
#pragma once

#include <vector>

#include "database/windows_restrictions.h"
#include "platform/cstring.h"

bool IsUserHiveName(const CString& sid);
// A user hive name under which HKEY_USERS holds a loaded hive.
bool IsLoadedUserHive(const CString& sid);

// One value: written with its data, or deleted. True when the hive changed (a value was
// written, or one that was there deleted).
bool SetUserPolicyDword(const CString& sid, const RestrictionValue& value);
bool DeleteUserPolicyValue(const CString& sid, const RestrictionValue& value);

// The values of one switch, in the order of the switch's method. True when any changed.
bool ApplyRestrictionSwitch(const CString& sid, RestrictionSwitch which, bool on);
// All six switches of a stored row: task manager, registry editor, control panel, search,
// network, then the run-program switch with "NoRun" before "DisableCMD".
bool ApplyRestrictionRow(const CString& sid, const RestrictionSwitches& on);
// All eleven values removed, in the same order.
bool RemoveAllRestrictions(const CString& sid);

// The names of the subkeys of HKEY_USERS (the loaded hives), in enumeration order; a new
// list on every call, empty when HKEY_USERS cannot be read.
std::vector<CString> GetHkeyUsersSubkeys();
// Appends the loaded hives of user accounts: user hive names (so "S-1-5-21-..." as written,
// case counting) shorter than 48 characters.
void AllUserSids(std::vector<CString>& out);
