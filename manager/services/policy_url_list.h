// One list of a policy as the exports read it: at most the count asked for, through the
// Manager's list reader (the displayed form of each entry, its time window), the texts
// freed with the holder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "manager/manager.h"

class PolicyUrlList {
 public:
  // Throws what the reader throws, having freed what it read.
  PolicyUrlList(CManager& manager, int32_t policyId, int32_t type, INT count)
      : items_(static_cast<size_t>(count > 0 ? count : 0), LIST_URL{}) {
    INT filled = static_cast<INT>(items_.size());
    manager.ReadPolicyUrlList(&filled, items_.data(), policyId, type);
    items_.resize(static_cast<size_t>(filled));
  }
  ~PolicyUrlList() {
    for (LIST_URL& item : items_) SysFreeString(item.m_url);
  }
  PolicyUrlList(const PolicyUrlList&) = delete;
  PolicyUrlList& operator=(const PolicyUrlList&) = delete;

  std::span<const LIST_URL> items() const { return items_; }

 private:
  std::vector<LIST_URL> items_;
};
