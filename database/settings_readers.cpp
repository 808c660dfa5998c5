/*
 * Reads single settings from the settings row, decrypting just the columns each answer needs, and
 * works out how much of a pause is left. The HRESULT readers check their output pointers and then
 * do the work inside RunComMethod, which gets the message prefixes for the log. ReadFilterStatus
 * passes the current time to ReadFilterStatusRow, which in turn uses RemainingPauseMinutes for a
 * positive period.
 */
#include "database/settings_readers.h"

#include <cmath>

#include "database/settings_row.h"
#include "support/com_method.h"

namespace {

constexpr double kHalfSecondInDays = 0.5 / 86400.0;

}  // namespace

double RemainingPauseMinutes(double period, DATE start, DATE now) {
  const double span = LinearDays(now) - LinearDays(start);
  // The half second follows the sign because trunc cuts towards zero. With a period of 30, 659.6 s
  // becomes 660.1 s, or 11 whole minutes, and leaves 19; a start 300 s ahead becomes -300.5 s, or
  // -5, and leaves 35.
  const double rounded = span >= 0 ? span + kHalfSecondInDays : span - kHalfSecondInDays;
  const double elapsed = std::trunc(rounded * 1440.0);
  const double left = period - elapsed;
  return left < 0.0 ? 0.0 : left;
}

HRESULT ReadDebugLog(VARIANT_BOOL* out, CSessionWrapper& session, CFieldCipher& cipher, CEventLogWriter& writer) {
  if (out == nullptr) return E_POINTER;
  constexpr const char16_t* kPrefix = u"Ошибка чтения параметров ведения системного журнала событий: ";
  return RunComMethod(
      writer, {kPrefix, u"Криптографическая ошибка чтения параметров ведения системного журнала событий: ", kPrefix},
      GetCurrentUserSid(), [&] {
        OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session, &cipher);
        // Without a row the call still returns S_OK, so the caller must set *out beforehand.
        if (row.MoveFirst()) {
          *out = cipher.DecryptValue<int32_t>(row.Field4.value) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      });
}

HRESULT ReadFilterStatus(StatusFilter* status, double* period, CSessionWrapper& session, CFieldCipher& cipher,
                         CEventLogWriter& writer) {
  if (status == nullptr || period == nullptr) return E_POINTER;
  constexpr const char16_t* kPrefix = u"Ошибка при получении статуса фильтра: ";
  return RunComMethod(writer, {kPrefix, kPrefix, kPrefix}, GetCurrentUserSid(), [&] {
    FilterStatusRow row;
    // The result can be ignored: without a row the defaults of the local `row` stand. A throw
    // skips both assignments to the outputs.
    ReadFilterStatusRow(session, cipher, CurrentLocalDate(), &row);
    *status = row.status;
    *period = row.minutes;
    return S_OK;
  });
}

bool ReadFilterStatusRow(CSessionWrapper& session, CFieldCipher& cipher, DATE now, FilterStatusRow* out) {
  OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session, &cipher);
  if (!row.MoveFirst()) return false;
  const auto status = static_cast<StatusFilter>(cipher.DecryptValue<int32_t>(row.Field13.value));
  double minutes = cipher.DecryptValue<double>(row.Field14.value);
  // A period of 0 or less is passed on unchanged, and Field15 is then not decrypted. Everything is
  // decrypted before `out` is touched, so a throw leaves it whole.
  if (minutes > 0.0) minutes = RemainingPauseMinutes(minutes, cipher.DecryptValue<double>(row.Field15.value), now);
  out->status = status;
  out->minutes = minutes;
  return true;
}

HRESULT ReadIdentificationMode(UserIdentificationModes* out, CSessionWrapper& session, CFieldCipher& cipher,
                               CEventLogWriter& writer) {
  if (out == nullptr) return E_POINTER;
  constexpr const char16_t* kPrefix = u"Ошибка получения режима идентификации: ";
  const CSid& user = GetCurrentUserSid();
  return RunComMethod(writer, {kPrefix, kPrefix, kPrefix}, user, [&] {
    OLEDBCryptoRecordSet<CManagerTRV_Data_Accessor> row(&session, &cipher);
    if (!row.MoveFirst()) {
      // Nothing is thrown on this path, so the entry is written here.
      writer.Report(EventLogEntry(u"Режим идентификации прочитать не возможно", kEventError, false, user));
      return E_FAIL;
    }
    *out = static_cast<UserIdentificationModes>(static_cast<int32_t>(cipher.DecryptValue<int16_t>(row.Field17.value)));
    return S_OK;
  });
}
