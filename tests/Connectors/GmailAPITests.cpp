#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/GmailAPI.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::thrownBy;

TEST(GmailAPI, ProfileAndSearchRequests) {
  const auto profile = GmailAPI::profileRequest("tok");
  EXPECT_EQ(profile.method, "GET");
  EXPECT_EQ(profile.url, "https://gmail.googleapis.com/gmail/v1/users/me/profile");
  EXPECT_EQ(profile.header("Authorization"), "Bearer tok");
  EXPECT_EQ(profile.header("Accept"), "application/json");

  const auto search =
      GmailAPI::searchRequest("tok", "{from:a@x.com to:a@x.com} newer_than:30d -in:chats +Q1", 10);
  EXPECT_EQ(search.url,
            "https://gmail.googleapis.com/gmail/v1/users/me/messages?"
            "q=%7Bfrom:a@x.com%20to:a@x.com%7D%20newer_than:30d%20-in:chats%20%2BQ1&"
            "maxResults=10");
}

TEST(GmailAPI, AccountText) {
  EXPECT_EQ(GmailAPI::parseProfile(R"({"emailAddress": "rafi@example.com", "messagesTotal": 9})"),
            "rafi@example.com");
  EXPECT_EQ(GmailAPI::parseProfile(R"({"messagesTotal": 9})"), "Gmail");
  EXPECT_EQ(GmailAPI::parseProfile(R"({"emailAddress": 12})"), "Gmail");
}

TEST(GmailAPI, SearchGivesTheMessageIdsInOrder) {
  EXPECT_EQ(GmailAPI::parseSearch(R"({"messages": [
      {"id": "18c2a", "threadId": "t1"}, {"threadId": "t2"}, {"id": 5}, "x", {"id": "18c2b"}],
      "resultSizeEstimate": 3})"),
            (std::vector<std::string>{"18c2a", "18c2b"}));
  EXPECT_TRUE(GmailAPI::parseSearch(R"({"resultSizeEstimate": 0})").empty());
}

TEST(GmailAPI, MessageRequestAsksForFourHeaders) {
  EXPECT_EQ(GmailAPI::messageRequest("tok", "18c2f0a1b2c3d4e5").url,
            "https://gmail.googleapis.com/gmail/v1/users/me/messages/18c2f0a1b2c3d4e5?"
            "format=metadata&metadataHeaders=Subject&metadataHeaders=From&metadataHeaders=To&"
            "metadataHeaders=Cc");
}

TEST(GmailAPI, AnIdNotShapedLikeAMessageIdNeverReachesARequest) {
  const std::string crafted[] = {
      "",      "../../settings/filters", "a/b",    "a?format=raw",        "a#b", "a b",
      "a%2Fb", "a&format=raw",           "\u09AE", std::string(257, 'a'),
  };
  for (const std::string& id : crafted) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(GmailAPI::isMessageID(id));
    EXPECT_EQ(thrownBy([&] { GmailAPI::messageRequest("tok", id); }),
              OAuthError::badResponse("Gmail gave a message id that is not one."));
  }
  for (const std::string& id :
       {std::string("18c2f0a1b2c3d4e5"), std::string("r-1_x"), std::string(256, 'f')}) {
    EXPECT_TRUE(GmailAPI::isMessageID(id)) << id;
  }
}

TEST(GmailAPI, MessageBecomesABackgroundItem) {
  const auto item = GmailAPI::parseMessage(R"({
    "id": "18c2f0a1b2c3d4e5",
    "snippet": "Rafi&#39;s numbers &amp; the plan &lt;draft&gt; &quot;v2&quot;&nbsp;ok",
    "internalDate": "1741686600250",
    "payload": {"headers": [
      {"name": "subject", "value": "Q1 budget"},
      {"name": "FROM", "value": "Rafi Uddin <Rafi@Example.com>"},
      {"name": "To", "value": "nadia@x.com, \"Tanvir\" <TANVIR@x.com>"},
      {"name": "cC", "value": "rafi@example.com"},
      {"name": "Subject", "value": "a later subject is not read"}]}
  })");
  EXPECT_EQ(item.source, ConnectorID::gmail);
  EXPECT_EQ(item.id, "18c2f0a1b2c3d4e5");
  EXPECT_EQ(item.title, "Q1 budget");
  EXPECT_EQ(item.text, "Rafi's numbers & the plan <draft> \"v2\"&nbsp;ok");
  EXPECT_EQ(item.author, "Rafi Uddin <Rafi@Example.com>");
  EXPECT_EQ(item.people, (std::vector<std::string>{"rafi@example.com", "nadia@x.com",
                                                   "tanvir@x.com", "rafi@example.com"}));
  EXPECT_EQ(item.url, "https://mail.google.com/mail/u/0/#all/18c2f0a1b2c3d4e5");
  ASSERT_TRUE(item.date);
  EXPECT_DOUBLE_EQ(item.date->unixSeconds(), 1741686600.25);
  EXPECT_FALSE(item.linked);
}

TEST(GmailAPI, MissingPartsLeaveFieldsEmpty) {
  struct Case {
    const char* body;
    std::string title;
    std::optional<std::string> author;
    bool dated;
  };
  const Case cases[] = {
      {R"({"id": "a"})", "(no subject)", std::nullopt, false},
      {R"({"id": "a", "internalDate": "17416866x", "payload": {"headers": "none"}})",
       "(no subject)", std::nullopt, false},
      {R"({"id": "a", "internalDate": 1741686600000})", "(no subject)", std::nullopt, false},
      // The first header of the name decides, even without a text value.
      {R"({"id": "a", "payload": {"headers": [{"name": "Subject"},
          {"name": "Subject", "value": "second"}, {"name": "From", "value": 3}]}})",
       "(no subject)", std::nullopt, false},
      {R"({"id": "a", "internalDate": "0"})", "(no subject)", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto item = GmailAPI::parseMessage(c.body);
    EXPECT_EQ(item.title, c.title);
    EXPECT_EQ(item.author, c.author);
    EXPECT_TRUE(item.people.empty());
    EXPECT_EQ(item.text, "");
    EXPECT_EQ(item.date.has_value(), c.dated);
  }
  EXPECT_EQ(GmailAPI::parseMessage("{}").id, "");
}

TEST(GmailAPI, AnErrorBodyThrowsItsMessage) {
  const std::string body =
      R"({"error": {"code": 404, "message": "Requested entity was not found.",
          "status": "NOT_FOUND"}})";
  const OAuthError expected = OAuthError::badResponse("Requested entity was not found.");
  EXPECT_EQ(thrownBy([&] { GmailAPI::parseMessage(body); }), expected);
  EXPECT_EQ(thrownBy([&] { GmailAPI::parseSearch(body); }), expected);
  EXPECT_EQ(thrownBy([&] { GmailAPI::parseProfile(body); }), expected);
  EXPECT_EQ(thrownBy([&] { GmailAPI::parseSearch("not json"); }),
            OAuthError::badResponse("The answer was not JSON."));
}

}  // namespace
}  // namespace nelva
