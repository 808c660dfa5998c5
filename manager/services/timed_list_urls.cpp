// The list entries with a time window (USysTable17, every policy and both lists) retired one
// by one: the end of the window that ends first, and the removal of that entry. Neither looks
// at the current time: the caller decides when an entry is due.
#include <cmath>
#include <cstdint>

#include "database/url_lists.h"
#include "manager/face_method.h"

namespace {

constexpr const char16_t* kEarliestFailed = u"Ошибка получения времени окончания ссылок с ограничением по времени: ";
constexpr const char16_t* kEarliestCrypto =
    u"Криптографическая ошибка получения времени окончания ссылок с ограничением по времени: ";
constexpr const char16_t* kRemoveFailed = u"Ошибка удаления ссылки с ограничением по времени: ";
constexpr const char16_t* kRemoveCrypto = u"Криптографическая ошибка удаления ссылки с ограничением по времени: ";

// The entry whose window ends first: its end and its row; an end of 0.0 for none.
struct EarliestEnd {
  DATE end = 0.0;
  int32_t id = 0;
};

// Rows in row order; a window takes part when its start and end differ. An end of 0.0 stands
// for "none yet", so any later window replaces it; of equal ends the first row is kept.
EarliestEnd FindEarliestEnd(CSessionWrapper& session, CFieldCipher& cipher) {
  EarliestEnd kept;
  OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, SelectTimedListUrls(cipher).GetString(), &cipher);
  for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
    const DATE start = cipher.DecryptValue<double>(rows.Field4.value);
    const DATE end = cipher.DecryptValue<double>(rows.Field5.value);
    if (!(std::fabs(start - end) > kListTimeEpsilon)) continue;
    if (std::fabs(kept.end) <= kListTimeEpsilon || end < kept.end) kept = {end, rows.Field1.value};
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  return kept;
}

}  // namespace

HRESULT CManager::GetEarlyTimeUrl(DATE* time) {
  if (time == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kEarliestFailed, kEarliestCrypto, kEarliestFailed}, OnFailure::kNothing, [&] {
    *time = FindEarliestEnd(session_, cipher_).end;
    return S_OK;
  });
}

// The entry is removed whether or not its window has ended.
HRESULT CManager::RemoveEarlyTimeUrl() {
  return RunFaceMethod({kRemoveFailed, kRemoveCrypto, kRemoveFailed}, OnFailure::kNothing, [&] {
    const EarliestEnd earliest = FindEarliestEnd(session_, cipher_);
    if (std::fabs(earliest.end) > kListTimeEpsilon && earliest.id >= 1) {
      OLEDBCryptoRecordTable<CListUrlAccessor> rows(&session_, &cipher_);
      DeleteListUrlById(rows, earliest.id);
    }
    return S_OK;
  });
}
