// The hosts the local category service knows and their category codes, from entries
// "host=code,code,..." (an empty list is allowed). Hosts compare without regard to ASCII
// case.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CategoryTable {
 public:
  // False, with the reason in `error`, for an entry that does not read.
  bool Add(const std::string& entry, std::string& error);
  // One entry a line; blank lines and lines starting with '#' are skipped.
  bool Load(const std::string& path, std::string& error);
  // Null for an unknown host.
  const std::vector<int32_t>* Find(std::string_view host) const;

 private:
  std::map<std::string, std::vector<int32_t>> entries_;
};

// `s` in ASCII lower case.
std::string LowerAscii(std::string_view s);
