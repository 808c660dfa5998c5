// The schema of the policy database, as shipped in schema.sql, and the installer's step that
// makes a new, empty database file from it.
#pragma once

#include <string>

extern const char* const kDatabaseSchemaSql;

// Creates the file at `path` (mode 0660) holding the schema and no rows; false with a reason
// when the file exists already or cannot be made (a half-made file is removed).
bool CreateDatabaseFile(const std::string& path, std::string* error);
