/*
 * Sets up and closes the SystemProperty object and holds the lookups that its switch and rule
 * methods share. FinalConstruct keys cipher_ first and then opens session_ with it; the lookups
 * need both. GUIDs and SIDs are stored encrypted, so a policy is found by encrypting its GUID and
 * comparing stored text. The lookups take no lock themselves: they count on a caller inside
 * Guarded, whose plain mutex would deadlock if entered twice. What they throw ends in
 * ReportFailure.
 */
#include "systemproperty/system_property.h"

#include "database/device_access.h"
#include "database/groups_users.h"
#include "database/policy_rows.h"
#include "database/settings_row.h"
#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/database_settings.h"
#include "systemproperty/user_hives.h"

// Opens nothing: a constructor has no HRESULT to answer, so connecting waits for FinalConstruct.
CSystemProperty::CSystemProperty(const ObjectServices& services)
    : databaseSettings_(services.databaseSettings), eventLog_(kSourceDivivoze) {}

void* CSystemProperty::InterfaceFor(REFIID riid) {
  // The three bases are separate subobjects, and COM identity needs the same IUnknown pointer
  // whichever face is asked, so one base serves it.
  if (riid == IID_IUnknown || riid == IID_ISystemProperty || riid == IID_IDispatch) {
    return static_cast<ISystemProperty*>(this);
  }
  if (riid == IID_IProccesses) return static_cast<IProccesses*>(this);
  if (riid == IID_IDevices) return static_cast<IDevices*>(this);
  return nullptr;
}

HRESULT CSystemProperty::FinalConstruct() {
  // Loads are serialised, so objects made at once on several threads load them once or twice
  // and all see whole settings.
  if (!databaseSettings_.Get().HasKeyMaterial()) databaseSettings_.Load();
  const DatabaseSettings settings = databaseSettings_.Get();
  return Guarded(u"Ошибка при подключении к БД: ", EntryText::kAlways, nullptr, [&] {
    if (!settings.KeyCipher(cipher_)) throw QEB::ExceptionCrypto(u"Криптографическая ошибка при установке пароля.", 0);
    return OpenObjectDatabase(settings.databasePath, dataSource_, session_, cipher_, eventLog_, GetCurrentUserSid());
  });
}

void CSystemProperty::FinalRelease() {
  // The session goes before the data source it was opened on.
  session_ = CSessionWrapper();
  dataSource_.Close();
}

void CSystemProperty::ReportFailure(const char16_t* prefix, EntryText text, const Progress* progress, CaughtError kind,
                                    const CString& message) {
  CString entry(prefix);
  const bool withText = text == EntryText::kAlways || (kind != CaughtError::kDatabase && kind != CaughtError::kCrypto);
  if (HasErrorText(kind) && withText) entry += message;
  const auto note = [&](const char16_t* what, const CString& list) {
    if (list.IsEmpty()) return;
    // A prefix ending in ": " takes the list directly; after any other text ". " separates them,
    // as between the user and device lists.
    if (!entry.str().ends_with(u": ")) entry += u". ";
    entry += what + list;
  };
  if (progress != nullptr) {
    CString users;
    for (const CString& sid : progress->users) users += (users.IsEmpty() ? u"" : u", ") + sid;
    note(u"Уже изменены пользователи: ", users);
    if (progress->devices != nullptr) {
      note(u"Уже изменены устройства: ", DescribeDeviceEntries(progress->devices->changed));
    }
  }
  eventLog_.Report(EventLogEntry(entry, kEventError, false, GetCurrentUserSid()));
}

// A group in USysTable3 names its policy by Field2, the policy's Field1. The match is on
// ciphertext, so EncryptedGuidText must give the stored text for an equal GUID.
bool CSystemProperty::IsPolicyUsedByGroup(const GUID& policy) {
  CString sql(
      u"SELECT 1 FROM USysTable3 INNER JOIN USysTable4 ON USysTable4.Field1=USysTable3.Field2 WHERE"
      u" (USysTable4.Field18='?GUIDPOLICY')");
  ReplacePlaceholder(sql, u"?GUIDPOLICY", EncryptedGuidText(cipher_, policy));
  CDynamicRecordSet groups(&session_, sql);
  return groups.MoveFirst() == S_OK;
}

std::vector<CString> CSystemProperty::UsersOfPolicy(const GUID& policy) {
  std::vector<CString> users;
  // A policy that has a group is settled here: if the group has no users the list is empty, and
  // the default branch is not tried.
  if (IsPolicyUsedByGroup(policy)) {
    CString sql(
        u"SELECT USysTable10.Field1,USysTable10.Field2,USysTable10.Field3,USysTable10.Field4 FROM USysTable4 INNER"
        u" JOIN (USysTable3 INNER JOIN USysTable10 ON USysTable3.Field1=USysTable10.Field3) ON"
        u" USysTable4.Field1=USysTable3.Field2 WHERE (USysTable4.Field18='?GUIDPOLICY')");
    ReplacePlaceholder(sql, u"?GUIDPOLICY", EncryptedGuidText(cipher_, policy));
    OLEDBCryptoRecordSet<CUserAccessor> rows(&session_, sql.GetString(), &cipher_);
    // MoveFirst answers a truth value but MoveNext an HRESULT, where S_OK is 0, hence the explicit
    // comparison.
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      users.push_back(cipher_.DecryptStr(rows.Field2.value));
    }
    return users;
  }
  // Without a default policy (or with one whose GUID does not read) no GUID is the
  // default's, not even the null GUID.
  OLEDBCryptoRecordSet<CPolicyGUIDAccessor> byDefault(&session_, kDefaultPolicyGuidQuery, &cipher_);
  GUID defaultPolicy = GUID_NULL;
  if (byDefault.MoveFirst() &&
      SUCCEEDED(IIDFromString(cipher_.DecryptStr(byDefault.value.value).GetString(), &defaultPolicy)) &&
      defaultPolicy == policy) {
    AllUserSids(users);
  }
  return users;
}

int32_t CSystemProperty::ReadSystemSwitch() {
  OLEDBCryptoRecordSet<CManagerTRVLongAccessor<int32_t>> status(&session_, u"SELECT Field13 FROM USysTable1",
                                                                 &cipher_);
  return status.MoveFirst() ? cipher_.DecryptValue<int32_t>(status.value.value) : 0;
}

int32_t CSystemProperty::RequirePolicyId(const GUID& policy) {
  const int32_t id = GetPolicyIdByGuid(policy, session_, cipher_);
  // Refusing ids below 1 keeps callers from storing rows under a policy 0.
  if (id < 1) {
    ThrowWriteRefused(DB_E_NOTFOUND, u"no policy has the GUID " + GuidToRegistryString(policy));
  }
  return id;
}
