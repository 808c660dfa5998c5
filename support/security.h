// Security helpers of the COM objects: a SID from its text, the descriptor of the named
// events shared with the other processes of the product, signalling such an event, and the
// access rules of device paths.
//
// Access rules are POSIX ACLs, with the rule's SID mapped to a local account
// (platform/account.h):
//   allow                          a named-user entry with read, write and execute
//   deny                           a named-user entry with no rights
//   inheritance, on a directory    the same entry in its default ACL too
//   the Interactive group          the "other" entry: every account without an entry of its
//   (an empty account)             own (removing the rule leaves it no rights, as having no
//                                  entry grants nothing on Windows)
//   LocalSystem, Administrators    root: never restricted, so nothing is written for it
//   Administrators as owner        the owner root
//   a protected DACL               nothing: a POSIX ACL inherits nothing once it is set
// The paths come from the database, so they are checked before anything changes: an
// absolute path of an existing file, directory or device, reached without a symbolic link
// anywhere on the way; the object is then changed through the descriptor found, never
// through its name again.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/security_descriptor.h"
#include "platform/sid.h"

// GENERIC_ALL, DELETE, READ_CONTROL, WRITE_DAC, WRITE_OWNER, SYNCHRONIZE and
// EVENT_MODIFY_STATE: the rights of every entry written here.
inline constexpr DWORD kSharedObjectAccessMask = 0x101F0002;
// What the shared descriptor means for an event's shared-memory object.
inline constexpr uint32_t kSharedObjectMode = 0666;

// What an access rule grants. The values are those of the stored device rules (the type
// library's DevicesAccess), so a stored rule's access is passed as it is.
enum AccessRule : int32_t {
  kAccessAllow = 0,
  kAccessDenyInherited = 1,  // denied here and, on a directory, to what is made inside
  kAccessDeny = 2,
};

struct DeviceAccessRecord {
  CString account;  // the user's SID text; empty means the Interactive group
  CString path;     // the device or file whose access list changes
  int32_t access;   // AccessRule
};

// The SID of `text`, or LocalSystem when the text is not a SID.
CSid SidFromString(const CString& text);

// Owner (the process user), the six allow entries and the low-integrity label of the
// shared events, and the object mode 0666. False when the process user has no SID.
bool MakeSharedObjectSecurity(CSecurityDesc& descriptor);

// Creates the manual-reset event `name`, not signalled, with the shared descriptor (default
// security when it cannot be built), or opens the existing one; null on failure.
HANDLE CreateSharedEvent(const CString& name);

// Creates or opens the manual-reset event `name` with the shared descriptor (default
// security when it cannot be built), sets it and closes it again; failures are ignored.
// Unless another process holds the event, it is gone again afterwards.
void SignalNamedEvent(const CString& name);

// Replaces the account's entries of the path's ACL by the rule of `record.access` and makes
// root the owner. True when the new ACL was written; false, with nothing changed, for a
// malformed SID or one of no local account (ERROR_INVALID_SID, ERROR_NONE_MAPPED), for a
// path refused above, or when the ACL cannot be read or written. The thread's last error is
// that of the last step.
bool SetFileAccess(const DeviceAccessRecord& record);
// Removes the account's entries. True when there were none (nothing is written) or the
// ACL without them was written; false as for SetFileAccess.
bool RemoveFileAccess(const DeviceAccessRecord& record);

// The account's own entries on an object, as a rule finds them before it replaces them:
// the rights of its entry in the access ACL and, on a directory, in the default ACL, each
// kNoEntry when there is none (the other entry stands for the Interactive group; root has
// none). The bits are POSIX's: 4 read, 2 write, 1 execute.
struct AccountRights {
  static constexpr int kNoEntry = -1;
  int access = kNoEntry;
  int inherited = kNoEntry;

  friend bool operator==(const AccountRights&, const AccountRights&) = default;
};
// The account's rights now; false as for SetFileAccess, with *rights untouched.
bool ReadFileAccess(const DeviceAccessRecord& record, AccountRights* rights);
// Gives the account back the entries `rights` describes, in place of its entries now (so
// kNoEntry for both removes them); false as for SetFileAccess.
bool RestoreFileAccess(const DeviceAccessRecord& record, const AccountRights& rights);

// How the path of a device rule stands. Device rules name device nodes only, by their one
// normal absolute path ("/dev/sdb", never "/dev//sdb" or "/dev/./sdb"), reached without a
// symbolic link.
enum class DevicePathCheck {
  kDeviceNode,     // a character or block device
  kNotAbsolute,
  kNotNormal,      // an empty, "." or ".." name, or a slash at the end
  kNotFound,
  kNotDeviceNode,  // a file, a directory, anything else, or a symbolic link on the way
};
DevicePathCheck CheckDeviceNodePath(const CString& path);
