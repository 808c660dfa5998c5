// The policy kind of the Manager: the current policy and its cursor, getting, enumerating,
// creating, copying and removing policies, and the default policy.
#include <memory>

#include "database/policy_children.h"
#include "database/localized_strings.h"
#include "database/policy_rows.h"
#include "database/write_checks.h"
#include "manager/face_method.h"

namespace {

// GetPolicy puts this and the next text in its second and third error entries. Most other methods
// here repeat a single prefix in all three.
constexpr const char16_t* kGetPolicyCrypto = u"Криптографическая ошибка при получении параметров политики ";
constexpr const char16_t* kGetPolicyCom = u"Ошибка получения интерфейса политики по идентификатору ";
constexpr const char16_t* kEnumeratePolicies = u"Ошибка инициализации перечисления политик: ";
constexpr const char16_t* kGetDefaultPolicy = u"Ошибка получения политики по умолчанию: ";
// A complete message for ReportError and not a prefix: having no default policy is an answer of
// the query and raises no exception.
constexpr const char16_t* kNoDefaultPolicy = u"Не выбрана политика по умолчанию";
constexpr const char16_t* kPutDefaultPolicy = u"Ошибка записи политики по умолчанию: ";
constexpr const char16_t* kCreatePolicy = u"Ошибка создания политики: ";
constexpr const char16_t* kRemovePolicy = u"Ошибка удаления политики ";

// A stored GUID text as a GUID; GUID_NULL for a text that is none.
GUID ParseGuid(const CString& text) {
  GUID guid = GUID_NULL;
  // A failed parse may leave guid partly written, so it is set back to GUID_NULL.
  if (FAILED(IIDFromString(text.GetString(), &guid))) guid = GUID_NULL;
  return guid;
}

}  // namespace

// Replaces the whole cache at once: the open cursor, the loaded row and the newPolicy mark all go
// together.
void CManager::ResetPolicyCache() { policy_ = PolicyCache(); }

// Builds a separate PolicyRow and leaves policy_ alone, so a decryption failure halfway through
// can't leave the current policy half changed. The ids in Field1, Field2, Field3 and Field9 are
// stored plainly; the GUIDs, flags and standby values are encrypted. The record must have been
// read with its full set of columns.
PolicyRow CManager::LoadPolicyFromRecord(const CPolicyAccessor& record) {
  PolicyRow row;
  row.policyId = record.Field1.value;
  row.guid = ParseGuid(cipher_.DecryptStr(record.Field18.value));
  row.baseGuid = ParseGuid(cipher_.DecryptStr(record.Field19.value));
  row.idActionKnown = record.Field2.value;
  row.idActionUnknown = record.Field3.value;
  row.idActionIndefinite = record.Field9.value;
  row.standard = cipher_.DecryptValue<int32_t>(record.Field8.value);
  row.denyBanner = cipher_.DecryptValue<int32_t>(record.Field6.value);
  row.allowCookies = cipher_.DecryptValue<int32_t>(record.Field7.value);
  row.postQuery = cipher_.DecryptValue<int32_t>(record.Field11.value);
  row.safeSearchRedirect = cipher_.DecryptValue<int32_t>(record.Field22.value);
  row.standbyMode = cipher_.DecryptValue<int16_t>(record.Field20.value);
  row.standbyTime = cipher_.DecryptValue<double>(record.Field21.value);
  // Field4 and Field5 hold ids of strings and not the texts, so each takes a lookup of its own on
  // the session.
  row.name = ReadStringText(record.Field4.value, session_, cipher_);
  row.description = ReadStringText(record.Field5.value, session_, cipher_);
  return row;
}

// The cursor must stand on a row. The mark is cleared after the load, so if loading throws, both
// the old row and the mark stay.
void CManager::LoadCurrentPolicy() {
  policy_.row = LoadPolicyFromRecord(policy_.cursor.row());
  policy_.newPolicy = false;
}

// With a cursor open, this drops the loaded policy too and not just the cursor. With none open it
// does nothing, so a row or a new policy set up without a cursor survives.
void CManager::ClosePolicyCursor() {
  if (policy_.cursor.IsOpen()) ResetPolicyCache();
}

// No query text is given, unlike in GetPolicy. EnumeratePolicy and PolicyReset both take their
// sets from here and so walk the same list.
std::unique_ptr<ListCursor<CPolicyAccessor>> CManager::AllPoliciesSet() {
  return std::make_unique<ListCursor<CPolicyAccessor>>(&session_);
}

// Makes the first row of a query the current policy and hands this object out as its IPolicy. open
// is called after the old cursor is closed, so the two sets aren't open together.
HRESULT CManager::HandOutPolicy(const std::function<std::unique_ptr<ListCursor<CPolicyAccessor>>()>& open,
                                IPolicy** ppPolicy) {
  try {
    ClosePolicyCursor();
    policy_.cursor.Open(open());
    // Finding nothing is a success with a null pointer, so callers have to test the pointer as
    // well as the result.
    if (!policy_.cursor.firstRowMark()) {
      ClosePolicyCursor();
      if (ppPolicy == nullptr) return E_POINTER;
      *ppPolicy = nullptr;
      return S_OK;
    }
    // The mark stays: the enumerator hands this policy out once more.
    LoadCurrentPolicy();
  } catch (...) {
    // A cursor left open on a failed load would pass for a valid enumeration, so it is dropped
    // before the exception goes on to RunFaceMethod.
    ClosePolicyCursor();
    throw;
  }
  // This stands outside the try, so a failure to hand out the pointer leaves the loaded policy
  // current.
  return HandOut<IPolicy>(this, ppPolicy);
}

// 0 stands for no default policy; the other methods here likewise treat ids below 1 as none.
int32_t CManager::ReadDefaultPolicyId() {
  OLEDBCryptoRecordSet<CDefaultPolicyAccessor> row(&session_, &cipher_);
  return row.MoveFirst() ? row.Field1.value : 0;
}

// ownerId names the policy that may already hold the GUID. With ownerId 7, a row with id 7 passes
// and one with id 9 is refused; with 0, for a new policy, any holder is refused.
void CManager::RequireFreePolicyGuid(const GUID& guid, int32_t ownerId) {
  if (guid == GUID_NULL) ThrowWriteRefused(E_INVALIDARG, u"a policy needs a GUID other than GUID_NULL");
  CString sql;
  SelectPolicyIdByGuid(sql, guid, cipher_);
  QEB::OLEDB::OLEDBRecordSet<CPolicyIDAccessor> holders(&session_, sql.GetString());
  for (bool row = holders.MoveFirst(); row; row = holders.MoveNext() == S_OK) {
    if (holders.Field1.value != ownerId) ThrowWriteRefused(E_INVALIDARG, u"another policy has that GUID");
  }
  // The loop ends both at the last row and on a failed step. Without this test a read error would
  // count as proof that the GUID is free.
  if (FAILED(holders.StepError())) throw QEB::OLEDB::ExceptionDB(holders.StepError());
}

HRESULT CManager::GetPolicy(GUID idPolicy, IPolicy** ppPolicy) {
  return RunFaceMethod(
      {nullptr, kGetPolicyCrypto, kGetPolicyCom}, OnFailure::kNothing, [&]() -> HRESULT {
        return HandOutPolicy(
            [&] {
              CString sql;
              SelectPolicyByGuid(sql, idPolicy, cipher_);
              return std::make_unique<ListCursor<CPolicyAccessor>>(&session_, sql);
            },
            ppPolicy);
      });
}

HRESULT CManager::EnumeratePolicy(IEnumPolicy** ppEnumPolicy) {
  return RunFaceMethod({kEnumeratePolicies, kEnumeratePolicies, kEnumeratePolicies}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         // An open cursor takes its policy with it, and no new one is loaded here:
                         // the first PolicyNext does that.
                         ClosePolicyCursor();
                         policy_.cursor.Open(AllPoliciesSet());
                         return HandOut<IEnumPolicy>(this, ppEnumPolicy);
                       });
}

HRESULT CManager::PolicyNext(IPolicy** out) {
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] {
    // The callback loads the row the cursor has reached, and the pointer given out is this same
    // object. An IPolicy from an earlier call therefore shows the newest policy too, so callers
    // must finish with one before fetching the next.
    return NextItem(policy_.cursor, static_cast<IPolicy*>(this), out, [this](auto&) { LoadCurrentPolicy(); });
  });
}

HRESULT CManager::PolicyReset() {
  // ResetItems is given a maker for the full list, even if the cursor came from GetPolicy's search
  // for one GUID.
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing,
                       [&] { return ResetItems(policy_.cursor, [this] { return AllPoliciesSet(); }); });
}

HRESULT CManager::PolicySkip(ULONG celt) {
  // No load callback is passed, so skipping by itself doesn't change which policy the face shows.
  return RunFaceMethod({nullptr, nullptr, u""}, OnFailure::kNothing, [&] { return SkipItems(policy_.cursor, celt); });
}

HRESULT CManager::get_PolicyDefault(GUID* idPolicy) {
  if (idPolicy == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kGetDefaultPolicy, kGetDefaultPolicy, kGetDefaultPolicy}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         OLEDBCryptoRecordSet<CPolicyGUIDAccessor> row(&session_, kDefaultPolicyGuidQuery, &cipher_);
                         // Without a default policy the out value stays untouched and the call
                         // fails, unlike GetPolicy, where finding nothing is a success.
                         if (!row.MoveFirst()) {
                           ReportError(kNoDefaultPolicy);
                           return E_FAIL;
                         }
                         *idPolicy = ParseGuid(cipher_.DecryptStr(row.value.value));
                         return S_OK;
                       });
}

HRESULT CManager::put_PolicyDefault(GUID idPolicy) {
  return RunFaceMethod({kPutDefaultPolicy, kPutDefaultPolicy, kPutDefaultPolicy}, OnFailure::kNothing,
                       [&]() -> HRESULT {
                         const int32_t id = GetPolicyIdByGuid(idPolicy, session_, cipher_);
                         // An unknown GUID is turned away before anything is written, so the
                         // earlier default stays.
                         if (id < 1) return DB_E_BADVALUES;
                         StoreDefaultPolicy(id, session_, cipher_);
                         return S_OK;
                       });
}

HRESULT CManager::CreatePolicy(IPolicy** ppPolicy) {
  return RunFaceMethod({nullptr, nullptr, kCreatePolicy}, OnFailure::kNothing, [&] {
    // ClosePolicyCursor wouldn't do here: with no cursor open it would leave the previous policy's
    // row in place. The mark is set afterwards, because the reset replaces it. Nothing is stored
    // yet; put_Params inserts the row when it finds the mark.
    ResetPolicyCache();
    policy_.newPolicy = true;
    return HandOut<IPolicy>(this, ppPolicy);
  });
}

// Copies the base policy's row under the new GUID, reads the copy back, copies the child rows and
// commits. The object itself changes after the commit, so a refusal or an exception before it
// leaves the current policy as it was.
HRESULT CManager::CreatePolicyOnBase(GUID idPolicy, GUID idBasePolicy, IPolicy** ppPolicy) {
  return RunFaceMethod({kCreatePolicy, kCreatePolicy, kCreatePolicy}, OnFailure::kRollBack, [&]() -> HRESULT {
    session_.BeginTrans();
    RequireFreePolicyGuid(idPolicy, 0);
    const int32_t baseId = GetPolicyIdByGuid(idBasePolicy, session_, cipher_);
    if (baseId < 1) ThrowWriteRefused(DB_E_NOTFOUND, u"no policy has the base GUID");
    OLEDBCryptoRecordTable<CPolicyAccessor> table(&session_, &cipher_);
    CopyPolicyFromBase(table, idPolicy, idBasePolicy, session_);
    int32_t newId = 0;
    {
      // The highest id is taken for the copy's, which relies on ids that grow with each insert. If
      // no row comes back, newId stays 0 and the Requery below refuses the call.
      QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> newest(&session_, u"SELECT MAX(Field1) FROM USysTable4");
      if (newest.MoveFirst()) newId = newest.id.value;
    }
    PolicyRow copy;
    {
      // The inner block closes this record set before the child rows are copied and the
      // transaction is committed.
      OLEDBCryptoRecordSet<CPolicyAccessor> row(&session_, false, &cipher_);
      if (!row.Requery(newId)) ThrowWriteRefused(DB_E_NOTFOUND, u"the copied policy is not there");
      copy = LoadPolicyFromRecord(row);
    }
    CopyPolicyChildRows(session_, cipher_, newId, baseId);
    session_.CommitTrans();
    // The object shows the copy only once it is stored.
    ClosePolicyCursor();
    // This has to follow ClosePolicyCursor, which would otherwise wipe the new row along with an
    // open cursor.
    policy_.row = std::move(copy);
    policy_.newPolicy = false;
    return HandOut<IPolicy>(this, ppPolicy);
  });
}

HRESULT CManager::RemovePolicy(GUID idPolicy) {
  return RunFaceMethod({kRemovePolicy, kRemovePolicy, kRemovePolicy}, OnFailure::kRollBack, [&]() -> HRESULT {
    // The lookups and refusals come before BeginTrans, so the early returns leave no transaction
    // open.
    const int32_t id = GetPolicyIdByGuid(idPolicy, session_, cipher_);
    if (id < 1) return DB_E_BADVALUES;
    const int32_t defaultId = ReadDefaultPolicyId();
    // The default policy stays, and without one the groups would have nowhere to go.
    if (defaultId == id || defaultId == 0) return E_INVALIDARG;
    session_.BeginTrans();
    // defaultId goes along because the groups of the removed policy move to the default one. Both
    // steps share a transaction, so no group is left pointing at a policy that has gone.
    DeletePolicyRows(session_, cipher_, id, defaultId);
    session_.CommitTrans();
    return S_OK;
  });
}
