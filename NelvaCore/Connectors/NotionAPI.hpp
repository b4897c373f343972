#pragma once

// Requests and answers of the Notion API v1 with an internal integration's secret: the
// workspace's name, a search of the pages shared with the integration, the text of one page,
// and the page id of a Notion link. Pure functions; the connector service sends the requests.
//
//   auto items = NotionAPI::parseSearch(searchBody);          // pages, most recently edited first
//   auto request = NotionAPI::blocksRequest(token, items[0].id);
//   std::string text = NotionAPI::parseBlocks(blocksBody, 600);
//   NotionAPI::pageID("https://www.notion.so/acme/Plan-0123456789abcdef0123456789abcdef");
//       // "01234567-89ab-cdef-0123-456789abcdef"
//
// Every parser throws OAuthError::badResponse for a body that is not a JSON object or that is
// an error body (`object` "error": the `message` text); otherwise a missing or ill-typed field
// skips the item or leaves the field empty.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"

namespace nelva::NotionAPI {

// Sent as the header Notion-Version with every request.
inline constexpr std::string_view version = "2026-03-11";

// GET /v1/users/me
HTTPRequest meRequest(std::string_view token);
// The account text: the bot's `workspace_name`, else the top-level `name`, else "Notion".
std::string parseMe(std::string_view body);

// POST /v1/search with Content-Type application/json and the compact body
// {"filter":{"property":"object","value":"page"},"page_size":<count>,"query":<query>,
//  "sort":{"direction":"descending","timestamp":"last_edited_time"}}.
HTTPRequest searchRequest(std::string_view token, std::string_view query, std::size_t count);
// One item per result with a text `id`, in order: title the page's title, empty text, link the
// page's `url`, date `last_edited_time`.
std::vector<ContextItem> parseSearch(std::string_view body);

// True for the form of a Notion page id: 32 hexadecimal digits, bare or dashed 8-4-4-4-12.
bool isPageID(std::string_view id);

// GET /v1/blocks/<id>/children?page_size=50. The id comes from an answer or a link and carries
// the user's token along: one that is not of a page id's form throws
// OAuthError::badResponse("Notion gave a page id that is not one.").
HTTPRequest blocksRequest(std::string_view token, std::string_view pageID);

// The page's text, one line per block with rich text ("## " before headings, "- " before list
// items, "[x] " or "[ ] " before to-dos), joined by line feeds and cut to `limit` characters.
// Blocks without rich text give nothing; nested blocks are not read.
std::string parseBlocks(std::string_view body, std::size_t limit);

// The page id, dashed, of a text holding a link to notion.so or notion.site: the last run of 32
// lower-case hexadecimal digits in it. None for any other text.
std::optional<std::string> pageID(std::string_view url);

// The text of the first title property with text (its `plain_text` pieces joined), else
// "Untitled".
std::string title(const Json& page);

}  // namespace nelva::NotionAPI
