#pragma once

// The description of one OAuth 2.0 provider, Google or the Microsoft identity platform: its
// endpoints, the scopes to ask for and the further parameters of its authorization request.
// Plain values, safe from any thread; the shared scope lists are built once on first use.
//
//   auto google = OAuthProvider::google(OAuthProvider::googleSignInScopes());
//   auto outlook = OAuthProvider::microsoft(OAuthProvider::outlookScopes(), "common");
//   auto contoso = outlook.with("contoso.onmicrosoft.com");   // same scopes, other tenant

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nelva {

struct OAuthProvider {
  // "google" or "microsoft": the provider's key in the connector configuration, and the test
  // for what only Microsoft does.
  std::string configKey;
  std::string authorizeURL;
  // Code exchange and refresh.
  std::string tokenURL;
  // Absent for Microsoft, which has no revocation endpoint.
  std::optional<std::string> revokeURL;
  std::vector<std::string> scopes;
  // Further authorization-request parameters; sent in ascending order of their names.
  std::map<std::string, std::string> extra;

  bool operator==(const OAuthProvider&) const = default;

  static OAuthProvider google(std::vector<std::string> scopes);
  // The tenant goes into both endpoints as it is written.
  static OAuthProvider microsoft(std::vector<std::string> scopes, const std::string& tenant);

  // For Microsoft with a tenant that is present and not empty: the Microsoft provider with the
  // same scopes and that tenant. Otherwise this provider unchanged.
  OAuthProvider with(const std::optional<std::string>& tenant) const;

  static const std::vector<std::string>& googleCalendarScopes();
  static const std::vector<std::string>& meetScopes();
  // googleCalendarScopes followed by meetScopes: the one sign-in of Google Calendar and Meet.
  static const std::vector<std::string>& googleSignInScopes();
  static const std::vector<std::string>& gmailScopes();
  static const std::vector<std::string>& outlookScopes();
};

}  // namespace nelva
