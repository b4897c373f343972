#pragma once

// The two sign-in types the catalogue and the web API helpers need: the error every answer
// parser throws for an unusable answer, and the OAuth provider descriptions the catalogue's
// connectors sign in with. Plain values, safe from any thread; the scope lists are built once on
// first use.
//
//   throw OAuthError::badResponse("The answer was not JSON.");
//   auto google = OAuthProvider::google(OAuthProvider::googleSignInScopes());
//
// OAuthError's description is the sentence the user sees, shown unchanged:
//
//   denied(reason)   "Sign-in was cancelled (<reason>)."
//   badResponse(m)   m itself
//   stateMismatch    "The browser's answer did not match this sign-in."
//   noCode           "The browser came back without a code."
//   notConnected     "Not connected."
//   needsSetup       "Needs a client ID in connectors.json."
//
// Errors compare by case and payload.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nelva {

class OAuthError : public std::runtime_error {
 public:
  enum class Kind { denied, badResponse, stateMismatch, noCode, notConnected, needsSetup };

  static OAuthError denied(std::string reason) { return {Kind::denied, std::move(reason)}; }
  static OAuthError badResponse(std::string message) {
    return {Kind::badResponse, std::move(message)};
  }
  static OAuthError stateMismatch() { return {Kind::stateMismatch, {}}; }
  static OAuthError noCode() { return {Kind::noCode, {}}; }
  static OAuthError notConnected() { return {Kind::notConnected, {}}; }
  static OAuthError needsSetup() { return {Kind::needsSetup, {}}; }

  Kind kind() const { return kind_; }
  // The reason of denied, the message of badResponse; empty for the other cases.
  const std::string& payload() const { return payload_; }
  std::string description() const { return what(); }

  bool operator==(const OAuthError& other) const {
    return kind_ == other.kind_ && payload_ == other.payload_;
  }

 private:
  OAuthError(Kind kind, std::string payload);

  Kind kind_;
  std::string payload_;
};

// One OAuth 2.0 provider, Google or the Microsoft identity platform: its endpoints, the scopes to
// ask for and the further parameters of its authorization request.
struct OAuthProvider {
  // "google" or "microsoft": the key of the provider's client in the connector configuration.
  std::string configKey;
  std::string authorizeURL;
  std::string tokenURL;
  // Absent for Microsoft, which has no revocation endpoint.
  std::optional<std::string> revokeURL;
  std::vector<std::string> scopes;
  // Further authorization-request parameters, in ascending order of their names.
  std::map<std::string, std::string> extra;

  bool operator==(const OAuthProvider&) const = default;

  static OAuthProvider google(std::vector<std::string> scopes);
  // The tenant goes into both endpoints as it is written.
  static OAuthProvider microsoft(std::vector<std::string> scopes, const std::string& tenant);

  // Google's full-address scope names, and Microsoft's plain ones.
  static const std::vector<std::string>& googleCalendarScopes();
  static const std::vector<std::string>& meetScopes();
  // googleCalendarScopes followed by meetScopes: the one sign-in of Google Calendar and Meet.
  static const std::vector<std::string>& googleSignInScopes();
  static const std::vector<std::string>& gmailScopes();
  static const std::vector<std::string>& outlookScopes();
};

}  // namespace nelva
