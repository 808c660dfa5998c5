/*
 * Parses "host=codes" entries, singly or from a file, into a map that Find searches. Add and Find
 * both put the host through LowerAscii, and lookups match only as long as both do. An entry is
 * stored after its whole list has been read, so a refused one leaves the table as it was.
 */
#include "tools/category-service/category_table.h"

#include <charconv>
#include <fstream>

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool CategoryTable::Add(const std::string& entry, std::string& error) {
  const size_t eq = entry.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "entry '" + entry + "' is not host=codes";
    return false;
  }
  std::vector<int32_t> codes;
  const std::string list = entry.substr(eq + 1);
  // `<=` lets a trailing comma reach one more round: "1," has size 2, start becomes 2, and the
  // empty number there is refused.
  for (size_t start = 0; !list.empty() && start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    int32_t code = 0;
    const auto [p, ec] = std::from_chars(list.data() + start, list.data() + end, code);
    if (ec != std::errc() || p != list.data() + end) {
      error = "entry '" + entry + "' has a code that is not a 32-bit number";
      return false;
    }
    codes.push_back(code);
    start = end + 1;
  }
  // A host given again replaces its earlier codes; the lists are not merged.
  entries_[LowerAscii(entry.substr(0, eq))] = std::move(codes);
  return true;
}

bool CategoryTable::Load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Stops at the first bad line, but entries from the lines before it stay in the table.
    if (!Add(line, error)) return false;
  }
  return true;
}

const std::vector<int32_t>* CategoryTable::Find(std::string_view host) const {
  const auto it = entries_.find(LowerAscii(host));
  return it != entries_.end() ? &it->second : nullptr;
}
