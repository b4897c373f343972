/*
 * Builds the fixed descriptions of Google and Microsoft sign-in and the scope lists that go with
 * them. A caller hands a scope list to google or microsoft, and for Microsoft can then swap the
 * tenant through with, which returns a new value. The lists are function-local statics, so one can
 * be built from others without depending on initialization order.
 */
#include "NelvaCore/Connectors/OAuthProvider.hpp"

namespace nelva {
namespace {

constexpr const char* googleScopeBase = "https://www.googleapis.com";
constexpr const char* microsoftHost = "login.microsoftonline.com";

// Each path starts with "/" because the base has no trailing slash.
std::vector<std::string> googleScopes(std::initializer_list<const char*> paths) {
  std::vector<std::string> scopes;
  for (const char* path : paths) scopes.push_back(std::string(googleScopeBase) + path);
  return scopes;
}

}  // namespace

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

// Tenant "common" gives a base ending in "/common/oauth2/v2.0"; authorize and token both hang from
// it, so they cannot name different tenants.
OAuthProvider OAuthProvider::microsoft(std::vector<std::string> scopes, const std::string& tenant) {
  const std::string base = std::string("https://") + microsoftHost + "/" + tenant + "/oauth2/v2.0";
  return OAuthProvider{
      .configKey = "microsoft",
      .authorizeURL = base + "/authorize",
      .tokenURL = base + "/token",
      .revokeURL = std::nullopt,
      .scopes = std::move(scopes),
      .extra = {{"prompt", "select_account"}},
  };
}

OAuthProvider OAuthProvider::with(const std::optional<std::string>& tenant) const {
  if (configKey != "microsoft" || !tenant || tenant->empty()) return *this;
  // Rebuilt rather than edited, because the tenant sits inside both URLs. The scopes alone carry
  // over, so a changed extra map returns to the default.
  return microsoft(scopes, *tenant);
}

const std::vector<std::string>& OAuthProvider::googleCalendarScopes() {
  static const std::vector<std::string> scopes = googleScopes(
      {"/auth/calendar.events.readonly", "/auth/calendar.calendarlist.readonly",
       "/auth/directory.readonly", "/auth/contacts.readonly", "/auth/contacts.other.readonly"});
  return scopes;
}

const std::vector<std::string>& OAuthProvider::meetScopes() {
  static const std::vector<std::string> scopes = googleScopes({"/auth/meetings.space.readonly"});
  return scopes;
}

const std::vector<std::string>& OAuthProvider::googleSignInScopes() {
  static const std::vector<std::string> scopes = [] {
    std::vector<std::string> all = googleCalendarScopes();
    // Both calls return the same static vector, so begin and end belong to one range; returning
    // copies would break this.
    all.insert(all.end(), meetScopes().begin(), meetScopes().end());
    return all;
  }();
  return scopes;
}

const std::vector<std::string>& OAuthProvider::gmailScopes() {
  static const std::vector<std::string> scopes = googleScopes({"/auth/gmail.readonly"});
  return scopes;
}

const std::vector<std::string>& OAuthProvider::outlookScopes() {
  static const std::vector<std::string> scopes = {"offline_access", "User.Read", "Calendars.Read"};
  return scopes;
}

}  // namespace nelva
