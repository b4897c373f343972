#pragma once

// Requests and answers of the Gmail API v1: the account's address, a search for messages and the
// headers of one message, which becomes a background item for a meeting's notes. Pure
// functions; the connector service sends the requests.
//
//   auto ids = GmailAPI::parseSearch(searchBody);
//   auto request = GmailAPI::messageRequest(token, ids[0]);
//   ContextItem item = GmailAPI::parseMessage(messageBody);
//
// Every parser throws OAuthError::badResponse for a body that is not a JSON object or that is
// an error body (ConnectorAPI::json); otherwise a missing or ill-typed field skips the item or
// leaves the field empty.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"

namespace nelva::GmailAPI {

// GET /gmail/v1/users/me/profile
HTTPRequest profileRequest(std::string_view token);
// The account text: `emailAddress`, else "Gmail".
std::string parseProfile(std::string_view body);

// GET /gmail/v1/users/me/messages?q=<query>&maxResults=<max>
HTTPRequest searchRequest(std::string_view token, std::string_view query, std::size_t max);
// The ids of the messages found, in order.
std::vector<std::string> parseSearch(std::string_view body);

// True for the form of a Gmail message id: 1 to 256 ASCII letters, digits, "-" or "_". Nothing
// of such an id can change the path or query of a request.
bool isMessageID(std::string_view id);

// GET /gmail/v1/users/me/messages/<id>?format=metadata&metadataHeaders=Subject
// &metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc. The id comes from an earlier
// answer and carries the user's token along: one that is not of a message id's form throws
// OAuthError::badResponse("Gmail gave a message id that is not one.").
HTTPRequest messageRequest(std::string_view token, std::string_view id);

// The message as a background item: title its Subject (else "(no subject)"), text the snippet
// with its entities decoded, author the From header as written, people the addresses in From,
// To and Cc (in that order, lower-cased, repeats kept), the link to it in Gmail's web app, and
// the date of `internalDate` (milliseconds since 1970). Headers are found by name without regard
// to case.
ContextItem parseMessage(std::string_view body);

}  // namespace nelva::GmailAPI
