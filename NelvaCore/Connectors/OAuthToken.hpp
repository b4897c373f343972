#pragma once

// A stored OAuth token: the bearer token, the optional refresh token, the optional instant the
// access token expires and the granted scopes as the provider wrote them. Its JSON object has
// "accessToken" (required) and "refreshToken", "expiresAt", "scope" (each written only when
// present); "expiresAt" is seconds since 2001-01-01 UTC, as the credential store keeps it.
// Never log a token.
//
//   if (token.needsRefresh(Date::now())) { ... }
//   bool meet = token.grants(OAuthProvider::meetScopes());

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct OAuthToken {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  std::optional<Date> expiresAt;
  std::optional<std::string> scope;

  bool operator==(const OAuthToken&) const = default;

  // False without an expiry; else true once now plus 60 seconds reaches the expiry.
  bool needsRefresh(Date now) const;
  // True without a scope text; else whether every asked scope is among the space-separated
  // granted ones (an empty list is granted).
  bool grants(const std::vector<std::string>& scopes) const;
};

void to_json(Json& json, const OAuthToken& token);
// Throws JsonDecodingError naming the key at fault.
void from_json(const Json& json, OAuthToken& token);

}  // namespace nelva
