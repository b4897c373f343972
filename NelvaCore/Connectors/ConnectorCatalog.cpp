#include "NelvaCore/Connectors/ConnectorCatalog.hpp"

namespace nelva {

namespace {

using ScopeList = const std::vector<std::string>& (*)();

const std::vector<std::string>& noScopes() {
  static const std::vector<std::string> none;
  return none;
}

struct CatalogRow {
  ConnectorID id;
  std::string_view title;
  ConnectorRole role;
  ScopeList ownScopes;
  std::string_view guideAnchor;
  std::string_view tokenHint;  // empty: none
  std::span<const ConnectorID> sharesSignIn;
  std::string_view purpose;
  std::string_view reads;
};

constexpr std::array<ConnectorID, 1> sharedWithMeet = {ConnectorID::googleMeet};
constexpr std::array<ConnectorID, 1> sharedWithCalendar = {ConnectorID::googleCalendar};

constexpr std::array<CatalogRow, 7> rows = {{
    {.id = ConnectorID::macCalendar,
     .title = "Mac Calendar",
     .role = ConnectorRole::calendar,
     .ownScopes = noScopes,
     .guideAnchor = "mac-calendar",
     .purpose = "Every account in macOS Calendar: meetings, invitees and reminders. No sign-in.",
     .reads = "Reads events, invitees and call links. Writes nothing."},
    {.id = ConnectorID::googleCalendar,
     .title = "Google",
     .role = ConnectorRole::calendar,
     .ownScopes = OAuthProvider::googleCalendarScopes,
     .guideAnchor = "google-calendar-and-gmail",
     .sharesSignIn = sharedWithMeet,
     .purpose = "Your Google meetings and invitees, a reminder before each, Join + Record, and "
                "names on the speakers in Meet calls.",
     .reads = "Reads events, names from your directory and contacts, and who spoke in Meet calls "
              "you organized (read-only). Never creates or changes events."},
    {.id = ConnectorID::outlookCalendar,
     .title = "Outlook Calendar",
     .role = ConnectorRole::calendar,
     .ownScopes = OAuthProvider::outlookScopes,
     .guideAnchor = "outlook-calendar",
     .purpose =
         "Your Outlook and Teams meetings and invitees, a reminder before each, Join + Record.",
     .reads = "Reads your calendar and your name (read-only). Writes nothing."},
    {.id = ConnectorID::googleMeet,
     .title = "Google Meet",
     .role = ConnectorRole::names,
     .ownScopes = OAuthProvider::meetScopes,
     .guideAnchor = "google-meet",
     .sharesSignIn = sharedWithCalendar,
     .purpose = "Who spoke when in your recorded Meet calls, to put names on the speakers.",
     .reads = "Reads who joined and when each spoke, in Meet calls you organized. Meet's text is "
              "not kept."},
    {.id = ConnectorID::slack,
     .title = "Slack",
     .role = ConnectorRole::context,
     .ownScopes = noScopes,
     .guideAnchor = "slack",
     .tokenHint = "xoxp-\u2026  (User OAuth Token)",
     .purpose = "Messages about a meeting, as background for its notes.",
     .reads = "Searches messages you can see, only for a meeting's title and people. Posts "
              "nothing."},
    {.id = ConnectorID::gmail,
     .title = "Gmail",
     .role = ConnectorRole::context,
     .ownScopes = OAuthProvider::gmailScopes,
     .guideAnchor = "google-calendar-and-gmail",
     .purpose = "Emails about a meeting, as background for its notes.",
     .reads = "Searches mail from the last 30 days for a meeting's people and title; keeps short "
              "snippets. Sends nothing."},
    {.id = ConnectorID::notion,
     .title = "Notion",
     .role = ConnectorRole::context,
     .ownScopes = noScopes,
     .guideAnchor = "notion",
     .tokenHint = "ntn_\u2026  (Internal integration secret)",
     .purpose = "Docs linked to or about a meeting, as background for its notes.",
     .reads = "Reads pages you shared with your integration that match a meeting. Edits nothing."},
}};

const CatalogRow& row(ConnectorID id) {
  for (const CatalogRow& r : rows) {
    if (r.id == id) return r;
  }
  return rows.front();
}

}  // namespace

std::string_view title(ConnectorID id) { return row(id).title; }
std::string_view purpose(ConnectorID id) { return row(id).purpose; }
std::string_view reads(ConnectorID id) { return row(id).reads; }
std::string_view guideAnchor(ConnectorID id) { return row(id).guideAnchor; }
ConnectorRole role(ConnectorID id) { return row(id).role; }
std::span<const ConnectorID> sharesSignIn(ConnectorID id) { return row(id).sharesSignIn; }

std::optional<std::string_view> tokenHint(ConnectorID id) {
  const std::string_view hint = row(id).tokenHint;
  if (hint.empty()) return std::nullopt;
  return hint;
}

std::optional<std::string> configKey(ConnectorID id) {
  auto provider = auth(id).provider;
  if (!provider) return std::nullopt;
  return provider->configKey;
}

const std::vector<std::string>& ownScopes(ConnectorID id) { return row(id).ownScopes(); }

}  // namespace nelva
