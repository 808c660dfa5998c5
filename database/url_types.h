// URL types and verdict codes of the URL decision and of the local-list check: the values a
// check stores, weighs and reports.
#pragma once

#include <cstdint>
#include <optional>

// The type of a cache row (and of a list row: -1 and 0 only).
inline constexpr int32_t kUrlTypeBlocked = -1;     // a black entry, or the service said -1
inline constexpr int32_t kUrlTypeAllowed = 0;      // a white entry, or the service said 0
inline constexpr int32_t kUrlTypeConfidence = -5;  // decided by the row's own categories
inline constexpr int32_t kUrlTypeNotFound = 5;     // the service knows no category
inline constexpr int32_t kUrlTypeCategorised = 6;  // categories in USysTable16

// The type a check reports for a row of the policy's black or white list that matches the
// whole address: an exact entry, or a wildcard one.
inline constexpr int32_t kExactBlocked = 12;
inline constexpr int32_t kExactAllowed = 13;
inline constexpr int32_t kPatternBlocked = 18;
inline constexpr int32_t kPatternAllowed = 19;

// True for the four types above.
inline constexpr bool IsListOutcome(int32_t type) {
  return type == kExactBlocked || type == kExactAllowed || type == kPatternBlocked || type == kPatternAllowed;
}

// The category a check reports for a type that says black or white: kUrlTypeBlocked (-1)
// for a black entry, cached or listed; kUrlTypeAllowed (0) for a white one; none otherwise.
inline constexpr std::optional<int32_t> ListCategory(int32_t type) {
  if (type == kUrlTypeBlocked || type == kExactBlocked || type == kPatternBlocked) return kUrlTypeBlocked;
  if (type == kUrlTypeAllowed || type == kExactAllowed || type == kPatternAllowed) return kUrlTypeAllowed;
  return std::nullopt;
}

// Verdict codes: in each group of four, 1 and 2 block, 3 and 4 allow, odd codes are logged.
// 1-4 come from a list or cache entry, 11-14 from a host cached without categories, 21-24
// from a host nothing is known of (the category service is asked).
inline constexpr bool VerdictAllows(int32_t v) { return v == 3 || v == 4 || v == 13 || v == 14 || v == 23 || v == 24; }
// Any code outside the twelve counts as blocked and logged.
inline constexpr bool VerdictLogs(int32_t v) { return !(v == 2 || v == 4 || v == 12 || v == 14 || v == 22 || v == 24); }
inline constexpr bool VerdictIsUnknownHost(int32_t v) { return v >= 21 && v <= 24; }
