// SECURITY_DESCRIPTOR, SECURITY_ATTRIBUTES and ATL's CSecurityDesc, for the objects the
// stand-ins create. On Linux what a descriptor decides is the file mode of the object it is
// given to (a named event's shared-memory object); the owner, the access list and the label
// of the Windows descriptor are kept as data, and nothing enforces them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sid.h"
#include "platform/win_types.h"

// Default security (no descriptor): only the owner may open the object.
inline constexpr uint32_t kDefaultObjectMode = 0600;

struct SECURITY_DESCRIPTOR {
  uint32_t objectMode = kDefaultObjectMode;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
  const SECURITY_DESCRIPTOR* lpSecurityDescriptor = nullptr;  // null: default security
  BOOL bInheritHandle = FALSE;
};

struct AccessAllowedEntry {
  CSid sid;
  DWORD mask;
  BYTE flags;  // inheritance flags
};

class CSecurityDesc {
 public:
  void SetOwner(const CSid& owner) { owner_ = owner; }
  void SetDacl(std::vector<AccessAllowedEntry> dacl) { dacl_ = std::move(dacl); }
  // The mandatory label in its SDDL text.
  void SetLabel(std::u16string sddl) { label_ = std::move(sddl); }
  void SetObjectMode(uint32_t mode) { descriptor_.objectMode = mode; }

  const CSid& owner() const { return owner_; }
  const std::vector<AccessAllowedEntry>& dacl() const { return dacl_; }
  const std::u16string& label() const { return label_; }
  const SECURITY_DESCRIPTOR* GetPSECURITY_DESCRIPTOR() const { return &descriptor_; }

 private:
  SECURITY_DESCRIPTOR descriptor_;
  CSid owner_;
  std::vector<AccessAllowedEntry> dacl_;
  std::u16string label_;
};
