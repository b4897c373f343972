/*
 * Builds the Gmail requests for the profile, a search and one message, and reads their JSON
 * answers. A search answer yields ids; each id goes into a message request, which checks its form
 * first, and the answer to that becomes a ContextItem. The requests are only built here, with the
 * caller's token, and sending them is left to the caller.
 */
#include "NelvaCore/Connectors/GmailAPI.hpp"

#include <optional>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::GmailAPI {

namespace {

constexpr std::string_view messages = "https://gmail.googleapis.com/gmail/v1/users/me/messages";

// The first header whose name is the wanted one without regard to case; its value when that is
// a text (a later header of the same name is not tried).
std::optional<std::string> header(const std::vector<const Json*>& headers, std::string_view name) {
  const std::string wanted = Unicode::lowercased(name);
  for (const Json* object : headers) {
    const auto headerName = ConnectorAnswer::text(*object, "name");
    if (headerName && Unicode::lowercased(*headerName) == wanted) {
      // The first matching name ends the search, even when its value is not a text and the result
      // is therefore none.
      return ConnectorAnswer::text(*object, "value");
    }
  }
  return std::nullopt;
}

}  // namespace

HTTPRequest profileRequest(std::string_view token) {
  return ConnectorAPI::get("https://gmail.googleapis.com/gmail/v1/users/me/profile", token, {});
}

std::string parseProfile(std::string_view body) {
  return ConnectorAnswer::text(ConnectorAPI::json(body), "emailAddress").value_or("Gmail");
}

HTTPRequest searchRequest(std::string_view token, std::string_view query, std::size_t max) {
  return ConnectorAPI::get(
      ConnectorAPI::url(messages, {{"q", std::string(query)}, {"maxResults", std::to_string(max)}}),
      token, {});
}

std::vector<std::string> parseSearch(std::string_view body) {
  // The parsed answer is held in a local because the loop walks pointers to its elements.
  const Json answer = ConnectorAPI::json(body);
  std::vector<std::string> ids;
  for (const Json* message : ConnectorAnswer::objects(answer, "messages")) {
    if (auto id = ConnectorAnswer::text(*message, "id")) ids.push_back(std::move(*id));
  }
  return ids;
}

bool isMessageID(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  for (char c : id) {
    // Spelling out the ranges keeps the test to ASCII whatever the locale, so "/", "?" and "%" are
    // refused.
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

HTTPRequest messageRequest(std::string_view token, std::string_view id) {
  // The check comes before the id is joined to the path, where it is inserted as it stands.
  if (!isMessageID(id)) throw OAuthError::badResponse("Gmail gave a message id that is not one.");
  // The key metadataHeaders is repeated once per header wanted. These are the four that
  // parseMessage reads, so another header needed there must be requested here as well.
  return ConnectorAPI::get(ConnectorAPI::url(std::string(messages) + "/" + std::string(id),
                                             {{"format", "metadata"},
                                              {"metadataHeaders", "Subject"},
                                              {"metadataHeaders", "From"},
                                              {"metadataHeaders", "To"},
                                              {"metadataHeaders", "Cc"}}),
                           token, {});
}

ContextItem parseMessage(std::string_view body) {
  // This object owns the tree that payload and headers point into, so it has to live until the
  // item is built.
  const Json answer = ConnectorAPI::json(body);
  const Json* payload = ConnectorAnswer::object(answer, "payload");
  const auto headers =
      payload ? ConnectorAnswer::objects(*payload, "headers") : std::vector<const Json*>{};
  const auto from = header(headers, "From");
  std::string addresses;
  // Absent headers are skipped without leaving a stray comma: From "A", no To and Cc "B" give "A,
  // B". The order of this list sets the order of the people.
  for (const auto& value : {from, header(headers, "To"), header(headers, "Cc")}) {
    if (!value) continue;
    if (!addresses.empty()) addresses += ", ";
    addresses += *value;
  }
  const std::string id = ConnectorAnswer::text(answer, "id").value_or("");
  std::optional<Date> date;
  // Gmail sends the time as a text of milliseconds: "1712345678000" becomes 1712345678 seconds.
  // When no number can be read, the item has no date.
  if (const auto milliseconds =
          ConnectorAnswer::decimal(ConnectorAnswer::text(answer, "internalDate"))) {
    date = Date::fromUnixSeconds(*milliseconds / 1000);
  }
  return ContextItem{
      .source = ConnectorID::gmail,
      .id = id,
      .title = header(headers, "Subject").value_or("(no subject)"),
      .text = ConnectorAPI::decodingEntities(ConnectorAnswer::text(answer, "snippet").value_or("")),
      .author = from,
      .people = ContextItem::emails(addresses),
      .url = "https://mail.google.com/mail/u/0/#all/" + id,
      .date = date,
      .linked = false,
  };
}

}  // namespace nelva::GmailAPI
