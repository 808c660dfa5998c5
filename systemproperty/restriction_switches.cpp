// ISystemProperty: the six restriction switches of a policy, and the registry of the users
// brought in line with the stored switches.
#include <algorithm>

#include "database/sql_values.h"
#include "database/system_lists.h"
#include "interfaces/enumerations.h"
#include "systemproperty/system_property.h"
#include "systemproperty/user_hives.h"

namespace {

using QEB::OLEDB::DBSTATUS_S_IGNORE;

// The error prefix of each switch's two methods, by RestrictionSwitch.
constexpr const char16_t* kSwitchPrefixes[kRestrictionSwitchCount] = {
    u"Ошибка блокировки менеджера задач: ", u"Ошибка блокировки редактора реестра: ",
    u"Ошибка блокировки панели управления: ", u"Ошибка блокировки запуска программ: ",
    u"Ошибка блокировки поиска: ", u"Ошибка блокировки сети: ",
};
// Shared by the three synchronisation methods, so the text of an error does not tell which of them
// failed.
constexpr const char16_t* kSyncPrefix = u"Ошибка синхронизации с реестром: ";
constexpr const char16_t* kUnblockAllPrefix = u"Ошибка UnblockAll: ";

// The table is indexed by the enumerator's value, so its order must follow RestrictionSwitch.
const char16_t* PrefixOf(RestrictionSwitch which) { return kSwitchPrefixes[static_cast<int>(which)]; }

}  // namespace

// Stores one switch of a policy and then applies it to the hive of each of the policy's users, all
// inside one transaction. VARIANT_TRUE is -1, which is 0xFFFF as 16 bits, and turns the
// restriction on; 0, 1 or 0x00FF turn it off.
HRESULT CSystemProperty::SetSwitch(RestrictionSwitch which, const GUID& policy, VARIANT_BOOL bDisable) {
  Progress progress;
  return Guarded(PrefixOf(which), EntryText::kComErrorOnly, &progress, [&] {
    const std::vector<CString> users = UsersOfPolicy(policy);
    // On only for all 16 bits set: a C-style 1 switches the restriction off.
    const bool on = static_cast<uint16_t>(bDisable) == 0xFFFF;
    // The look-up and the insert in one transaction, so that two first calls add one row.
    session_.BeginTrans();
    {
      // The inner block closes this record set before the hives are touched and the transaction is
      // committed.
      OLEDBCryptoRecordTable<CSystemPolicyAccessor> row(&session_, &cipher_);
      row.OpenQuery(MakeSystemPolicyForPolicySql(policy, cipher_).GetString());
      if (row.MoveFirst()) {
        const int32_t policyId = row.Field2.value;
        // An ignored column is left out of the write. Only the switch set after this goes into the
        // UPDATE, and the other five keep their stored values.
        row.SetStatus(DBSTATUS_S_IGNORE);
        row.SetEncryptedInt(on ? 1 : 0, SwitchColumn(row, which));
        UpdateSystemPolicyRow(row, policyId);
      } else {
        // A policy gets its row on the first Set call. A GUID that matches no policy has no row
        // either, so it ends up here and is turned away by the look-up.
        const int32_t policyId = RequirePolicyId(policy);
        row.SetStatus(DBSTATUS_S_IGNORE);
        SetIntColumn(row.Field2, policyId);
        // Gives all six switches a value in the new row. It has to come before the requested
        // switch is set, or it would clear it again.
        ResetSystemPolicyFlags(row);
        row.SetEncryptedInt(on ? 1 : 0, SwitchColumn(row, which));
        InsertSystemPolicy(row);
      }
    }
    // The users' hives before the commit: a failure leaves the row as it was.
    for (const CString& sid : users) {
      // A SID is recorded only when the call returns true, so progress lists the users reported as
      // changed up to a failure.
      if (ApplyRestrictionSwitch(sid, which, on)) progress.users.push_back(sid);
    }
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CSystemProperty::GetSwitch(RestrictionSwitch which, const GUID& policy, VARIANT_BOOL* bDisable) {
  // Checked outside Guarded, so a null pointer is answered without an error entry.
  if (bDisable == nullptr) return E_POINTER;
  return Guarded(PrefixOf(which), EntryText::kComErrorOnly, nullptr, [&] {
    OLEDBCryptoRecordSet<CSystemPolicyAccessor> row(&session_, MakeSystemPolicyForPolicySql(policy, cipher_).GetString(),
                                                    &cipher_);
    // A policy without a row gives an error here and leaves *bDisable as it was, whereas
    // SynchronizeToRegistry takes a missing row as default switches.
    if (!row.MoveFirst()) return E_INVALIDARG;
    *bDisable = cipher_.DecryptValue<int32_t>(SwitchColumn(row, which).value) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// The six setters and six getters differ only in the enumerator, which selects the column, the
// registry restriction and the error prefix.
HRESULT CSystemProperty::BlockTaskManager(GUID guidPolicy, VARIANT_BOOL bDisable) {
  return SetSwitch(RestrictionSwitch::kTaskManager, guidPolicy, bDisable);
}
HRESULT CSystemProperty::BlockRegistryEditor(GUID guidPolicy, VARIANT_BOOL bDisable) {
  return SetSwitch(RestrictionSwitch::kRegistryEditor, guidPolicy, bDisable);
}
HRESULT CSystemProperty::BlockControlPanel(GUID guidPolicy, VARIANT_BOOL bDisable) {
  return SetSwitch(RestrictionSwitch::kControlPanel, guidPolicy, bDisable);
}
HRESULT CSystemProperty::BlockRunProgram(GUID guidPolicy, VARIANT_BOOL bDisable) {
  return SetSwitch(RestrictionSwitch::kRunProgram, guidPolicy, bDisable);
}
HRESULT CSystemProperty::BlockStartSearch(GUID guidPolicy, VARIANT_BOOL bDisable) {
  return SetSwitch(RestrictionSwitch::kStartSearch, guidPolicy, bDisable);
}
HRESULT CSystemProperty::BlockNetwork(GUID guidPolicy, VARIANT_BOOL bDisable) {
  return SetSwitch(RestrictionSwitch::kNetwork, guidPolicy, bDisable);
}
HRESULT CSystemProperty::GetBlockTaskManager(GUID guidPolicy, VARIANT_BOOL* bDisable) {
  return GetSwitch(RestrictionSwitch::kTaskManager, guidPolicy, bDisable);
}
HRESULT CSystemProperty::GetBlockRegistryEditor(GUID guidPolicy, VARIANT_BOOL* bDisable) {
  return GetSwitch(RestrictionSwitch::kRegistryEditor, guidPolicy, bDisable);
}
HRESULT CSystemProperty::GetBlockControlPanel(GUID guidPolicy, VARIANT_BOOL* bDisable) {
  return GetSwitch(RestrictionSwitch::kControlPanel, guidPolicy, bDisable);
}
HRESULT CSystemProperty::GetBlockRunProgram(GUID guidPolicy, VARIANT_BOOL* bDisable) {
  return GetSwitch(RestrictionSwitch::kRunProgram, guidPolicy, bDisable);
}
HRESULT CSystemProperty::GetBlockStartSearch(GUID guidPolicy, VARIANT_BOOL* bDisable) {
  return GetSwitch(RestrictionSwitch::kStartSearch, guidPolicy, bDisable);
}
HRESULT CSystemProperty::GetBlockNetwork(GUID guidPolicy, VARIANT_BOOL* bDisable) {
  return GetSwitch(RestrictionSwitch::kNetwork, guidPolicy, bDisable);
}

// Brings one user in line with the system switch: Active applies the stored policy, and any other
// value lifts all restrictions without reading the policy's row.
void CSystemProperty::SynchronizeUser(const CString& sid, Progress& progress) {
  if (ReadSystemSwitch() == Active) {
    ApplyUserPolicy(sid, progress);
  } else if (RemoveAllRestrictions(sid)) {
    progress.users.push_back(sid);
  }
}

// Finds the row by the user's SID instead of a policy GUID. A user without a row gets
// value-initialised switches, so restrictions applied earlier do not linger for want of a row.
void CSystemProperty::ApplyUserPolicy(const CString& sid, Progress& progress) {
  OLEDBCryptoRecordSet<CSystemPolicyAccessor> row(&session_, MakeSystemPolicyForUserSql(sid, cipher_).GetString(),
                                                  &cipher_);
  // All six switches are read before the hive changes, so a damaged one changes nothing.
  const RestrictionSwitches on = row.MoveFirst() ? ReadRestrictionSwitches(row, cipher_) : RestrictionSwitches{};
  if (ApplyRestrictionRow(sid, on)) progress.users.push_back(sid);
}

// Applies the stored row of one policy to its users. Unlike the per-user methods it does not
// branch on ReadSystemSwitch.
HRESULT CSystemProperty::SynchronizeToRegistry(GUID guidPolicy) {
  Progress progress;
  return Guarded(kSyncPrefix, EntryText::kComErrorOnly, &progress, [&] {
    const std::vector<CString> users = UsersOfPolicy(guidPolicy);
    OLEDBCryptoRecordSet<CSystemPolicyAccessor> row(
        &session_, MakeSystemPolicyForPolicySql(guidPolicy, cipher_).GetString(), &cipher_);
    // Read once and before the loop, so all users get the same switches and an unreadable row
    // stops the call before any hive changes.
    const RestrictionSwitches on = row.MoveFirst() ? ReadRestrictionSwitches(row, cipher_) : RestrictionSwitches{};
    for (const CString& sid : users) {
      if (ApplyRestrictionRow(sid, on)) progress.users.push_back(sid);
    }
    return S_OK;
  });
}

HRESULT CSystemProperty::SynchronizeUserToRegistry(BSTR usid) {
  // Cut at the first NUL, so the checks below see the same text that is later used as the hive's
  // name.
  const CString sid = BstrTextToNul(usid);
  Progress progress;
  return Guarded(kSyncPrefix, EntryText::kComErrorOnly, &progress, [&] {
    // The caller names the hive written: a user's own, or none. A user whose hive is not
    // loaded has nothing to bring in line now.
    if (sid.IsEmpty()) return S_OK;
    // This check comes before the one for a loaded hive; the other way round, a malformed name
    // would pass as a user who is merely not logged on and return S_OK.
    if (!IsUserHiveName(sid)) return E_INVALIDARG;
    if (!IsLoadedUserHive(sid)) return S_OK;
    SynchronizeUser(sid, progress);
    return S_OK;
  });
}

HRESULT CSystemProperty::SynchronizeAllUserToRegistry() {
  Progress progress;
  return Guarded(kSyncPrefix, EntryText::kComErrorOnly, &progress, [&] {
    std::vector<CString> users;
    AllUserSids(users);
    // Each user is handled separately and the system switch is read anew each time. An exception
    // ends the loop, with the users already changed kept in progress.
    for (const CString& sid : users) SynchronizeUser(sid, progress);
    return S_OK;
  });
}

// Clears the six switches in the row of every policy that has one, then lifts the restrictions
// from all users' hives. The policies themselves and their rows remain.
HRESULT CSystemProperty::UnblockAll() {
  Progress progress;
  return Guarded(kUnblockAllPrefix, EntryText::kComErrorOnly, &progress, [&] {
    // The users are collected before the transaction, so a failure here leaves nothing to undo.
    std::vector<CString> users;
    AllUserSids(users);
    session_.BeginTrans();
    // The policies first, then one UPDATE each: an UPDATE on the reading set would end it.
    std::vector<int32_t> policies;
    {
      // Opened without a query, this set walks all the rows; its block ends before the first
      // UPDATE.
      OLEDBCryptoRecordSet<CSystemPolicyAccessor> rows(&session_, &cipher_);
      for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
        // Keeps each policy once, in the order first met: rows for 3, 5 and 3 give 3 and 5, hence
        // two updates.
        if (std::find(policies.begin(), policies.end(), rows.Field2.value) == policies.end()) {
          policies.push_back(rows.Field2.value);
        }
      }
    }
    OLEDBCryptoRecordTable<CSystemPolicyAccessor> record(&session_, &cipher_);
    for (const int32_t policyId : policies) {
      // The one record serves all the updates, so its column states are set afresh for each policy
      // and only the cleared flags are written.
      record.SetStatus(DBSTATUS_S_IGNORE);
      ResetSystemPolicyFlags(record);
      UpdateSystemPolicyRow(record, policyId);
    }
    // The hives after the rows and before the commit: a failed update changes no hive.
    for (const CString& sid : users) {
      if (RemoveAllRestrictions(sid)) progress.users.push_back(sid);
    }
    // Reached only when every hive was handled; an exception from one of them skips the commit.
    session_.CommitTrans();
    return S_OK;
  });
}
