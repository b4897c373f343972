#pragma once

// An environment as the folder and path rules take it: a map from variable name to value.
// Callers pass processEnvironment() or a map of their own (tests do).

#include <map>
#include <optional>
#include <string>

namespace nelva {

using Environment = std::map<std::string, std::string>;

// The process environment, read afresh on every call.
Environment processEnvironment();

// The value of one process environment variable; none when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

}  // namespace nelva
