#pragma once

// Requests and answers of the Slack Web API with a user token: who the token belongs to, a
// search of the messages the user can see, and revoking the token. Pure functions; the
// connector service sends the requests.
//
//   auto label = SlackAPI::parseAuthTest(body);                   // "rafi · Acme"
//   auto items = SlackAPI::parseSearch(searchBody);               // background items
//
// Every parser throws OAuthError::badResponse for a body that is not a JSON object or that is
// an error body (`ok` false: the `error` text); otherwise a missing or ill-typed field skips the
// item or leaves the field empty.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"

namespace nelva::SlackAPI {

// GET /api/auth.test
HTTPRequest authTestRequest(std::string_view token);
// The account text: the `user` and `team` texts that are present, joined by " · "; empty when
// neither is.
std::string parseAuthTest(std::string_view body);

// GET /api/search.messages?query=<query>&count=<count>&sort=timestamp
HTTPRequest searchRequest(std::string_view token, std::string_view query, std::size_t count);
// One item per match of `messages.matches` with a non-empty `text`, in order: title "#" and the
// channel's name (else "Slack"), id `iid` (else `ts`, else a new random UUID), author `username`
// (else `user`), link `permalink`, date `ts` (seconds since 1970, fraction kept).
std::vector<ContextItem> parseSearch(std::string_view body);

// GET /api/auth.revoke: the token revoked is the bearer token itself.
HTTPRequest revokeRequest(std::string_view token);

}  // namespace nelva::SlackAPI
