// Disconnecting connectors: which revoke request goes out (against a loopback server), the
// notes for access a provider keeps, and what is removed whatever the provider answered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Connectors/ServiceTestSupport.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using Disconnected = ConnectorService::Disconnected;

const std::string googleNoteStart =
    "Deleted from this Mac. Google keeps Quennavale's access while ";
const std::string googleNoteEnd =
    " stays connected; disconnect it too, or remove Quennavale at "
    "myaccount.google.com/permissions.";

class DisconnectTest : public testing::ServiceFixture {
 protected:
  // A connector with a kept file in its cache folder.
  void connectWithCache(ConnectorID id, const std::string& access, OAuthToken token = {}) {
    token.accessToken = access;
    store(id, token);
    service_.cache.write(std::vector<std::string>{"kept"}, "events", id);
  }
  bool hasFolder(ConnectorID id) { return std::filesystem::exists(service_.cache.folder(id)); }
};

TEST_F(DisconnectTest, AGoogleConnectorThatOthersStillUseIsDeletedWithoutRevoking) {
  connectWithCache(ConnectorID::googleCalendar, "cal");
  connectWithCache(ConnectorID::gmail, "mail");
  connectWithCache(ConnectorID::googleMeet, "meet");

  const auto result = service_.disconnect(ConnectorID::googleCalendar);
  EXPECT_EQ(result,
            (Disconnected{.revoked = false,
                          .note = googleNoteStart + "Gmail and Google Meet" + googleNoteEnd}));
  EXPECT_TRUE(http_->requests().empty());
  EXPECT_FALSE(service_.tokens.load(ConnectorID::googleCalendar));
  EXPECT_FALSE(hasFolder(ConnectorID::googleCalendar));
  EXPECT_TRUE(hasFolder(ConnectorID::gmail));

  // The last Google connector revokes the shared grant with its refresh token.
  service_.disconnect(ConnectorID::googleMeet);
  connectWithCache(ConnectorID::gmail, "mail", {.refreshToken = "rt-mail"});
  reply(200, "");
  EXPECT_EQ(service_.disconnect(ConnectorID::gmail), (Disconnected{.revoked = true}));
  const auto requests = http_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://oauth2.googleapis.com/revoke");
  EXPECT_EQ(requests[0].body, "token=rt-mail");
}

TEST_F(DisconnectTest, DisconnectingEverythingRevokesTheGoogleGrantOnceAtTheEnd) {
  connectWithCache(ConnectorID::googleCalendar, "cal");
  connectWithCache(ConnectorID::gmail, "mail");
  connectWithCache(ConnectorID::googleMeet, "meet");
  connectWithCache(ConnectorID::slack, "xoxp-1");
  service_.cache.write(std::vector<std::string>{"own"}, "events", ConnectorID::macCalendar);
  service_.cache.write(std::vector<std::string>{"old"}, "events", ConnectorID::notion);
  server_.setFallback({.status = 200, .body = R"({"ok":true})"});

  const auto results = service_.disconnectAll();
  const std::map<ConnectorID, Disconnected> expected = {
      {ConnectorID::slack, {.revoked = true}},
      {ConnectorID::gmail, {.note = googleNoteStart + "Google and Google Meet" + googleNoteEnd}},
      {ConnectorID::googleMeet, {.note = googleNoteStart + "Google" + googleNoteEnd}},
      {ConnectorID::googleCalendar, {.revoked = true}},
  };
  EXPECT_EQ(results, expected);
  EXPECT_EQ(http_->urls(), (std::vector<std::string>{"https://slack.com/api/auth.revoke",
                                                     "https://oauth2.googleapis.com/revoke"}));
  EXPECT_EQ(testing::bearerOf(http_->requests()[0]), "Bearer xoxp-1");
  EXPECT_EQ(http_->requests()[1].body, "token=cal");
  EXPECT_EQ(secrets_->keys(), std::vector<std::string>{});
  EXPECT_TRUE(hasFolder(ConnectorID::macCalendar));
  EXPECT_FALSE(hasFolder(ConnectorID::notion));
}

TEST_F(DisconnectTest, TheRevokeAnswerDecidesRevokedAndTheCredentialGoesEitherWay) {
  struct Case {
    std::string name;
    int status;
    bool reachable;
    bool revoked;
  } cases[] = {
      {"200 with an error body", 200, true, true},
      {"299", 299, true, true},
      {"500", 500, true, false},
      {"no server", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = service_;
    if (!c.reachable)
      service.http = std::make_shared<testing::RoutedHTTPClient>("http://127.0.0.1:1");
    connectWithCache(ConnectorID::slack, "xoxp-1");
    if (c.reachable) reply(c.status, R"({"ok":false,"error":"token_revoked"})");
    EXPECT_EQ(service.disconnect(ConnectorID::slack), (Disconnected{.revoked = c.revoked}));
    EXPECT_FALSE(service_.tokens.load(ConnectorID::slack));
    EXPECT_FALSE(hasFolder(ConnectorID::slack));
  }
}

TEST_F(DisconnectTest, ConnectorsWithoutARevokeGetTheirNoteOnlyWhenConnected) {
  const std::string microsoft =
      "Microsoft has no way for an app to revoke itself: remove Quennavale at "
      "myapps.microsoft.com (or account.live.com/consent for a personal account).";
  const std::string notion =
      "Delete the integration's secret in Notion (Settings \u203a Connections \u203a Develop or "
      "manage integrations) if you no longer use it.";
  struct Case {
    ConnectorID id;
    bool connected;
    Disconnected expected;
  } cases[] = {
      {ConnectorID::outlookCalendar, true, {.note = microsoft}},
      {ConnectorID::notion, true, {.note = notion}},
      {ConnectorID::macCalendar, true, {}},
      {ConnectorID::outlookCalendar, false, {}},
      {ConnectorID::notion, false, {}},
      {ConnectorID::googleCalendar, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.id)) + (c.connected ? " connected" : ""));
    if (c.connected) {
      connectWithCache(c.id, "t");
    } else {
      service_.cache.write(std::vector<std::string>{"left"}, "events", c.id);
    }
    EXPECT_EQ(service_.disconnect(c.id), c.expected);
    EXPECT_FALSE(hasFolder(c.id));
    EXPECT_FALSE(service_.tokens.load(c.id));
  }
  EXPECT_TRUE(http_->requests().empty());
}

TEST_F(DisconnectTest, AnUndecodableCredentialCountsAsAbsentAndIsDeleted) {
  secrets_->write({'{'}, TokenStore::key(ConnectorID::slack));
  EXPECT_EQ(service_.disconnect(ConnectorID::slack), Disconnected{});
  EXPECT_EQ(secrets_->keys(), std::vector<std::string>{});
  EXPECT_TRUE(http_->requests().empty());
}

}  // namespace
}  // namespace nelva
