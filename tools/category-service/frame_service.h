// The master server of the local category service: one framed request per connection,
// answered with the codes of the host it names, or the liveness check answered in kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/category-service/category_table.h"

// Reads one request frame from the blocking socket `fd` and writes the reply frame.
void ServeFrameConnection(int fd, const CategoryTable& table);

// The reply text to a request text <msg id="..." host="..."/>.
std::string AnswerMessage(const std::vector<uint8_t>& request, const CategoryTable& table);
