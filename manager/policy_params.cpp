// The policy record (Params) of the policy face, the policy's links to categories, service
// ports, extensions and file types, its enumerators and the faces it leads on to.
#include <cstdint>

#include "database/file_types.h"
#include "database/groups_users.h"
#include "database/localized_strings.h"
#include "database/policy_rows.h"
#include "database/sql_values.h"
#include "database/system_lists.h"
#include "database/write_checks.h"
#include "manager/face_method.h"
#include "support/sql_helpers.h"

namespace {

constexpr const char16_t* kPutParamsCrypto = u"Криптографическая ошибка при записи параметров политики: ";
constexpr const char16_t* kRemoveCategoryCrypto = u"Криптографическая ошибка при удалении категории: ";

// The row of the policy record in the object; the flags are kept as given.
PolicyRow RowOf(const _POLICY_INFO& info, int32_t policyId) {
  // The record has no fields for postQuery, safeSearchRedirect, standbyMode and standbyTime, so
  // these keep their initial values here and put_Params fills them in after the commit.
  PolicyRow row;
  row.policyId = policyId;
  row.guid = info.m_idPolicy;
  row.baseGuid = info.m_idBasePolicy;
  row.name = BstrText(info.m_name);
  row.description = BstrText(info.m_description);
  // Going through unsigned char keeps the flag in 0 to 255: a byte of 0xFF becomes 255 and not -1.
  row.standard = static_cast<unsigned char>(info.m_bStandard);
  row.denyBanner = static_cast<unsigned char>(info.m_bDenyBanner);
  row.allowCookies = static_cast<unsigned char>(info.m_bAllowCookies);
  row.idActionKnown = info.m_idActionKnown;
  row.idActionUnknown = info.m_idActionUnknown;
  row.idActionIndefinite = info.m_idActionIndefinite;
  return row;
}

// The columns a new row and a changed row share: GUIDs, flags, actions.
void SetRecordColumns(CPolicyAccessor& record, const PolicyRow& row) {
  // Field4 and Field5 are left to the caller, because they hold string ids that a new row and a
  // changed row get in different ways.
  SetPolicyGuid(record, row.guid);
  SetPolicyBaseGuid(record, row.baseGuid);
  SetPolicyDenyBanner(record, row.denyBanner);
  SetPolicyAllowCookies(record, row.allowCookies);
  SetPolicyStandard(record, row.standard);
  // The action ids are written as plain integers, matching LoadPolicyFromRecord, which reads them
  // without decrypting.
  SetIntColumn(record.Field2, row.idActionKnown);
  SetIntColumn(record.Field3, row.idActionUnknown);
  SetIntColumn(record.Field9, row.idActionIndefinite);
}

}  // namespace

// Answers from the cached row without a query, so after CreatePolicy it shows the blank record.
// The column getters, by contrast, read the database each time.
HRESULT CManager::get_Params(_POLICY_INFO* pVal) {
  if (pVal == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({}, OnFailure::kNothing, [&]() -> HRESULT {
    const PolicyRow& row = policy_.row;
    CComBSTR name(std::u16string_view(row.name.GetString(), static_cast<size_t>(row.name.GetLength())));
    CComBSTR description(
        std::u16string_view(row.description.GetString(), static_cast<size_t>(row.description.GetLength())));
    // Both texts are allocated before pVal is touched. If one fails, the CComBSTR objects free
    // whatever was made and the caller's record stays as it was.
    if (name.m_str == nullptr || description.m_str == nullptr) return E_OUTOFMEMORY;
    pVal->m_idPolicy = row.guid;
    pVal->m_idBasePolicy = row.baseGuid;
    // Detach gives the BSTR to the caller, who must free it. A string already in the record is
    // overwritten and not freed, so the record should come in empty.
    pVal->m_name = name.Detach();
    pVal->m_description = description.Detach();
    // Flags leave as 0 or 1 whatever nonzero number is stored, so a 255 kept by put_Params reads
    // back as 1. The column getters return kBoolResultTrue instead.
    pVal->m_bStandard = row.standard != 0 ? 1 : 0;
    pVal->m_bDenyBanner = row.denyBanner != 0 ? 1 : 0;
    pVal->m_bAllowCookies = row.allowCookies != 0 ? 1 : 0;
    pVal->m_idActionKnown = row.idActionKnown;
    pVal->m_idActionUnknown = row.idActionUnknown;
    pVal->m_idActionIndefinite = row.idActionIndefinite;
    return S_OK;
  });
}

// The object takes the record only once it is stored: a failure leaves the face showing
// what the database holds, and a new policy stays new.
HRESULT CManager::put_Params(_POLICY_INFO newVal) {
  return RunFaceMethod({nullptr, kPutParamsCrypto, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    // For a new policy this id is provisional and is replaced once the insert has produced the
    // real one.
    PolicyRow row = RowOf(newVal, policy_.row.policyId);
    session_.BeginTrans();
    // Passing the policy's own id lets it be saved again under the GUID it already has. A new
    // policy owns no row yet, so 0 makes any holder a conflict.
    RequireFreePolicyGuid(row.guid, policy_.newPolicy ? 0 : row.policyId);
    if (policy_.newPolicy) {
      // The strings go in first because the policy row stores their ids. They share its
      // transaction, so a failed insert leaves no orphaned texts.
      const int32_t nameId = AddString(row.name, session_, cipher_);
      const int32_t descriptionId = AddString(row.description, session_, cipher_);
      OLEDBCryptoRecordTable<CPolicyAccessor> record(&session_, &cipher_);
      // Columns not set below keep the ignore status. Field1 is one of them: the database assigns
      // it, and it is read back after the insert.
      record.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetRecordColumns(record, row);
      SetIntColumn(record.Field4, nameId);
      SetIntColumn(record.Field5, descriptionId);
      // The record doesn't carry these columns, so a new row takes them from newPolicyDefaults_.
      // Later changes go through the column putters.
      SetPolicyViewHtmlInfo(record, newPolicyDefaults_.viewHtmlInfo);
      SetPolicyPostQuery(record, newPolicyDefaults_.postQuery);
      SetPolicyProcessingURL(record, newPolicyDefaults_.processingUrl);
      SetPolicyDynamicFiltration(record, newPolicyDefaults_.dynamicFiltration);
      SetPolicyContentFiltering(record, newPolicyDefaults_.contentFiltering);
      SetPolicyStealthMode(record, newPolicyDefaults_.stealthMode);
      SetPolicySafeSearchRedirect(record, newPolicyDefaults_.safeSearchRedirect);
      SetPolicyTextOnBlockPage(record, newPolicyDefaults_.textOnBlockPage);
      SetPolicyUrlRedirect(record, newPolicyDefaults_.urlRedirect);
      SetPolicyStandbyMode(record, Online);
      SetPolicyStandbyTime(record, 0.0);
      InsertPolicyRow(record);
      {
        // The id has to be read before the restrictions row goes in, since another insert could
        // change which identity comes back.
        QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> identity(&session_, true);
        if (!identity.MoveFirst()) ThrowWriteRefused(E_FAIL, u"the new policy row has no id");
        row.policyId = identity.id.value;
      }
      OLEDBCryptoRecordTable<CSystemPolicyAccessor> restrictions(&session_, &cipher_);
      restrictions.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      // Ties a restrictions row with its flags reset to the new policy, so the two are created
      // together or not at all.
      SetIntColumn(restrictions.Field2, row.policyId);
      ResetSystemPolicyFlags(restrictions);
      InsertSystemPolicy(restrictions);
    } else {
      OLEDBCryptoRecordTable<CPolicyAccessor> record(&session_, &cipher_);
      if (!record.Requery(row.policyId)) ThrowWriteRefused(DB_E_BADVALUES, u"the policy row is not there");
      // The string ids are taken while the record still holds the fetched row. Editing a policy
      // keeps its ids and changes the texts behind them.
      const int32_t nameId = record.Field4.value;
      const int32_t descriptionId = record.Field5.value;
      // Just the text for settings_.locality is put, so this call supplies no translation for
      // another language.
      PutStringTranslation(nameId, settings_.locality, row.name, session_, cipher_);
      PutStringTranslation(descriptionId, settings_.locality, row.description, session_, cipher_);
      record.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetRecordColumns(record, row);
      // The same ids are written back, so the row goes on pointing at the strings whose
      // translations were just put.
      SetIntColumn(record.Field4, nameId);
      SetIntColumn(record.Field5, descriptionId);
      UpdatePolicyRow(record, row.policyId);
    }
    session_.CommitTrans();
    // The columns the record does not carry stay as the row has them.
    row.postQuery = policy_.newPolicy ? newPolicyDefaults_.postQuery : policy_.row.postQuery;
    // For an existing policy the cached value is carried over; for a new one it is the default
    // that was just inserted. These lines need newPolicy as it was on entry, so the mark is
    // cleared after them.
    row.safeSearchRedirect = policy_.newPolicy ? newPolicyDefaults_.safeSearchRedirect : policy_.row.safeSearchRedirect;
    row.standbyMode = policy_.newPolicy ? static_cast<int16_t>(Online) : policy_.row.standbyMode;
    row.standbyTime = policy_.newPolicy ? 0.0 : policy_.row.standbyTime;
    policy_.row = std::move(row);
    policy_.newPolicy = false;
    return S_OK;
  });
}

// Links an item to the current policy, with Accessor choosing the link table: Field1 takes the
// policy id and Field2 the item id. It is a single insert and so opens no transaction. It doesn't
// look for an existing link first.
template <class Accessor>
HRESULT CManager::AddLink(LONG itemId) {
  return RunFaceMethod({}, OnFailure::kNothing, [&]() -> HRESULT {
    if (FAILED(RequirePolicyRow())) return E_FAIL;
    QEB::OLEDB::OLEDBRecordTable<Accessor> link(&session_);
    link.OpenDefault();
    link.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    SetIntColumn(link.Field1, policy_.row.policyId);
    SetIntColumn(link.Field2, itemId);
    link.Insert();
    return S_OK;
  });
}

// Removes a link by running a DELETE with the ids written into its text. token must be spelled
// exactly as in statement, or its placeholder stays in the SQL. Category 12 of policy 7 gives
// DELETE FROM USysTable6 WHERE Field2 = 12 AND Field1 = 7.
HRESULT CManager::RemoveLink(const char16_t* statement, const char16_t* token, LONG itemId,
                             const ErrorEntries& entries) {
  return RunFaceMethod(entries, OnFailure::kRollBack, [&]() -> HRESULT {
    if (FAILED(RequirePolicyRow())) return E_FAIL;
    CString sql(statement);
    FillPlaceholders(sql, {{token, IntToDecimalStr(itemId)}, {u"?POLICY", IntToDecimalStr(policy_.row.policyId)}});
    session_.BeginTrans();
    // The category accessor serves ports and extensions as well: a DELETE returns no columns, so
    // the object is just a means to run the statement.
    QEB::OLEDB::OLEDBRecordTable<CPolicyCategoryAccessor> link(&session_);
    link.Open(sql.GetString(), false);
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::AddCategory(LONG idCategory) { return AddLink<CPolicyCategoryAccessor>(idCategory); }
HRESULT CManager::AddServicePorts(LONG idServicePorts) { return AddLink<CPolicyPortsAccessor>(idServicePorts); }
HRESULT CManager::AddExtension(LONG idExtension) { return AddLink<CPolicyExtensionAccessor>(idExtension); }

HRESULT CManager::RemoveCategory(LONG idCategory) {
  return RemoveLink(u"DELETE FROM USysTable6 WHERE Field2 = ?CATEGORY AND Field1 = ?POLICY", u"?CATEGORY", idCategory,
                    {nullptr, kRemoveCategoryCrypto, u""});
}
HRESULT CManager::RemoveServicePorts(LONG idServicePorts) {
  return RemoveLink(u"DELETE FROM USysTable23 WHERE Field2=?PORT AND Field1=?POLICY", u"?PORT", idServicePorts, {});
}
HRESULT CManager::RemoveExtension(LONG idExtension) {
  return RemoveLink(u"DELETE FROM USysTable21 WHERE Field2=?EXTENSION AND Field1=?POLICY", u"?EXTENSION",
                    idExtension, {});
}

// Updates the file type's row for this policy, or inserts one if there is none. Unblocking stores
// an encrypted 0 and doesn't delete the row, so a later block finds it and updates it.
HRESULT CManager::SetFileTypeAction(LONG fileTypeId, int32_t blocked, const char16_t* cryptoPrefix) {
  return RunFaceMethod({nullptr, cryptoPrefix, u""}, OnFailure::kNothing, [&]() -> HRESULT {
    if (FAILED(RequirePolicyRow())) return E_FAIL;
    CString sql;
    SelectPolicyFileType(sql, policy_.row.policyId, fileTypeId);
    OLEDBCryptoRecordTable<CFileTypesInPolicyAccessor> row(&session_, &cipher_);
    row.OpenQuery(sql.GetString());
    const bool exists = row.MoveFirst();
    // Without this test a failed read would look like a missing row and lead to an insert,
    // possibly a second row for the same pair.
    if (!exists && FAILED(row.StepError())) throw QEB::OLEDB::ExceptionDB(row.StepError());
    row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    // An insert needs both keys. On an update they equal the values the row was selected by, so
    // writing them changes nothing.
    SetIntColumn(row.Field1, policy_.row.policyId);
    SetIntColumn(row.Field2, fileTypeId);
    row.SetEncryptedInt(blocked, row.Field3);
    if (exists) {
      row.Update();
    } else {
      row.Insert();
    }
    return S_OK;
  });
}

HRESULT CManager::BlockFileType(LONG IDFileType) {
  return SetFileTypeAction(IDFileType, 1, u"Криптографическая ошибка в IPolicy::BlockFileType: ");
}
HRESULT CManager::UnblockFileType(LONG IDFileType) {
  return SetFileTypeAction(IDFileType, 0, u"Криптографическая ошибка в IPolicy::UnblockFileType: ");
}

HRESULT CManager::GetActionFileType(LONG IDFileType, BOOL* bBlock) {
  if (bBlock == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({nullptr, u"Криптографическая ошибка в IPolicy::GetActionFileType: ", u""}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         // Ids below 1 are refused here before any query, and bBlock stays
                         // untouched.
                         if (FAILED(RequirePolicyRow()) || IDFileType < 1) return E_FAIL;
                         CString sql;
                         SelectPolicyFileType(sql, policy_.row.policyId, IDFileType);
                         OLEDBCryptoRecordSet<CFileTypesInPolicyAccessor> row(&session_, sql.GetString(), &cipher_);
                         // A file type with no row for this policy counts as not blocked, and the
                         // call still succeeds. The result is kept in a local, so bBlock is set
                         // only when the read went through.
                         BOOL blocked = 0;
                         if (row.MoveFirst()) {
                           blocked = cipher_.DecryptValue<int32_t>(row.Field3.value) != 0 ? kBoolResultTrue : 0;
                         } else if (FAILED(row.StepError())) {
                           throw QEB::OLEDB::ExceptionDB(row.StepError());
                         }
                         *bBlock = blocked;
                         return S_OK;
                       });
}

// The faces the policy leads on to load nothing: they work on the current policy as it is
// when their methods run.
HRESULT CManager::get_WorkTimes(IWorkTimes** ppWorkTimes) {
  // HandOut gives out another face of this same object, so a pointer obtained earlier follows
  // along when the current policy changes. No policy has to be current for this call.
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return HandOut<IWorkTimes>(this, ppWorkTimes); });
}
HRESULT CManager::PolicyGetListUrls(IListUrls** out) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return HandOut<IListUrls>(this, out); });
}
HRESULT CManager::get_TrafficLimit(ITrafficLimit** ppTrafficLimit) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return HandOut<ITrafficLimit>(this, ppTrafficLimit); });
}
