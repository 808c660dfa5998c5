// POSIX ACLs of test files in the short text form getfacl prints with numeric ids, e.g.
// "u::rw-,u:65534:---,g::---,m::---,o::---".
#pragma once

#include <sys/acl.h>

#include <string>

namespace testing_support {

// "<unreadable>" when the ACL cannot be read (a file system without ACLs).
std::string AclText(const std::string& path, acl_type_t type = ACL_TYPE_ACCESS);
// Sets the ACL from its text; false when the text or the write is refused.
bool SetAclText(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS);

}  // namespace testing_support
