#pragma once

// One OAuth client registration: the client identifier, an optional client secret and, for the
// Microsoft identity platform, an optional directory tenant. Its JSON object has the keys
// "clientID" (required), "clientSecret" and "tenant" (each optional, null counting as absent,
// written only when present).
//
//   auto client = JsonFields::decode<ConnectorClient>(Json::parse(R"({"clientID":"abc"})"));

#include <optional>
#include <string>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct ConnectorClient {
  std::string clientID;
  std::optional<std::string> clientSecret;
  std::optional<std::string> tenant;

  bool operator==(const ConnectorClient&) const = default;
};

void to_json(Json& json, const ConnectorClient& client);
// Throws JsonDecodingError naming the key at fault.
void from_json(const Json& json, ConnectorClient& client);

}  // namespace nelva
