// Local accounts as Windows SIDs. root is LocalSystem (S-1-5-18); any other account is
// S-1-5-21-A-B-C-U, where A, B and C are the first three little-endian 32-bit words of
// /etc/machine-id (or of a random id made once in the state folder when that file is
// missing) and U is the uid.
#pragma once

#include <sys/types.h>

#include <string>

namespace account {

std::u16string SidForUid(uid_t uid);
// The uid behind a SID of this machine (root for S-1-5-18); false for any other SID.
bool UidForSid(std::u16string_view sid, uid_t* uid);
// LookupAccountNameW: the SID of the local account `name` names (the passwd database), into
// `sid`; false when it names none. As the system's lookups, answers are kept for 30 seconds,
// so an account made or removed meanwhile is seen that much later. Safe from any thread.
bool SidForAccountName(std::u16string_view name, std::u16string* sid);
// The SID of the account the process runs as (its effective uid).
std::u16string ProcessUserSid();
// The machine's domain part "S-1-5-21-A-B-C".
std::u16string MachineDomainSid();
// Whether the account of `uid` (one that the passwd database knows) belongs to the group
// named `groupName`, as its primary group or as one of its others.
bool AccountInGroup(uid_t uid, const std::string& groupName);

}  // namespace account
