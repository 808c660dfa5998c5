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

// Whether the folder can serve, without making it: true when it is usable or not there yet
// (the first write makes it, so that a command that only reads or fails leaves nothing);
// false with the message EnsureStateFolder gives when BRENVIK_ROOT is set but empty or names
// something that is no usable folder.
bool CheckStateFolder(std::string* error);

// Whether the folder is there. What is only ever written beside the installation's own state
// (the event log) is written only then, so that a process run with a BRENVIK_ROOT that names
// no installation makes no tree there.
bool StateFolderExists();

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
