#include "filter/log_records.h"

#include <new>

BSTR OutStrings::Add(const char16_t* text) {
  // Room first, so that a string allocated is always kept.
  if (strings_.size() == strings_.capacity()) strings_.reserve(strings_.capacity() * 2 + 16);
  BSTR s = SysAllocString(text);
  if (s == nullptr) throw std::bad_alloc();
  strings_.push_back(s);
  return s;
}

int PackedCategories::Add(int index, const std::vector<int32_t>& ids) {
  if (ids.empty() || values_.size() + 1 >= capacity_) return 0;
  values_.push_back(index);
  int packed = 0;
  for (const int32_t id : ids) {
    if (values_.size() >= capacity_) break;
    values_.push_back(id);
    ++packed;
  }
  return packed;
}
