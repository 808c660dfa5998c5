// Category codes: 32-bit signed numbers naming categories of the category service. A lookup
// yields them in the order the service gave them.
#pragma once

#include <cstdint>
#include <vector>

using CategoryCodes = std::vector<int32_t>;
