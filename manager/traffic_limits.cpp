// ITrafficLimit: the traffic limits of the current policy (USysTable28), one row per
// policy and period, each an incoming and an outgoing limit. The filter's traffic check
// reads the same rows; a limit of 0 is no limit.
#include <cstdint>

#include "database/field_setters.h"
#include "database/policy_limits.h"
#include "database/sql_values.h"
#include "manager/face_method.h"

namespace {

constexpr const char16_t* kPutLimit = u"Ошибка установки ограничения по трафику (put_LimitIN): ";
constexpr const char16_t* kGetLimit = u"Ошибка получения ограничения по трафику (get_LimitIN): ";

// The limits are unsigned at the face and kept as their four bytes.
int32_t Stored(ULONG value) { return static_cast<int32_t>(value); }

}  // namespace

// The lookup and the write are one immediate transaction, so that two objects putting the
// same limit at once leave one row. A period outside the enumeration is kept as it comes:
// the traffic check reads only its own three.
HRESULT CManager::PutLimit(LimitsType type, ULONG valueIN, ULONG valueOUT) {
  return RunFaceMethod({kPutLimit, kPutLimit, kPutLimit}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (FAILED(RequireStoredPolicy())) return E_FAIL;
    const int32_t policyId = CurrentPolicyId();
    session_.BeginTrans();
    bool found = false;
    int32_t id = 0;
    {
      OLEDBCryptoRecordSet<CTrafficLimitAccessor> lookup(&session_, SelectTrafficLimit(policyId, type, cipher_),
                                                         &cipher_);
      found = lookup.MoveFirst();
      if (!found && FAILED(lookup.StepError())) throw QEB::OLEDB::ExceptionDB(lookup.StepError());
      id = lookup.Field1.value;
    }
    OLEDBCryptoRecordTable<CTrafficLimitAccessor> row(&session_, &cipher_);
    if (found) {
      if (!row.Requery(id)) {
        session_.RollbackTrans();
        return E_FAIL;
      }
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetEncryptedIntField5(SetEncryptedIntField4(row, Stored(valueIN)), Stored(valueOUT));
      row.Update();
    } else {
      row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetIntColumn(row.Field2, policyId);
      SetEncryptedIntField5(SetEncryptedIntField4(SetEncryptedIntField3(row, type), Stored(valueIN)), Stored(valueOUT));
      InsertTrafficLimit(row);
    }
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::GetLimit(LimitsType type, ULONG* valueIN, ULONG* valueOUT) {
  if (valueIN == nullptr || valueOUT == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kGetLimit, kGetLimit, kGetLimit}, OnFailure::kNothing, [&]() -> HRESULT {
    OLEDBCryptoRecordSet<CTrafficLimitAccessor> lookup(&session_, SelectTrafficLimit(CurrentPolicyId(), type, cipher_),
                                                       &cipher_);
    if (!lookup.MoveFirst()) {
      if (FAILED(lookup.StepError())) throw QEB::OLEDB::ExceptionDB(lookup.StepError());
      return DB_E_BADVALUES;
    }
    const auto in = static_cast<ULONG>(cipher_.DecryptValue<int32_t>(lookup.Field4.value));
    const auto out = static_cast<ULONG>(cipher_.DecryptValue<int32_t>(lookup.Field5.value));
    *valueIN = in;
    *valueOUT = out;
    return S_OK;
  });
}
