/*
 * Converts between a file's POSIX ACL and its text through libacl, releasing what the library
 * allocated before returning.
 */
#include "testing/access_lists.h"

#include <acl/libacl.h>

namespace testing_support {

std::string AclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "<unreadable>";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  // Copied, because acl_free below releases the library's string.
  std::string out = text != nullptr ? text : "<no text>";
  acl_free(text);
  acl_free(acl);
  return out;
}

bool SetAclText(const std::string& path, const char* text, acl_type_t type) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  // acl_set_file replaces the whole ACL, so the text must list every entry wanted.
  const bool set = acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

}  // namespace testing_support
