/*
 * Looks up a request header by name, ignoring ASCII case.
 */
#include "NelvaCore/Connectors/HTTPClient.hpp"

#include <algorithm>

namespace nelva {
namespace {

bool sameASCIIIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameASCIIIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace nelva
