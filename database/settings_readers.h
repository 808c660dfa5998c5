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
// RemainingPauseMinutes); Disable and 0.0 with no settings row. Nothing is written back: a
// pause that ran out still answers Pause, with 0.0.
HRESULT ReadFilterStatus(StatusFilter* status, double* period, CSessionWrapper& session, CFieldCipher& cipher,
                         CEventLogWriter& writer);

// The stored 16-bit mode; E_FAIL with the entry "Режим идентификации прочитать не возможно"
// when there is no settings row.
HRESULT ReadIdentificationMode(UserIdentificationModes* out, CSessionWrapper& session, CFieldCipher& cipher,
                               CEventLogWriter& writer);

// The pause of `period` minutes that began at `start`, at `now`: the whole minutes elapsed
// (rounded to the nearest second first, away from the start) are taken off, and never less
// than 0.0 remains. A start in the future lengthens the pause.
double RemainingPauseMinutes(double period, DATE start, DATE now);
