// brenvik-host reg query|add|delete KEY [/v NAME] [/t TYPE] [/d DATA] [/reg:32|/reg:64], after
// Windows' reg tool: an administrator reads and sets what the system reads. query answers
// {"hr":...,"values":[{"name","type","data"}...],"subkeys":[...]}, add and delete {"hr":...};
// a root key or a hive's root is never deleted.
#pragma once

#include <string>
#include <vector>

int RunRegCommand(const std::vector<std::string>& args);
