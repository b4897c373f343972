/*
 * Turns a sign-in failure into the sentence the user reads and fills in the provider descriptions
 * for Google and Microsoft. The sentence is composed once, when the error is constructed, and
 * stored in std::runtime_error, so what() carries it while kind and payload stay apart for
 * comparison. The scope lists are function-local statics handed out by reference; google() and
 * microsoft() take their scopes by value, so a provider owns its own list.
 */
#include "NelvaCore/Connectors/SignInTypes.hpp"

#include <initializer_list>

namespace nelva {

namespace {

std::string describe(OAuthError::Kind kind, const std::string& payload) {
  using Kind = OAuthError::Kind;
  switch (kind) {
    case Kind::denied: return "Sign-in was cancelled (" + payload + ").";
    case Kind::badResponse: return payload;
    case Kind::stateMismatch: return "The browser's answer did not match this sign-in.";
    case Kind::noCode: return "The browser came back without a code.";
    case Kind::notConnected: return "Not connected.";
    case Kind::needsSetup: return "Needs a client ID in connectors.json.";
  }
  // Reached only by a value outside the enumeration, since the switch returns for the six kinds.
  return payload;
}

std::vector<std::string> googleScopes(std::initializer_list<const char*> names) {
  std::vector<std::string> scopes;
  for (const char* name : names)
    scopes.push_back(std::string("https://www.googleapis.com/auth/") + name);
  return scopes;
}

}  // namespace

// The base class is initialised before the members, so describe still sees the whole payload; it
// is moved into payload_ only afterwards.
OAuthError::OAuthError(Kind kind, std::string payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

// Offline access asks Google for a refresh token, and the consent prompt makes it issue one again
// when the user has already agreed before. Without them a repeated sign-in could end with an
// access token alone.
OAuthProvider OAuthProvider::google(std::vector<std::string> scopes) {
  return OAuthProvider{
      .configKey = "google",
      .authorizeURL = "https://accounts.google.com/o/oauth2/v2/auth",
      .tokenURL = "https://oauth2.googleapis.com/token",
      .revokeURL = "https://oauth2.googleapis.com/revoke",
      .scopes = std::move(scopes),
      .extra = {{"access_type", "offline"},
                {"prompt", "consent"},
                {"include_granted_scopes", "false"}},
  };
}

OAuthProvider OAuthProvider::microsoft(std::vector<std::string> scopes, const std::string& tenant) {
  const std::string base = "https://login.microsoftonline.com/" + tenant + "/oauth2/v2.0";
  return OAuthProvider{
      .configKey = "microsoft",
      .authorizeURL = base + "/authorize",
      .tokenURL = base + "/token",
      .revokeURL = std::nullopt,
      .scopes = std::move(scopes),
      .extra = {{"prompt", "select_account"}},
  };
}

const std::vector<std::string>& OAuthProvider::googleCalendarScopes() {
  static const std::vector<std::string> scopes =
      googleScopes({"calendar.events.readonly", "calendar.calendarlist.readonly",
                    "directory.readonly", "contacts.readonly", "contacts.other.readonly"});
  return scopes;
}

const std::vector<std::string>& OAuthProvider::meetScopes() {
  static const std::vector<std::string> scopes = googleScopes({"meetings.space.readonly"});
  return scopes;
}

const std::vector<std::string>& OAuthProvider::googleSignInScopes() {
  static const std::vector<std::string> scopes = [] {
    // Works on a copy, because googleCalendarScopes hands out its shared list: five calendar
    // scopes plus one Meet scope give six.
    std::vector<std::string> all = googleCalendarScopes();
    all.insert(all.end(), meetScopes().begin(), meetScopes().end());
    return all;
  }();
  return scopes;
}

const std::vector<std::string>& OAuthProvider::gmailScopes() {
  static const std::vector<std::string> scopes = googleScopes({"gmail.readonly"});
  return scopes;
}

const std::vector<std::string>& OAuthProvider::outlookScopes() {
  // Microsoft issues a refresh token only when offline_access is among the scopes; Google gets the
  // same wish through the access_type parameter.
  static const std::vector<std::string> scopes = {"offline_access", "User.Read", "Calendars.Read"};
  return scopes;
}

}  // namespace nelva
