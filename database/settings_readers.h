// The global settings that the filter service and the administration program both ask for:
// the event-log switch, the filter status with the pause still to run, and the user
// identification mode, read from the settings row at every call.
//
// Each reader works on the session, cipher and writer it is given and keeps no state; the
// caller serialises the use of them. A failure is reported to the given writer as one error
// entry and answered as an HRESULT (the database's, E_FAIL for the cipher); the outputs are
// then not written. Nothing is thrown.
#pragma once

#include "interfaces/enumerations.h"
#include "platform/ole_date.h"
#include "support/event_log_writer.h"
#include "support/field_cipher.h"
#include "support/session.h"

// *out := VARIANT_TRUE when the switch is not 0; with no settings row *out is not written.
HRESULT ReadDebugLog(VARIANT_BOOL* out, CSessionWrapper& session, CFieldCipher& cipher, CEventLogWriter& writer);

// The stored status and the pause minutes still to run at the process clock's now (see
// ReadFilterStatusRow); Disable and 0.0 with no settings row.
HRESULT ReadFilterStatus(StatusFilter* status, double* period, CSessionWrapper& session, CFieldCipher& cipher,
                         CEventLogWriter& writer);

// The stored 16-bit mode; E_FAIL with the entry "Режим идентификации прочитать не возможно"
// when there is no settings row.
HRESULT ReadIdentificationMode(UserIdentificationModes* out, CSessionWrapper& session, CFieldCipher& cipher,
                               CEventLogWriter& writer);

// The filter status of the settings row as every reader sees it at one moment.
struct FilterStatusRow {
  StatusFilter status = Disable;
  // The stored period; a positive one counted down to the moment (RemainingPauseMinutes).
  double minutes = 0.0;
};

// The settings row's status and period at `now` (a local DATE); false, with `out` untouched,
// when there is no settings row. Nothing is written back: a pause that ran out still reads
// Pause, with 0.0. Throws what the record set and the cipher throw.
bool ReadFilterStatusRow(CSessionWrapper& session, CFieldCipher& cipher, DATE now, FilterStatusRow* out);

// The pause of `period` minutes that began at `start`, at `now`: the whole minutes elapsed
// (rounded to the nearest second first, away from the start) are taken off, and never less
// than 0.0 remains. A start in the future lengthens the pause. Days before 30 December 1899
// count on one line with the later ones, although their fraction counts forward in the day.
double RemainingPauseMinutes(double period, DATE start, DATE now);
