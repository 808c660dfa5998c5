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
// through its name again. A device rule's own name may pass through links: FindDeviceNode
// gives the path of the node it reaches, which is what the operations are handed.
//
// Device rules are applied by root, so whoever could change a folder on the way to a node
// could point a rule at another node. A device node is therefore reached only through
// folders (and links) that root alone may change: owned by root and writable by neither
// group nor others, "/" included; /dev and the links udev makes there pass, /tmp does not.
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

// The objects an operation below may change: any of those above, or device nodes alone
// (anything else then fails with ERROR_BAD_DEVICE, and a path through a folder others than
// root may change with ERROR_ACCESS_DENIED).
enum class RuleObjects { kFilesAndDevices, kDeviceNodes };

// Replaces the account's entries of the path's ACL by the rule of `record.access` and makes
// root the owner. True when the new ACL was written; false, with nothing changed, for a
// malformed SID or one of no local account (ERROR_INVALID_SID, ERROR_NONE_MAPPED), for a
// path refused above, or when the ACL cannot be read or written. The thread's last error is
// that of the last step.
bool SetFileAccess(const DeviceAccessRecord& record, RuleObjects objects = RuleObjects::kFilesAndDevices);
// Removes the account's entries. True when there were none (nothing is written) or the
// ACL without them was written; false as for SetFileAccess.
bool RemoveFileAccess(const DeviceAccessRecord& record, RuleObjects objects = RuleObjects::kFilesAndDevices);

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
bool ReadFileAccess(const DeviceAccessRecord& record, AccountRights* rights,
                    RuleObjects objects = RuleObjects::kFilesAndDevices);
// Gives the account back the entries `rights` describes, in place of its entries now (so
// kNoEntry for both removes them); false as for SetFileAccess.
bool RestoreFileAccess(const DeviceAccessRecord& record, const AccountRights& rights,
                       RuleObjects objects = RuleObjects::kFilesAndDevices);

// What the name of a device rule reaches now, symbolic links followed (at most 40), so that
// a stable name such as /dev/disk/by-id/... reaches the disk it stands for while it is there.
// Every folder passed on the way, those of the links' targets too, and every link must be
// one root alone may change; the walk stops at the first that is not.
enum class DeviceNodeLookup {
  kDeviceNode,       // a character or block device
  kNotAbsolute,      // an empty or relative name, which never reaches one
  kNotFound,         // nothing this process can reach is there
  kNotDeviceNode,    // a file, a directory or anything else
  kOthersMayChange,  // the way passes a folder or link that others than root may change
};
// For kDeviceNode, `node` gets the node's own path: absolute, without links, "." or "..",
// the same text for every name that reaches it.
DeviceNodeLookup FindDeviceNode(const CString& name, CString* node);
// Whether a name can ever reach a node: an absolute one.
bool IsAbsoluteRuleName(const CString& name);
