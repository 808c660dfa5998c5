// The built-in file-type catalogue of a new database: five file types (USysTable19) and their
// 27 extensions (USysTable20), each name and description in Russian and English under a
// string id of its own (USysTable32).
#pragma once

#include "support/field_cipher.h"
#include "support/session.h"

// Adds the whole catalogue on the caller's session and cipher, whatever the tables hold
// already; a second call adds a second set. Throws what the database and the cipher throw.
void WriteFileTypeCatalogue(CSessionWrapper& session, CFieldCipher& cipher);

// True when the file-type or the extension table holds a row.
bool HasFileTypeCatalogue(CSessionWrapper& session);
