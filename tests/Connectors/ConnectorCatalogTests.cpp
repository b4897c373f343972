#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Connectors/ConnectorState.hpp"

namespace nelva {
namespace {

const std::string google = "https://www.googleapis.com/auth/";

std::vector<ConnectorID> list(std::span<const ConnectorID> ids) { return {ids.begin(), ids.end()}; }

TEST(ConnectorCatalog, RawValuesAreExactAndInCatalogueOrder) {
  EXPECT_EQ(parseEnum<ConnectorID>("googleMeet"), ConnectorID::googleMeet);
  EXPECT_FALSE(parseEnum<ConnectorID>("GoogleCalendar"));
  EXPECT_FALSE(parseEnum<ConnectorID>(""));
  const std::vector<ConnectorID> expected = {
      ConnectorID::macCalendar, ConnectorID::googleCalendar, ConnectorID::outlookCalendar,
      ConnectorID::googleMeet,  ConnectorID::slack,          ConnectorID::gmail,
      ConnectorID::notion};
  const auto all = allValues<ConnectorID>();
  EXPECT_EQ(std::vector<ConnectorID>(all.begin(), all.end()), expected);
  EXPECT_THROW(Json("Slack").get<ConnectorID>(), JsonDecodingError);
}

TEST(ConnectorCatalog, EachConnectorsEntry) {
  using Kind = ConnectorAuth::Kind;
  struct Case {
    ConnectorID id;
    std::string title;
    ConnectorRole role;
    Kind auth;
    std::optional<std::string> configKey;
    std::string guideAnchor;
    std::optional<std::string> tokenHint;
    std::vector<std::string> ownScopes;
    std::vector<ConnectorID> sharesSignIn;
  };
  const Case cases[] = {
      {ConnectorID::macCalendar,
       "Mac Calendar",
       ConnectorRole::calendar,
       Kind::system,
       std::nullopt,
       "mac-calendar",
       std::nullopt,
       {},
       {}},
      {ConnectorID::googleCalendar,
       "Google",
       ConnectorRole::calendar,
       Kind::oauth,
       "google",
       "google-calendar-and-gmail",
       std::nullopt,
       {google + "calendar.events.readonly", google + "calendar.calendarlist.readonly",
        google + "directory.readonly", google + "contacts.readonly",
        google + "contacts.other.readonly"},
       {ConnectorID::googleMeet}},
      {ConnectorID::outlookCalendar,
       "Outlook Calendar",
       ConnectorRole::calendar,
       Kind::oauth,
       "microsoft",
       "outlook-calendar",
       std::nullopt,
       {"offline_access", "User.Read", "Calendars.Read"},
       {}},
      {ConnectorID::googleMeet,
       "Google Meet",
       ConnectorRole::names,
       Kind::oauth,
       "google",
       "google-meet",
       std::nullopt,
       {google + "meetings.space.readonly"},
       {ConnectorID::googleCalendar}},
      {ConnectorID::slack,
       "Slack",
       ConnectorRole::context,
       Kind::pastedToken,
       std::nullopt,
       "slack",
       "xoxp-\u2026  (User OAuth Token)",
       {},
       {}},
      {ConnectorID::gmail,
       "Gmail",
       ConnectorRole::context,
       Kind::oauth,
       "google",
       "google-calendar-and-gmail",
       std::nullopt,
       {google + "gmail.readonly"},
       {}},
      {ConnectorID::notion,
       "Notion",
       ConnectorRole::context,
       Kind::pastedToken,
       std::nullopt,
       "notion",
       "ntn_\u2026  (Internal integration secret)",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.id));
    EXPECT_EQ(title(c.id), c.title);
    EXPECT_EQ(role(c.id), c.role);
    EXPECT_EQ(auth(c.id).kind, c.auth);
    EXPECT_EQ(auth(c.id).provider.has_value(), c.auth == Kind::oauth);
    EXPECT_EQ(configKey(c.id), c.configKey);
    EXPECT_EQ(guideAnchor(c.id), c.guideAnchor);
    EXPECT_EQ(tokenHint(c.id), c.tokenHint);
    EXPECT_EQ(ownScopes(c.id), c.ownScopes);
    EXPECT_EQ(list(sharesSignIn(c.id)), c.sharesSignIn);
  }
}

TEST(ConnectorCatalog, TextsShownForEachConnector) {
  struct Case {
    ConnectorID id;
    std::string purpose;
    std::string reads;
  };
  const Case cases[] = {
      {ConnectorID::macCalendar,
       "Every account in macOS Calendar: meetings, invitees and reminders. No sign-in.",
       "Reads events, invitees and call links. Writes nothing."},
      {ConnectorID::googleCalendar,
       "Your Google meetings and invitees, a reminder before each, Join + Record, and names on the "
       "speakers in Meet calls.",
       "Reads events, names from your directory and contacts, and who spoke in Meet calls you "
       "organized (read-only). Never creates or changes events."},
      {ConnectorID::outlookCalendar,
       "Your Outlook and Teams meetings and invitees, a reminder before each, Join + Record.",
       "Reads your calendar and your name (read-only). Writes nothing."},
      {ConnectorID::googleMeet,
       "Who spoke when in your recorded Meet calls, to put names on the speakers.",
       "Reads who joined and when each spoke, in Meet calls you organized. Meet's text is not "
       "kept."},
      {ConnectorID::slack, "Messages about a meeting, as background for its notes.",
       "Searches messages you can see, only for a meeting's title and people. Posts nothing."},
      {ConnectorID::gmail, "Emails about a meeting, as background for its notes.",
       "Searches mail from the last 30 days for a meeting's people and title; keeps short "
       "snippets. Sends nothing."},
      {ConnectorID::notion, "Docs linked to or about a meeting, as background for its notes.",
       "Reads pages you shared with your integration that match a meeting. Edits nothing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.id));
    EXPECT_EQ(purpose(c.id), c.purpose);
    EXPECT_EQ(reads(c.id), c.reads);
  }
}

TEST(ConnectorCatalog, OneGoogleSignInServesCalendarAndMeetButNotGmail) {
  EXPECT_EQ(auth(ConnectorID::googleCalendar), auth(ConnectorID::googleMeet));
  EXPECT_NE(auth(ConnectorID::gmail), auth(ConnectorID::googleCalendar));
  EXPECT_EQ(configKey(ConnectorID::gmail), configKey(ConnectorID::googleCalendar));

  const auto shared = auth(ConnectorID::googleMeet).provider;
  ASSERT_TRUE(shared);
  std::vector<std::string> calendarThenMeet = ownScopes(ConnectorID::googleCalendar);
  calendarThenMeet.push_back(ownScopes(ConnectorID::googleMeet).front());
  EXPECT_EQ(shared->scopes, calendarThenMeet);
  EXPECT_EQ(auth(ConnectorID::gmail).provider->scopes, ownScopes(ConnectorID::gmail));
}

TEST(ConnectorCatalog, ProvidersAreGoogleAndMicrosoftsCommonTenant) {
  const auto outlook = auth(ConnectorID::outlookCalendar).provider;
  ASSERT_TRUE(outlook);
  EXPECT_EQ(outlook->authorizeURL,
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(outlook->tokenURL, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_FALSE(outlook->revokeURL);
  EXPECT_EQ(outlook->extra, (std::map<std::string, std::string>{{"prompt", "select_account"}}));
  EXPECT_EQ(outlook->scopes, ownScopes(ConnectorID::outlookCalendar));

  const auto gmail = auth(ConnectorID::gmail).provider;
  ASSERT_TRUE(gmail);
  EXPECT_EQ(gmail->revokeURL, "https://oauth2.googleapis.com/revoke");
  EXPECT_EQ(gmail->extra.at("access_type"), "offline");
  EXPECT_EQ(gmail->extra.at("prompt"), "consent");
  EXPECT_EQ(gmail->extra.at("include_granted_scopes"), "false");
}

TEST(ConnectorCatalog, SignInSharingIsMutualAndWithinOneProvider) {
  for (ConnectorID id : allValues<ConnectorID>()) {
    SCOPED_TRACE(toString(id));
    for (ConnectorID other : sharesSignIn(id)) {
      EXPECT_NE(other, id);
      EXPECT_EQ(list(sharesSignIn(other)), std::vector<ConnectorID>{id});
      EXPECT_EQ(auth(other), auth(id));
    }
  }
}

TEST(ConnectorCatalog, RoleTextsAndOrder) {
  const auto roles = allValues<ConnectorRole>();
  EXPECT_EQ(std::vector<ConnectorRole>(roles.begin(), roles.end()),
            (std::vector<ConnectorRole>{ConnectorRole::calendar, ConnectorRole::names,
                                        ConnectorRole::context}));
  std::set<ConnectorID> names;
  for (ConnectorID id : allValues<ConnectorID>()) {
    if (role(id) == ConnectorRole::names) names.insert(id);
  }
  EXPECT_EQ(names, std::set<ConnectorID>{ConnectorID::googleMeet});
}

TEST(ConnectorAccount, JsonNeedsBothKeys) {
  const ConnectorAccount account{.label = "rafi@example.com", .connectedAt = Date{794000000}};
  const Json json = account;
  EXPECT_EQ(json, (Json{{"label", "rafi@example.com"}, {"connectedAt", 794000000.0}}));
  EXPECT_EQ(json.get<ConnectorAccount>(), account);
  EXPECT_THROW(Json({{"label", "x"}}).get<ConnectorAccount>(), JsonDecodingError);
  EXPECT_THROW(Json({{"connectedAt", 1}}).get<ConnectorAccount>(), JsonDecodingError);
}

TEST(ConnectorState, EqualityGoesByCaseAndPayload) {
  const ConnectorAccount account{.label = "Acme", .connectedAt = Date{1}};
  EXPECT_EQ(ConnectorState::failed("Not connected."), ConnectorState::failed("Not connected."));
  EXPECT_NE(ConnectorState::failed("Not connected."), ConnectorState::failed("Timed out."));
  EXPECT_NE(ConnectorState::needsSetup(), ConnectorState::notConnected());
  EXPECT_NE(ConnectorState::connecting(), ConnectorState::notConnected());
  EXPECT_EQ(ConnectorState::connected(account), ConnectorState::connected(account));
  EXPECT_NE(ConnectorState::connected(account),
            ConnectorState::connected({.label = "Acme", .connectedAt = Date{2}}));
  EXPECT_NE(ConnectorState::failed(""), ConnectorState::notConnected());
}

TEST(ConnectorState, OnlyConnectedIsConnected) {
  EXPECT_TRUE(ConnectorState::connected({.label = "a", .connectedAt = Date{}}).isConnected());
  EXPECT_EQ(ConnectorState::connected({.label = "a", .connectedAt = Date{}}).account()->label, "a");
  for (const ConnectorState& state :
       {ConnectorState::failed("x"), ConnectorState::needsSetup(), ConnectorState::notConnected(),
        ConnectorState::connecting()}) {
    EXPECT_FALSE(state.isConnected());
    EXPECT_FALSE(state.account());
  }
  EXPECT_EQ(ConnectorState::failed("Timed out.").message(), "Timed out.");
}

}  // namespace
}  // namespace nelva
