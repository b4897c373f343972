/*
 * Covers the Notion calls from both ends: building requests and turning answers into a label,
 * background items or text. searchRequest and parseSearch deal with finding pages, pageID takes an
 * id out of a link, and blocksRequest with parseBlocks deal with the text of one page. Nothing is
 * sent; the tests look at the built request or feed in a JSON body. The three body parsers share
 * one error rule, and an id has to have the right shape before it becomes part of a URL.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/NotionAPI.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Connectors/ThrownError.hpp"

namespace nelva {
namespace {

using testing::thrownBy;

TEST(NotionAPI, EveryRequestCarriesTheVersion) {
  const auto me = NotionAPI::meRequest("ntn_1");
  EXPECT_EQ(me.method, "GET");
  EXPECT_EQ(me.url, "https://api.notion.com/v1/users/me");
  EXPECT_EQ(me.header("Authorization"), "Bearer ntn_1");
  // The version is spelled out here but compared with the constant further down, so changing
  // NotionAPI::version fails this line while the later check follows along.
  EXPECT_EQ(me.header("Notion-Version"), "2026-03-11");

  const auto blocks = NotionAPI::blocksRequest("ntn_1", "0123abcd-4567-89ef-0123-456789abcdef");
  EXPECT_EQ(blocks.method, "GET");
  // The id goes into the path as given, which is why blocksRequest checks its shape first.
  EXPECT_EQ(blocks.url,
            "https://api.notion.com/v1/blocks/0123abcd-4567-89ef-0123-456789abcdef/children?"
            "page_size=50");
  EXPECT_EQ(blocks.header("Notion-Version"), NotionAPI::version);
}

TEST(NotionAPI, SearchIsAPostWithASortedCompactBody) {
  const auto search = NotionAPI::searchRequest("ntn_1", "Budget \"Q1\" review", 10);
  EXPECT_EQ(search.method, "POST");
  EXPECT_EQ(search.url, "https://api.notion.com/v1/search");
  EXPECT_EQ(search.timeoutSeconds, 60);
  // Headers are compared as an ordered list, so adding or moving one fails here.
  EXPECT_EQ(search.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Authorization", "Bearer ntn_1"},
                                {"Accept", "application/json"},
                                {"Notion-Version", "2026-03-11"},
                                {"Content-Type", "application/json"}}));
  // Keys come out in alphabetical order at both levels and without spaces, which lets the body be
  // compared as text. Quotes in the search text have to be escaped, or they would end the JSON
  // string early.
  EXPECT_EQ(search.body, R"({"filter":{"property":"object","value":"page"},"page_size":10,)"
                         R"("query":"Budget \"Q1\" review",)"
                         R"("sort":{"direction":"descending","timestamp":"last_edited_time"}})");
}

TEST(NotionAPI, AccountText) {
  struct Case {
    const char* body;
    std::string label;
  };
  // The workspace name is preferred, then the user's name, then the fixed word "Notion". A null
  // workspace name counts as missing and doesn't fail the parse.
  const Case cases[] = {
      {R"({"object": "user", "name": "Quill", "bot": {"workspace_name": "Acme HQ"}})", "Acme HQ"},
      {R"({"object": "user", "name": "Quill", "bot": {}})", "Quill"},
      {R"({"object": "user", "bot": {"workspace_name": null}})", "Notion"},
      {"{}", "Notion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(NotionAPI::parseMe(c.body), c.label);
  }
}

TEST(NotionAPI, SearchResultsBecomeBackgroundItems) {
  const auto items = NotionAPI::parseSearch(R"({"object": "list", "results": [
    {"object": "page", "id": "0123abcd-4567-89ef-0123-456789abcdef",
     "url": "https://www.notion.so/Q1-plan-0123abcd456789ef0123456789abcdef",
     "last_edited_time": "2026-03-10T08:15:00.000Z",
     "properties": {"Status": {"type": "select", "select": {"name": "Draft"}},
                    "Name": {"type": "title", "title": [{"plain_text": "Q1 "},
                                                        {"plain_text": "plan"}]}}},
    {"object": "page", "properties": {"Name": {"type": "title", "title": []}}},
    {"object": "page", "id": "p2", "properties": {"Name": {"type": "title", "title": []}}}
  ]})");
  // Three results give two items: the one without an id is dropped, while an empty title doesn't
  // cost a page its place.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].source, ConnectorID::notion);
  EXPECT_EQ(items[0].id, "0123abcd-4567-89ef-0123-456789abcdef");
  // The title property is found by its type, not its key, and its fragments are joined without a
  // separator, so the space has to come from "Q1 " itself.
  EXPECT_EQ(items[0].title, "Q1 plan");
  // parseSearch leaves the text empty; the content of a page comes from parseBlocks.
  EXPECT_EQ(items[0].text, "");
  EXPECT_FALSE(items[0].author);
  EXPECT_TRUE(items[0].people.empty());
  EXPECT_EQ(items[0].url, "https://www.notion.so/Q1-plan-0123abcd456789ef0123456789abcdef");
  // The fraction of zero milliseconds makes no difference: both spellings give the same Date.
  EXPECT_EQ(items[0].date, Date::fromISO8601("2026-03-10T08:15:00Z"));
  EXPECT_FALSE(items[0].linked);
  EXPECT_EQ(items[1].id, "p2");
  EXPECT_EQ(items[1].title, "Untitled");
  EXPECT_FALSE(items[1].url);
  EXPECT_FALSE(items[1].date);
}

TEST(NotionAPI, TitleOfAPage) {
  struct Case {
    const char* page;
    std::string title;
  };
  // A property counts when its type is "title" and its fragments have plain_text. A key called
  // "Name" is no help if the type is rich_text, and a fragment without plain_text adds nothing, so
  // both end as "Untitled".
  const Case cases[] = {
      {R"({"properties": {"Name": {"type": "title", "title": [{"plain_text": "Plan"}]}}})", "Plan"},
      // An empty title property gives way to another title-typed one with text.
      {R"({"properties": {"A": {"type": "title", "title": []},
                          "B": {"type": "title", "title": [{"plain_text": "Second"}]}}})",
       "Second"},
      {R"({"properties": {"Name": {"type": "title", "title": []}}})", "Untitled"},
      {R"({"properties": {"Name": {"type": "rich_text", "title": [{"plain_text": "No"}]}}})",
       "Untitled"},
      {R"({"properties": {"Name": {"type": "title", "title": [{"text": "no plain"}]}}})",
       "Untitled"},
      {"{}", "Untitled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(NotionAPI::title(JsonFields::parse(c.page)), c.title);
  }
}

TEST(NotionAPI, BlocksGiveOneLinePerBlockWithText) {
  // A block's text is looked up in the member named after its type. The quote that carries a
  // "paragraph" member therefore yields nothing, and neither does the block without a type.
  const std::string body = R"({"object": "list", "results": [
    {"type": "heading_2", "heading_2": {"rich_text": [{"plain_text": "Goals"}]}},
    {"type": "bulleted_list_item", "bulleted_list_item": {"rich_text": [
        {"plain_text": "Ship "}, {"plain_text": "v2"}]}},
    {"type": "numbered_list_item", "numbered_list_item": {"rich_text": [{"plain_text": "One"}]}},
    {"type": "to_do", "to_do": {"checked": true, "rich_text": [{"plain_text": "Draft"}]}},
    {"type": "to_do", "to_do": {"checked": false, "rich_text": [{"plain_text": "Review"}]}},
    {"type": "to_do", "to_do": {"rich_text": [{"plain_text": "Sign"}]}},
    {"type": "image", "image": {"file": {"url": "https://x"}}},
    {"type": "divider", "divider": {}},
    {"type": "paragraph", "paragraph": {"rich_text": []}},
    {"type": "quote", "paragraph": {"rich_text": [{"plain_text": "wrong member"}]}},
    {"paragraph": {"rich_text": [{"plain_text": "no type"}]}},
    {"type": "paragraph", "paragraph": {"rich_text": [{"plain_text": "Plain text stays."}]}},
    {"type": "heading_1", "heading_1": {"rich_text": [{"plain_text": "Top"}]}},
    {"type": "heading_3", "heading_3": {"rich_text": [{"plain_text": "Low"}]}}
  ]})";
  // Fourteen blocks give nine lines, and the skipped ones leave no blank line behind. The three
  // heading levels all become "##", numbered items get the same dash as bullets, and a to_do
  // without "checked" counts as open.
  EXPECT_EQ(NotionAPI::parseBlocks(body, 2000),
            "## Goals\n- Ship v2\n- One\n[x] Draft\n[ ] Review\n[ ] Sign\nPlain text stays.\n"
            "## Top\n## Low");
  // The limit applies to the joined text, prefixes and newlines included: "## Goals" is 8
  // characters, the newline makes 9, and "- S" fills up 12. A line may be cut in the middle.
  EXPECT_EQ(NotionAPI::parseBlocks(body, 12), "## Goals\n- S");
  EXPECT_EQ(NotionAPI::parseBlocks(R"({"results": []})", 600), "");
}

TEST(NotionAPI, ALongPageIsCutToTheLimitInCharacters) {
  std::string blocks;
  for (int i = 0; i < 200; ++i) {
    if (!blocks.empty()) blocks += ",";
    blocks += R"({"type": "paragraph", "paragraph": {"rich_text": [{"plain_text": ")";
    // The compiler resolves these escapes, so the JSON holds the characters themselves: three code
    // points that form one grapheme.
    blocks += "\u0995\u09CD\u09B7 line of a long page";
    blocks += R"("}]}})";
  }
  // A line is 21 graphemes long, so 200 lines with 199 newlines make 4399, far above the limit of
  // 600. Counting bytes or code points would cut earlier and miss the exact count below.
  const std::string text = NotionAPI::parseBlocks(R"({"results": [)" + blocks + "]}", 600);
  EXPECT_EQ(Unicode::graphemeCount(text), 600u);
  EXPECT_TRUE(text.starts_with("\u0995\u09CD\u09B7 line"));
}

TEST(NotionAPI, PageIDFromALink) {
  struct Case {
    std::string url;
    std::optional<std::string> id;
  };
  // The text must mention a Notion host, and the id is returned with hyphens in 8-4-4-4-12 groups
  // even though the link has none. Upper-case digits and a run of 31 are not taken. The link may
  // stand inside other text.
  const Case cases[] = {
      {"https://www.notion.so/acme/Q1-plan-0123abcd456789ef0123456789abcdef",
       "0123abcd-4567-89ef-0123-456789abcdef"},
      {"https://acme.notion.site/Plan-0123abcd456789ef0123456789abcdef?pvs=4",
       "0123abcd-4567-89ef-0123-456789abcdef"},
      // The last run of 32 digits wins: here the block named after "#".
      {"https://www.notion.so/Plan-0123abcd456789ef0123456789abcdef#"
       "ffffeeee000011112222333344445555",
       "ffffeeee-0000-1111-2222-333344445555"},
      // Counted from the end, a longer run gives its last 32 digits.
      {"see notion.so/ffffeeee00001111222233334444555566 please",
       "ffeeee00-0011-1122-2233-334444555566"},
      {"https://example.com/Plan-0123abcd456789ef0123456789abcdef", std::nullopt},
      {"https://www.notion.so/Plan-0123ABCD456789EF0123456789ABCDEF", std::nullopt},
      {"https://www.notion.so/Plan-0123abcd456789ef0123456789abcde", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NotionAPI::pageID(c.url), c.id);
  }
}

TEST(NotionAPI, AnIdNotShapedLikeAPageIdNeverReachesARequest) {
  // The shape is 32 hex digits, bare or with hyphens at fixed places. The entry that ends in a
  // hyphen has the right 36 characters and 32 digits but misplaced hyphens; the last one has 33
  // digits, and the one ending in "g" has a character that isn't hex.
  const std::string crafted[] = {
      "",
      "../../users/me",
      "0123abcd-4567-89ef-0123-456789abcdef/../../search",
      "0123abcd-4567-89ef-0123-456789abcdef?page_size=100",
      "0123abcd-4567-89ef-0123-456789abcdeg",
      "0123abcd4567-89ef-0123-456789abcdef-",
      "0123abcd456789ef0123456789abcdef0",
  };
  for (const std::string& id : crafted) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(NotionAPI::isPageID(id));
    // blocksRequest has to refuse on its own, because it puts the id into the path:
    // "../../users/me" would lead to a different endpoint, and "?page_size=100" would start the
    // query early.
    EXPECT_EQ(thrownBy([&] { NotionAPI::blocksRequest("ntn_1", id); }),
              OAuthError::badResponse("Notion gave a page id that is not one."));
  }
  // Upper case is accepted here although pageID doesn't pick it out of a link, so the two
  // functions don't follow the same rule.
  for (const char* id :
       {"0123abcd456789ef0123456789abcdef", "0123ABCD-4567-89EF-0123-456789ABCDEF"}) {
    EXPECT_TRUE(NotionAPI::isPageID(id)) << id;
  }
}

TEST(NotionAPI, AnErrorBodyThrowsItsMessage) {
  struct Case {
    const char* body;
    std::string message;
  };
  // An error object without a message gets a fixed text. The last body is valid JSON, but a bare
  // string and not an object, so it is reported as not being JSON.
  const Case cases[] = {
      {R"({"object": "error", "status": 401, "code": "unauthorized",
          "message": "API token is invalid."})",
       "API token is invalid."},
      {R"({"object": "error", "status": 500})", "Notion error"},
      {"\"error\"", "The answer was not JSON."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const OAuthError expected = OAuthError::badResponse(c.message);
    // Each body goes through all three parsers, which must throw before they look for their own
    // fields. Otherwise parseMe would answer "Notion" for an error, as it does for an empty
    // object, and the other two could pass it off as an empty result.
    EXPECT_EQ(thrownBy([&] { NotionAPI::parseSearch(c.body); }), expected);
    EXPECT_EQ(thrownBy([&] { NotionAPI::parseBlocks(c.body, 600); }), expected);
    EXPECT_EQ(thrownBy([&] { NotionAPI::parseMe(c.body); }), expected);
  }
}

}  // namespace
}  // namespace nelva
