// The background of a meeting from Slack, Gmail and Notion: which source is searched, what each
// search asks and reads, and the per-meeting files kept in the connector caches, with every
// service answered by a loopback server by path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "tests/Connectors/ServiceTestSupport.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::thrownBy;

const std::string meetingID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string slackLink = "https://acme.slack.com/archives/C1/p1712345678123456";
const std::string pageA = "0123456789abcdef0123456789abcdef";
const std::string pageB = "fedcba9876543210fedcba9876543210";
const std::string dashedA = "01234567-89ab-cdef-0123-456789abcdef";
const std::string dashedB = "fedcba98-7654-3210-fedc-ba9876543210";

std::string slackMatch(const std::string& ts, const std::string& text,
                       const std::string& permalink) {
  return R"({"iid":"i)" + ts + R"(","ts":")" + ts + R"(","text":")" + text +
         R"(","channel":{"name":"plan"},"permalink":")" + permalink + R"("})";
}
std::string slackAnswer(const std::vector<std::string>& matches) {
  std::string list;
  for (const auto& match : matches) list += (list.empty() ? "" : ",") + match;
  return R"({"ok":true,"messages":{"matches":[)" + list + "]}}";
}
std::string notionPage(const std::string& id, const std::string& title) {
  return R"({"object":"page","id":")" + id +
         R"(","properties":{"Name":{"type":"title","title":[{"plain_text":")" + title + R"("}]}}})";
}
std::string blocks(const std::string& text) {
  return R"({"results":[{"type":"paragraph","paragraph":{"rich_text":[{"plain_text":")" + text +
         R"("}]}}]})";
}

CalendarEventInfo budgetReview(std::optional<std::string> notes = std::nullopt) {
  return {.id = "google:e1",
          .title = "Budget planning review",
          .start = *Date::fromISO8601("2026-03-11T10:00:00Z"),
          .end = *Date::fromISO8601("2026-03-11T11:00:00Z"),
          .attendees = {{.name = "Ana", .email = "ana@acme.com", .isMe = true},
                        {.name = "Nadia Islam", .email = "nadia@acme.com"}},
          .notes = std::move(notes),
          .source = ConnectorID::googleCalendar};
}

class ContextTest : public testing::ServiceFixture {
 protected:
  // Answers by exact path; anything else gets an empty object.
  void serve(std::map<std::string, std::string> routes) {
    server_.setFallback({.bodyFor = [routes](const testing::LoopbackHttpServer::Received& r) {
      const auto found = routes.find(r.path);
      return found == routes.end() ? std::string("{}") : found->second;
    }});
  }
  std::filesystem::path fileOf(ConnectorID id) {
    return service_.cache.folder(id) / ("meeting-" + meetingID + ".json");
  }
  std::vector<std::string> paths() {
    std::vector<std::string> list;
    for (const auto& url : http_->urls()) list.push_back(url.substr(0, url.find('?')));
    return list;
  }
  std::vector<std::string> idsOf(const std::vector<ContextItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
  }
};

TEST_F(ContextTest, ConnectedSourcesKeepTheirChoiceAndAnUnconnectedOnesFileStays) {
  storeAccess(ConnectorID::slack, "xoxp-1");
  storeAccess(ConnectorID::notion, "ntn-1");
  const std::vector<ContextItem> oldMail = {
      {.source = ConnectorID::gmail, .id = "m-old", .title = "Budget", .text = "kept"}};
  service_.cache.write(oldMail, "meeting-" + meetingID, ConnectorID::gmail);
  serve({{"/slack.com/api/search.messages",
          slackAnswer({slackMatch("1712345678.123456", "budget planning numbers",
                                  "https://acme.slack.com/archives/C1/p1712345678123456"),
                       slackMatch("1712345000.000001", "budget planning draft",
                                  "https://acme.slack.com/archives/C1/p1712345000000001")})},
         {"/api.notion.com/v1/search",
          R"({"results":[)" + notionPage(dashedB, "Budget planning") + "]}"},
         {"/api.notion.com/v1/blocks/" + dashedB + "/children", blocks("Q3 budget lines")}});

  const auto chosen = service_.context(budgetReview("Thread: " + slackLink), meetingID);
  // The linked Slack message scores highest; all three items are relevant.
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[0].id, "i1712345678.123456");
  EXPECT_TRUE(chosen[0].linked);

  const auto slack =
      service_.cache.read<std::vector<ContextItem>>("meeting-" + meetingID, ConnectorID::slack);
  ASSERT_TRUE(slack);
  EXPECT_EQ(idsOf(*slack), (std::vector<std::string>{"i1712345678.123456", "i1712345000.000001"}));
  EXPECT_FALSE((*slack)[1].linked);
  const auto notion =
      service_.cache.read<std::vector<ContextItem>>("meeting-" + meetingID, ConnectorID::notion);
  ASSERT_TRUE(notion);
  ASSERT_EQ(notion->size(), 1u);
  EXPECT_EQ((*notion)[0].text, "Q3 budget lines");
  EXPECT_EQ(
      service_.cache.read<std::vector<ContextItem>>("meeting-" + meetingID, ConnectorID::gmail),
      oldMail);
  EXPECT_EQ(
      idsOf(service_.cachedContext(meetingID)),
      (std::vector<std::string>{"i1712345678.123456", "i1712345000.000001", "m-old", dashedB}));

  const auto urls = http_->urls();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(testing::queryItem(urls[0], "count"), "8");
  EXPECT_EQ(testing::bearerOf(http_->requests()[0]), "Bearer xoxp-1");
  EXPECT_THAT(http_->requests()[1].body, ::testing::HasSubstr("\"page_size\":5"));
}

TEST_F(ContextTest, AnEventWithOnlyNamesSearchesNothing) {
  storeAccess(ConnectorID::slack, "xoxp-1");
  storeAccess(ConnectorID::gmail, "g");
  auto event = budgetReview();
  event.title = "1:1";
  event.attendees = {{.name = "Nadia Islam"}};
  EXPECT_TRUE(service_.context(event, meetingID).empty());
  EXPECT_TRUE(http_->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(fileOf(ConnectorID::slack)));
  EXPECT_FALSE(std::filesystem::exists(fileOf(ConnectorID::gmail)));
}

TEST_F(ContextTest, AFailedOrSkippedSourceKeepsAnEmptyListAndTheOthersGoOn) {
  storeAccess(ConnectorID::slack, "xoxp-1");
  storeAccess(ConnectorID::gmail, "g");
  service_.cache.write(std::vector<ContextItem>{{.id = "stale", .text = "x"}},
                       "meeting-" + meetingID, ConnectorID::slack);
  serve({{"/slack.com/api/search.messages", R"({"ok":false,"error":"invalid_auth"})"},
         {"/gmail.googleapis.com/gmail/v1/users/me/messages", R"({"messages":[{"id":"m1"}]})"},
         {"/gmail.googleapis.com/gmail/v1/users/me/messages/m1",
          R"({"id":"m1","snippet":"budget planning figures","internalDate":"1773200000000",
              "payload":{"headers":[{"name":"Subject","value":"Budget"},
                                    {"name":"From","value":"Nadia <nadia@acme.com>"}]}})"}});
  const auto chosen = service_.context(budgetReview(), meetingID);
  EXPECT_EQ(idsOf(chosen), std::vector<std::string>{"m1"});
  EXPECT_EQ(testing::readFile(fileOf(ConnectorID::slack)), "[]");
  EXPECT_EQ(idsOf(service_.cachedContext(meetingID)), std::vector<std::string>{"m1"});

  // Slack links without keywords: no Slack query, so no Slack request, and an empty list kept.
  http_->clear();
  secrets_->delete_(TokenStore::key(ConnectorID::gmail));
  auto linkOnly = budgetReview("See " + slackLink);
  linkOnly.title = "";
  linkOnly.attendees.clear();
  EXPECT_TRUE(service_.context(linkOnly, meetingID).empty());
  EXPECT_TRUE(http_->requests().empty());
  EXPECT_EQ(testing::readFile(fileOf(ConnectorID::slack)), "[]");
}

TEST_F(ContextTest, EachSourcesChoiceAndTheOverallChoiceHoldEightItems) {
  storeAccess(ConnectorID::slack, "xoxp-1");
  std::vector<std::string> matches;
  for (int i = 0; i < 10; ++i) {
    const std::string ts = "17123450" + std::to_string(10 + i) + ".000001";
    matches.push_back(slackMatch(ts, "budget planning item", "https://acme.slack.com/x"));
  }
  serve({{"/slack.com/api/search.messages", slackAnswer(matches)}});
  EXPECT_EQ(service_.context(budgetReview(), meetingID).size(), 8u);
  EXPECT_EQ(service_.cachedContext(meetingID).size(), 8u);
}

TEST_F(ContextTest, NotionReadsTwoLinksAndOnlyTheFirstTwoRelevantResults) {
  storeAccess(ConnectorID::notion, "ntn-1");
  const ContextQuery query(
      {"budget", "planning"}, {}, {}, {},
      {"https://www.notion.so/acme/no-page-here", "https://www.notion.so/acme/Plan-" + pageA,
       "https://www.notion.so/acme/Later-" + pageB},
      Date{0});
  const std::string third = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
  serve({{"/api.notion.com/v1/blocks/" + dashedA + "/children", blocks("linked text")},
         {"/api.notion.com/v1/search",
          R"({"results":[)" + notionPage(dashedB, "Unrelated") + "," +
              notionPage("bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb", "Budget planning") + "," +
              notionPage(third, "Budget planning budget") + "]}"},
         {"/api.notion.com/v1/blocks/bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb/children",
          blocks("read in full")}});
  const auto items = service_.search(ConnectorID::notion, query);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (ContextItem{.source = ConnectorID::notion,
                                   .id = dashedA,
                                   .title = "Linked doc",
                                   .text = "linked text",
                                   .url = "https://www.notion.so/acme/Plan-" + pageA,
                                   .linked = true}));
  EXPECT_EQ(items[1].text, "");
  EXPECT_EQ(items[2].text, "read in full");
  EXPECT_EQ(items[3].id, third);
  EXPECT_EQ(items[3].text, "");
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "https://api.notion.com/v1/blocks/" + dashedA + "/children",
                         "https://api.notion.com/v1/search",
                         "https://api.notion.com/v1/blocks/bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb/"
                         "children"}));

  // The search failing loses the linked pages with it.
  serve({{"/api.notion.com/v1/blocks/" + dashedA + "/children", blocks("linked text")},
         {"/api.notion.com/v1/search", R"({"object":"error","message":"Rate limited"})"}});
  EXPECT_EQ(thrownBy([&] { service_.search(ConnectorID::notion, query); }),
            OAuthError::badResponse("Rate limited"));
}

TEST_F(ContextTest, GmailReadsAtMostSixMessagesAndDropsOnesThatFail) {
  storeAccess(ConnectorID::gmail, "g");
  const std::string message = R"({"id":"ID","snippet":"s","payload":{"headers":[]}})";
  std::map<std::string, std::string> routes = {
      {"/gmail.googleapis.com/gmail/v1/users/me/messages",
       R"({"messages":[{"id":"m1"},{"id":"bad/id"},{"id":"m3"},{"id":"m4"},{"id":"m5"},)"
       R"({"id":"m6"},{"id":"m7"}]})"},
      {"/gmail.googleapis.com/gmail/v1/users/me/messages/m3", R"({"error":{"message":"gone"}})"}};
  for (const char* id : {"m1", "m4", "m5", "m6", "m7"}) {
    routes[std::string("/gmail.googleapis.com/gmail/v1/users/me/messages/") + id] =
        ConnectorAPI::replacingAll(message, "ID", id);
  }
  serve(routes);
  const ContextQuery query({"budget"}, {}, {"nadia@acme.com"}, {}, {}, Date{0});
  EXPECT_EQ(idsOf(service_.search(ConnectorID::gmail, query)),
            (std::vector<std::string>{"m1", "m4", "m5", "m6"}));
  const auto urls = http_->urls();
  // The search, then m1, m3, m4, m5 and m6: the ill-formed id is never sent, m7 never asked.
  ASSERT_EQ(urls.size(), 6u);
  EXPECT_EQ(testing::queryItem(urls[0], "maxResults"), "6");
}

TEST_F(ContextTest, ASourceThatIsNoBackgroundSourceStillNeedsItsToken) {
  const ContextQuery query({"budget"}, {}, {}, {}, {}, Date{0});
  EXPECT_EQ(thrownBy([&] { service_.search(ConnectorID::googleCalendar, query); }),
            OAuthError::notConnected());
  storeAccess(ConnectorID::googleCalendar, "cal");
  EXPECT_TRUE(service_.search(ConnectorID::googleCalendar, query).empty());
  EXPECT_TRUE(http_->requests().empty());
  // A damaged kept file counts as none.
  std::filesystem::create_directories(fileOf(ConnectorID::notion).parent_path());
  testing::writeFile(fileOf(ConnectorID::notion), "[{");
  EXPECT_TRUE(service_.cachedContext(meetingID).empty());
}

}  // namespace
}  // namespace nelva
