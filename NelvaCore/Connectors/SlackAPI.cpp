/*
 * Builds the GET requests for Slack's token check, message search and token revocation, and reads
 * the answers of the first two. An answer body goes through ConnectorAPI::json before its fields
 * are looked up, and a lookup that finds nothing leaves a gap instead of failing the whole answer.
 * Search matches become context items one by one through match.
 */
#include "NelvaCore/Connectors/SlackAPI.hpp"

#include <optional>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva::SlackAPI {

namespace {

constexpr std::string_view api = "https://slack.com/api/";

std::optional<ContextItem> match(const Json& object) {
  auto text = ConnectorAnswer::text(object, "text");
  if (!text || text->empty()) return std::nullopt;
  const auto channel = ConnectorAnswer::text(object, "channel", "name");
  const auto ts = ConnectorAnswer::text(object, "ts");
  std::optional<Date> date;
  // Slack's ts serves as both time and identifier: "1700000000.5" gives a date half a second past
  // 1700000000. A ts that is no decimal leaves the date empty but can still become the id below.
  if (const auto seconds = ConnectorAnswer::decimal(ts)) date = Date::fromUnixSeconds(*seconds);
  auto id = ConnectorAnswer::text(object, "iid");
  if (!id) id = ts;
  auto author = ConnectorAnswer::text(object, "username");
  if (!author) author = ConnectorAnswer::text(object, "user");
  return ContextItem{
      .source = ConnectorID::slack,
      .id = id ? std::move(*id) : makeUUID(),
      .title = channel ? "#" + *channel : "Slack",
      .text = std::move(*text),
      .author = std::move(author),
      .url = ConnectorAnswer::text(object, "permalink"),
      .date = date,
      .linked = false,
  };
}

}  // namespace

HTTPRequest authTestRequest(std::string_view token) {
  return ConnectorAPI::get(std::string(api) + "auth.test", token, {});
}

std::string parseAuthTest(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  std::string label;
  // Stays true until a part is written, so the separator stands only between two parts: a team
  // "Acme" without a user gives "Acme", not a label that begins with the dot.
  bool first = true;
  for (const char* key : {"user", "team"}) {
    const auto part = ConnectorAnswer::text(answer, key);
    if (!part) continue;
    if (!first) label += " \u00B7 ";
    label += *part;
    first = false;
  }
  return label;
}

// Sorting by timestamp makes Slack order the matches by time instead of by its relevance score,
// which decides which messages fall within count.
HTTPRequest searchRequest(std::string_view token, std::string_view query, std::size_t count) {
  return ConnectorAPI::get(
      ConnectorAPI::url(
          std::string(api) + "search.messages",
          {{"query", std::string(query)}, {"count", std::to_string(count)}, {"sort", "timestamp"}}),
      token, {});
}

std::vector<ContextItem> parseSearch(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  std::vector<ContextItem> items;
  const Json* messages = ConnectorAnswer::object(answer, "messages");
  // An answer without a messages object counts as no matches, not as an error.
  if (!messages) return items;
  for (const Json* object : ConnectorAnswer::objects(*messages, "matches")) {
    if (auto item = match(*object)) items.push_back(std::move(*item));
  }
  return items;
}

HTTPRequest revokeRequest(std::string_view token) {
  return ConnectorAPI::get(std::string(api) + "auth.revoke", token, {});
}

}  // namespace nelva::SlackAPI
