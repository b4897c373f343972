#include "NelvaCore/Connectors/ConnectorRequest.hpp"

#include <algorithm>

namespace nelva {

namespace {

// Header names are ASCII tokens, so ASCII case-folding is the whole of HTTP's rule.
bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> ConnectorRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void ConnectorRequest::setHeader(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (sameName(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace nelva
