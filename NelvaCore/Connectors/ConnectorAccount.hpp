#pragma once

// The account a connector is connected to: the label the user sees and when it was connected.
// JSON keys "label" and "connectedAt" (seconds since 2001-01-01 UTC), both required.

#include <string>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct ConnectorAccount {
  std::string label;
  Date connectedAt;

  bool operator==(const ConnectorAccount&) const = default;
};

void to_json(Json& json, const ConnectorAccount& account);
// Throws JsonDecodingError naming the key at fault.
void from_json(const Json& json, ConnectorAccount& account);

}  // namespace nelva
