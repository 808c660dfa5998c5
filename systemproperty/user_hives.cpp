/*
 * Turns restriction switches into registry values in users' hives, and finds those hives. The
 * switch and row functions walk the values that RestrictionValuesOf returns and pass each one to
 * ApplyValue, which writes it when the switch is on and deletes it when off. Both of these end in
 * a function that checks the hive name before it touches the registry, so callers need no check of
 * their own. The result tells whether at least one value changed, not whether all succeeded.
 */
#include "systemproperty/user_hives.h"

#include "platform/registry.h"
#include "platform/sid.h"

namespace {

constexpr std::u16string_view kUserAccountPrefix = u"S-1-5-21-";
// KEY_WRITE and KEY_READ of the 64-bit view.
constexpr REGSAM kWriteAccess = KEY_WRITE | KEY_WOW64_64KEY;
constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
// A hive name of a user account is shorter; "<SID>_Classes" reaches it for long SIDs.
constexpr int kMaxUserHiveNameChars = 47;

// Adds the one backslash between SID and key, so value.key must not begin with one.
CString ValueKey(const CString& sid, const RestrictionValue& value) { return sid + u"\\" + value.key; }

// The order in which a stored row is applied: the run-program switch last, its values
// reversed.
constexpr RestrictionSwitch kRowOrder[] = {RestrictionSwitch::kTaskManager, RestrictionSwitch::kRegistryEditor,
                                           RestrictionSwitch::kControlPanel, RestrictionSwitch::kStartSearch,
                                           RestrictionSwitch::kNetwork, RestrictionSwitch::kRunProgram};

}  // namespace

// The round trip through CSid admits only the spelling that ToString() itself produces; text that
// merely parses is refused.
bool IsUserHiveName(const CString& sid) {
  CSid parsed;
  return sid.str().starts_with(kUserAccountPrefix) && CSid::FromString(sid.str(), &parsed) &&
         parsed.ToString() == sid.str();
}

bool IsLoadedUserHive(const CString& sid) {
  // Needed before the open: an empty subkey name would open HKEY_USERS itself and pass for a
  // loaded hive.
  if (!IsUserHiveName(sid)) return false;
  CRegKey hive;
  return hive.Open(HKEY_USERS, sid.GetString(), kReadAccess) == ERROR_SUCCESS;
}

bool SetUserPolicyDword(const CString& sid, const RestrictionValue& value) {
  if (!IsUserHiveName(sid)) return false;
  CRegKey key;
  // Create also makes the missing keys of the path, so the first restriction works in a hive that
  // has no policy key yet.
  if (key.Create(HKEY_USERS, ValueKey(sid, value).GetString(), kWriteAccess) != ERROR_SUCCESS) return false;
  const DWORD data = value.data;
  return RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
         ERROR_SUCCESS;
}

bool DeleteUserPolicyValue(const CString& sid, const RestrictionValue& value) {
  if (!IsUserHiveName(sid)) return false;
  CRegKey key;
  // Open, not Create: where the key is missing there is nothing to delete, and the answer is
  // false.
  if (key.Open(HKEY_USERS, ValueKey(sid, value).GetString(), kWriteAccess) != ERROR_SUCCESS) return false;
  return RegDeleteValueW(key, value.name) == ERROR_SUCCESS;
}

namespace {

bool ApplyValue(const CString& sid, const RestrictionValue& value, bool on) {
  return on ? SetUserPolicyDword(sid, value) : DeleteUserPolicyValue(sid, value);
}

}  // namespace

bool ApplyRestrictionSwitch(const CString& sid, RestrictionSwitch which, bool on) {
  bool changed = false;
  // ApplyValue stands left of || so that it runs for each value; the other way round, the first
  // change would end the writing.
  for (const RestrictionValue& value : RestrictionValuesOf(which)) changed = ApplyValue(sid, value, on) || changed;
  return changed;
}

bool ApplyRestrictionRow(const CString& sid, const RestrictionSwitches& on) {
  bool changed = false;
  for (RestrictionSwitch which : kRowOrder) {
    const std::span<const RestrictionValue> values = RestrictionValuesOf(which);
    const bool set = on[static_cast<int>(which)];
    for (size_t i = 0; i < values.size(); ++i) {
      // Counts down for the run-program switch: with two values, i = 0 takes index 1 and i = 1
      // takes index 0.
      const size_t at = which == RestrictionSwitch::kRunProgram ? values.size() - 1 - i : i;
      changed = ApplyValue(sid, values[at], set) || changed;
    }
  }
  return changed;
}

bool RemoveAllRestrictions(const CString& sid) { return ApplyRestrictionRow(sid, RestrictionSwitches{}); }

std::vector<CString> GetHkeyUsersSubkeys() {
  std::vector<CString> names;
  CRegKey users;
  if (users.Open(HKEY_USERS, u"", kReadAccess) != ERROR_SUCCESS) return names;
  DWORD count = 0;
  if (RegQueryInfoKeyW(users, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0; i < count; ++i) {
    char16_t name[kMaxRegistryNameLength];
    // In and out: the buffer size going in, the name's length without the terminator coming out,
    // so it is set anew on each pass.
    DWORD length = kMaxRegistryNameLength;
    // The count was taken before the loop; if a hive is unloaded meanwhile, an index past the end
    // fails and is skipped.
    if (RegEnumKeyExW(users, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      names.emplace_back(std::u16string_view(name, length));
    }
  }
  return names;
}

void AllUserSids(std::vector<CString>& out) {
  for (CString& name : GetHkeyUsersSubkeys()) {
    if (name.GetLength() <= kMaxUserHiveNameChars && IsUserHiveName(name)) {
      out.push_back(std::move(name));
    }
  }
}
