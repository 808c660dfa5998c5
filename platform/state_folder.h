// The state folder holds all machine state shared by the product's processes: the registry
// store, the event log and, by default, the policy database. It is $BRENVIK_ROOT when set,
// else /var/lib/brenvik (a BRENVIK_ROOT that is set but empty is an error); folders are made
// with mode 2770 and files kept at 0660, so that only the owner and the group can read them.
#pragma once

#include <string>

namespace state {

// The folder's path, created when missing; false with a message naming BRENVIK_ROOT when it
// cannot be created or used (not a folder, not writable).
bool EnsureStateFolder(std::string* path, std::string* error);

// The folder's path as BRENVIK_ROOT (or the default) names it, without looking at it;
// empty when BRENVIK_ROOT is set but empty.
std::string ConfiguredStateFolder();

// A file of the state folder, e.g. StateFilePath("registry.db"); empty when the folder is
// unusable (LastStateError then says why).
std::string StateFilePath(const std::string& name);
std::string LastStateError();

// Gives a state file (and SQLite's -wal and -shm companions) the owner-and-group mode.
void RestrictFileMode(const std::string& path);

}  // namespace state
