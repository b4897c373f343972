/*
 * Maps a connector to its way of signing in; an OAuth provider is built anew with its scopes on
 * each call.
 */
#include "NelvaCore/Connectors/ConnectorAuth.hpp"

namespace nelva {

ConnectorAuth auth(ConnectorID id) {
  using Kind = ConnectorAuth::Kind;
  switch (id) {
    case ConnectorID::macCalendar: return {Kind::system, std::nullopt};
    case ConnectorID::googleCalendar:
    case ConnectorID::googleMeet:
      return {Kind::oauth, OAuthProvider::google(OAuthProvider::googleSignInScopes())};
    case ConnectorID::outlookCalendar:
      return {Kind::oauth, OAuthProvider::microsoft(OAuthProvider::outlookScopes(), "common")};
    case ConnectorID::gmail:
      return {Kind::oauth, OAuthProvider::google(OAuthProvider::gmailScopes())};
    case ConnectorID::slack:
    case ConnectorID::notion: return {Kind::pastedToken, std::nullopt};
  }
  // Reached only by a value outside the enumerators, which then counts as needing no sign-in.
  return {Kind::system, std::nullopt};
}

}  // namespace nelva
