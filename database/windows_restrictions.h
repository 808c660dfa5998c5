// The six Windows restriction switches of a policy (USysTable33 Field3 to Field8) and the
// Windows policy values that stand for them in a user's hive, as REG_DWORD values under
// HKEY_USERS\<SID>\<key>. A switch that is on has each of its values written with its data;
// a switch that is off has them deleted, never written as 0. The restrictions object writes
// and removes them; the database initialisation reads the installing account's first value
// of each switch into the built-in policy.
#pragma once

#include <array>
#include <span>

#include "platform/win_types.h"

// In column order: Field3 is the task manager, ..., Field8 the network.
enum class RestrictionSwitch : int {
  kTaskManager,
  kRegistryEditor,
  kControlPanel,
  kRunProgram,  // also the command prompt
  kStartSearch,
  kNetwork,
};
inline constexpr int kRestrictionSwitchCount = 6;

// The six switches of a row, by RestrictionSwitch.
using RestrictionSwitches = std::array<bool, kRestrictionSwitchCount>;

inline constexpr const char16_t* kSystemPoliciesKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr const char16_t* kExplorerPoliciesKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
inline constexpr const char16_t* kWindowsSystemPoliciesKey = u"Software\\Policies\\Microsoft\\Windows\\System";

struct RestrictionValue {
  const char16_t* key;  // below the user's hive
  const char16_t* name;
  DWORD data;  // while the switch is on
};

namespace restriction_detail {
inline constexpr RestrictionValue kTaskManager[] = {{kSystemPoliciesKey, u"DisableTaskMgr", 1}};
inline constexpr RestrictionValue kRegistryEditor[] = {{kSystemPoliciesKey, u"DisableRegistryTools", 2}};
inline constexpr RestrictionValue kControlPanel[] = {{kExplorerPoliciesKey, u"NoControlPanel", 1}};
inline constexpr RestrictionValue kRunProgram[] = {{kWindowsSystemPoliciesKey, u"DisableCMD", 2},
                                                   {kExplorerPoliciesKey, u"NoRun", 1}};
inline constexpr RestrictionValue kStartSearch[] = {{kExplorerPoliciesKey, u"NoFind", 1},
                                                    {kExplorerPoliciesKey, u"NoSearchFilesInStartMenu", 1},
                                                    {kExplorerPoliciesKey, u"NoSearchProgramsInStartMenu", 1},
                                                    {kExplorerPoliciesKey, u"NoSearchInternetInStartMenu", 1}};
inline constexpr RestrictionValue kNetwork[] = {{kExplorerPoliciesKey, u"NoStartMenuNetworkPlaces", 1},
                                                {kExplorerPoliciesKey, u"NoNetworkConnections", 1}};
}  // namespace restriction_detail

// The values of each switch, by RestrictionSwitch, in the order a switch method writes or
// removes them.
inline constexpr std::span<const RestrictionValue> kRestrictionValues[kRestrictionSwitchCount] = {
    restriction_detail::kTaskManager, restriction_detail::kRegistryEditor, restriction_detail::kControlPanel,
    restriction_detail::kRunProgram,  restriction_detail::kStartSearch,    restriction_detail::kNetwork,
};

inline constexpr std::span<const RestrictionValue> RestrictionValuesOf(RestrictionSwitch s) {
  return kRestrictionValues[static_cast<int>(s)];
}
