/*
 * Copies process environment variables into owned strings, either all together or one by name.
 */
#include "NelvaCore/Foundation/Environment.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace nelva {

Environment processEnvironment() {
  Environment result;
  for (char** entry = environ; entry && *entry; ++entry) {
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; emplace keeps the first of any
    // duplicate names.
    const char* equals = std::strchr(*entry, '=');
    if (!equals) continue;
    result.emplace(std::string(static_cast<const char*>(*entry), equals), std::string(equals + 1));
  }
  return result;
}

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace nelva
