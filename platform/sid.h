// CSid stands for ATL's CSid: a Windows security identifier in its binary form (revision,
// sub-authority count, 48-bit authority, 32-bit sub-authorities), with the text form
// "S-1-<authority>-<sub>-...". Local accounts map to SIDs as platform/account.h says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

class CSid {
 public:
  // An invalid SID; IsValid() is false and its text is empty.
  CSid() = default;
  CSid(uint64_t authority, std::initializer_list<uint32_t> subAuthorities);

  // Strict: "S-1-", an authority below 2^48, one to fifteen decimal sub-authorities below
  // 2^32, nothing else. False (and *out untouched) for anything else.
  static bool FromString(std::u16string_view text, CSid* out);
  // The binary form, checked against its own counts.
  static bool FromBinary(const void* data, size_t size, CSid* out);

  static CSid LocalSystem() { return CSid(5, {18}); }
  static CSid Administrators() { return CSid(5, {32, 544}); }
  static CSid Interactive() { return CSid(5, {4}); }

  bool IsValid() const { return !bytes_.empty(); }
  std::u16string ToString() const;
  // The binary form, as PSID points to it; null when invalid.
  const BYTE* GetPSID() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD GetLength() const { return static_cast<DWORD>(bytes_.size()); }

  friend bool operator==(const CSid& a, const CSid& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<BYTE> bytes_;
};
