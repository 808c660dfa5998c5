// The installer's commands of the host: a new database set up through the library's
// IDBInit, and a list entry for the default policy.
#pragma once

#include <string>
#include <vector>

#include "tools/host/module_loader.h"

// init [--db PATH] [--password-file PATH | --password -] [--locality 1|2] [--server HOST]
// [--port N]: makes the database file from the shipped schema when it is missing, writes
// "DB" and runs Init and InitGroup with the installer code of the settings. Without a
// password option the password is random and never shown.
int InitDatabase(const LoadedModule& module, const std::vector<std::string>& args);

// list-add black|white ENTRY: adds the entry to the default policy's black or white list.
// It works on the database itself, with the keys of the registry, as long as the library
// serves no face that edits the lists.
int AddListEntry(const std::vector<std::string>& args);
