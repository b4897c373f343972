/*
 * Judges a stored token by its expiry and granted scopes and converts it to and from JSON; an
 * absent expiry or scope text counts in the token's favour.
 */
#include "NelvaCore/Connectors/OAuthToken.hpp"

#include <set>
#include <string_view>

namespace nelva {

// With an expiry at second 1000 this turns true at 940, not at 939.
bool OAuthToken::needsRefresh(Date now) const {
  // A minute of margin, so that a token is not sent just before it runs out.
  return expiresAt && now + 60 >= *expiresAt;
}

bool OAuthToken::grants(const std::vector<std::string>& scopes) const {
  if (!scope) return true;
  // The views point into scope, which stays unchanged for the whole call. Doubled spaces yield
  // empty pieces, which are dropped.
  std::set<std::string_view> granted;
  std::string_view rest = *scope;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const std::string_view piece = rest.substr(0, space);
    if (!piece.empty()) granted.insert(piece);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  // Whole names are compared, case included: a granted "Calendars.ReadWrite" does not satisfy
  // "Calendars.Read".
  for (const auto& wanted : scopes) {
    if (!granted.contains(wanted)) return false;
  }
  return true;
}

void to_json(Json& json, const OAuthToken& token) {
  json = Json::object();
  JsonFields::set<std::string>(json, "accessToken", token.accessToken);
  JsonFields::setOptional(json, "refreshToken", token.refreshToken);
  JsonFields::setOptional<JsonForms::ReferenceDate>(json, "expiresAt", token.expiresAt);
  JsonFields::setOptional(json, "scope", token.scope);
}

void from_json(const Json& json, OAuthToken& token) {
  token = OAuthToken{
      .accessToken = JsonFields::required<std::string>(json, "accessToken"),
      .refreshToken = JsonFields::optional<std::string>(json, "refreshToken"),
      .expiresAt = JsonFields::optional<JsonForms::ReferenceDate>(json, "expiresAt"),
      .scope = JsonFields::optional<std::string>(json, "scope"),
  };
}

}  // namespace nelva
