// The replacements of the work times of a policy and of the filter times, which the time
// faces and the database initialisation share.
#include "database/time_windows.h"
#include "manager/manager.h"

void CManager::ReplaceWorkTimes(int32_t policyId, INT count, const WORKTIME* times) {
  OLEDBCryptoRecordTable<CWorkTimesAccessor> rows(&session_, &cipher_);
  DeletePolicyWorkTimes(rows, policyId);
  rows.OpenDefault();
  for (INT i = 0; i < count; ++i) {
    rows.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    InsertWorkTime(SetWorkTimeValues(rows, policyId, times[i].m_timeFrom, times[i].m_timeTo, times[i].m_dayOfWeek));
  }
}

void CManager::ReplaceFilterTimes(INT count, const WORKTIME* times) {
  session_.BeginTrans();
  OLEDBCryptoRecordTable<CFilterTimesAccessor> rows(&session_, &cipher_);
  rows.Open(u"DELETE FROM USysTable25", false);
  rows.OpenDefault();
  for (INT i = 0; i < count; ++i) {
    rows.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    rows.SetEncryptedInt(times[i].m_timeFrom, rows.Field3);
    rows.SetEncryptedInt(times[i].m_timeTo, rows.Field4);
    rows.SetEncryptedInt(times[i].m_dayOfWeek, rows.Field2);
    InsertFilterTime(rows);
  }
  session_.CommitTrans();
}
