/*
 * Builds Notion requests and turns the answers into account text, context items and plain page
 * text. Reading a page takes two steps: parseSearch gives ids and titles, then blocksRequest and
 * parseBlocks ask for and flatten the blocks of one id; pageID supplies such an id from a link
 * instead. The answers are read through ConnectorAnswer, whose absent values become skipped items
 * or fallback text.
 */
#include "NelvaCore/Connectors/NotionAPI.hpp"

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"

namespace nelva::NotionAPI {

namespace {

constexpr std::string_view api = "https://api.notion.com/v1/";

ConnectorAPI::Pairs versionHeader() { return {{"Notion-Version", std::string(version)}}; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isAnyHexDigit(char c) { return isHexDigit(c) || (c >= 'A' && c <= 'F'); }

// The `plain_text` of each object of a rich-text list, joined with nothing between.
std::string plainText(const Json& object, std::string_view key) {
  std::string text;
  for (const Json* piece : ConnectorAnswer::objects(object, key)) {
    text += ConnectorAnswer::text(*piece, "plain_text").value_or("");
  }
  return text;
}

std::string_view prefix(std::string_view type, const Json& content) {
  if (type == "heading_1" || type == "heading_2" || type == "heading_3") return "## ";
  if (type == "bulleted_list_item" || type == "numbered_list_item") return "- ";
  if (type == "to_do") return ConnectorAnswer::flag(content, "checked") == true ? "[x] " : "[ ] ";
  return "";
}

// Needs exactly 32 digits: the groups take 8 + 4 + 4 + 4 + 12 of them, and a text shorter than 20
// would make substr throw.
std::string dashed(std::string_view hex) {
  return std::string(hex.substr(0, 8)) + "-" + std::string(hex.substr(8, 4)) + "-" +
         std::string(hex.substr(12, 4)) + "-" + std::string(hex.substr(16, 4)) + "-" +
         std::string(hex.substr(20, 12));
}

}  // namespace

HTTPRequest meRequest(std::string_view token) {
  return ConnectorAPI::get(std::string(api) + "users/me", token, versionHeader());
}

std::string parseMe(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  if (auto workspace = ConnectorAnswer::text(answer, "bot", "workspace_name")) return *workspace;
  return ConnectorAnswer::text(answer, "name").value_or("Notion");
}

HTTPRequest searchRequest(std::string_view token, std::string_view query, std::size_t count) {
  ConnectorAPI::Pairs headers = versionHeader();
  headers.emplace_back("Content-Type", "application/json");
  // get supplies the address, token and headers; the method and body are then replaced to make it
  // a POST.
  HTTPRequest request = ConnectorAPI::get(std::string(api) + "search", token, headers);
  request.method = "POST";
  // nlohmann's objects keep their keys sorted, which is the order the body is written in.
  const Json body = {
      {"filter", {{"property", "object"}, {"value", "page"}}},
      {"page_size", count},
      {"query", std::string(query)},
      {"sort", {{"direction", "descending"}, {"timestamp", "last_edited_time"}}},
  };
  request.body = JsonFields::compact(body);
  return request;
}

std::vector<ContextItem> parseSearch(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  std::vector<ContextItem> items;
  for (const Json* page : ConnectorAnswer::objects(answer, "results")) {
    auto id = ConnectorAnswer::text(*page, "id");
    if (!id) continue;
    // The text stays empty because a search answer holds page properties, not page content.
    items.push_back(ContextItem{
        .source = ConnectorID::notion,
        .id = std::move(*id),
        .title = title(*page),
        .text = "",
        .url = ConnectorAnswer::text(*page, "url"),
        .date = ConnectorAPI::date(ConnectorAnswer::text(*page, "last_edited_time")),
        .linked = false,
    });
  }
  return items;
}

bool isPageID(std::string_view id) {
  auto hexRun = [&id](std::size_t from, std::size_t length) {
    for (std::size_t i = from; i < from + length; ++i) {
      if (!isAnyHexDigit(id[i])) return false;
    }
    return true;
  };
  // The length is settled before hexRun, which indexes without a bounds check. In the dashed form
  // the hyphens sit at 8, 13, 18 and 23, and 32 digits plus 4 hyphens make 36.
  if (id.size() == 32) return hexRun(0, 32);
  if (id.size() != 36) return false;
  return hexRun(0, 8) && id[8] == '-' && hexRun(9, 4) && id[13] == '-' && hexRun(14, 4) &&
         id[18] == '-' && hexRun(19, 4) && id[23] == '-' && hexRun(24, 12);
}

HTTPRequest blocksRequest(std::string_view token, std::string_view pageID) {
  // The accepted form holds just hex digits and hyphens, so the id can go into the path unescaped.
  if (!isPageID(pageID)) throw OAuthError::badResponse("Notion gave a page id that is not one.");
  return ConnectorAPI::get(
      ConnectorAPI::url(std::string(api) + "blocks/" + std::string(pageID) + "/children",
                        {{"page_size", "50"}}),
      token, versionHeader());
}

std::string parseBlocks(std::string_view body, std::size_t limit) {
  const Json answer = ConnectorAPI::json(body);
  std::string text;
  for (const Json* block : ConnectorAnswer::objects(answer, "results")) {
    const auto type = ConnectorAnswer::text(*block, "type");
    // Notion stores a block's content under the name of its type: {"type": "to_do", "to_do":
    // {"rich_text": [...]}}.
    const Json* content = type ? ConnectorAnswer::object(*block, *type) : nullptr;
    if (!content) continue;
    const Json* richText = ConnectorAnswer::member(*content, "rich_text");
    if (!richText || !richText->is_array()) continue;
    const std::string line = plainText(*content, "rich_text");
    // Checked before the prefix is added, so an empty list item leaves no lone "- " line.
    if (line.empty()) continue;
    if (!text.empty()) text += '\n';
    text += prefix(*type, *content);
    text += line;
  }
  // The cut comes last, so prefixes and line feeds count towards the limit and the last line may
  // end midway.
  return std::string(ConnectorAPI::firstCharacters(text, limit));
}

std::optional<std::string> pageID(std::string_view url) {
  if (url.find("notion.so") == std::string_view::npos &&
      url.find("notion.site") == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t run = 0;
  for (std::size_t end = url.size(); end > 0; --end) {
    // Another character starts the count again. For 40 digits in a row it reaches 32 at the ninth
    // of them, and substr takes the ninth to the fortieth.
    run = isHexDigit(url[end - 1]) ? run + 1 : 0;
    // Counting from the end, the first 32 digits in a row are the last 32 of the last run.
    if (run == 32) return dashed(url.substr(end - 1, 32));
  }
  return std::nullopt;
}

std::string title(const Json& page) {
  const Json* properties = ConnectorAnswer::object(page, "properties");
  if (!properties) return "Untitled";
  for (const auto& [name, property] : properties->items()) {
    // The title property is found by its type, since its name differs from one database to
    // another.
    if (ConnectorAnswer::text(property, "type") != "title") continue;
    std::string text = plainText(property, "title");
    if (!text.empty()) return text;
  }
  return "Untitled";
}

}  // namespace nelva::NotionAPI
