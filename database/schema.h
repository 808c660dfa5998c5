// The schema of the policy database, as shipped in schema.sql, and the installer's step that
// makes a new, empty database file from it.
#pragma once

#include <string>

extern const char* const kDatabaseSchemaSql;

// Makes `path` a database file with the schema. A missing file is created (mode 0660); a
// file that holds no table yet (zero-length, or left by a creation that was cut short) gets
// the schema in one transaction, so that a kill at any point leaves a file that a second call
// completes; a file with tables is left as it is. `schemaWritten` tells whether the schema
// was written now. False with a reason when the file cannot be made, is not a database or the
// schema does not run (a file made by this call is removed).
bool EnsureDatabaseSchema(const std::string& path, bool* schemaWritten, std::string* error);

// As EnsureDatabaseSchema, for a file that must not exist yet: an existing one is refused.
bool CreateDatabaseFile(const std::string& path, std::string* error);
