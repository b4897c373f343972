#pragma once

// Helpers every web API client of the connectors shares: authorised GET requests, addresses with
// query items, ISO-8601 dates, the JSON of an answer with the error bodies of the different
// services recognised, and HTML turned into short plain text. Pure functions of their arguments,
// safe from any thread; nothing here sends anything (the connector service does, through its HTTP
// client).
//
//   auto request = ConnectorAPI::get(
//       ConnectorAPI::url("https://slack.com/api/search.messages", {{"query", "R&D +plan"}}),
//       token, {});
//   // request.url: https://slack.com/api/search.messages?query=R%26D%20%2Bplan
//   Json answer = ConnectorAPI::json(body);   // throws OAuthError::badResponse("invalid_auth")
//   auto notes = ConnectorAPI::plain(description, 2000);
//   ConnectorAPI::iso(start);                 // "2026-03-11T09:30:00Z"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::ConnectorAPI {

// Name and value pairs, in the order they are sent.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// GET of the address with a time-out of 60 seconds, "Authorization: Bearer <token>", "Accept:
// application/json", then each extra header (one named like an earlier header, without regard
// to case, replaces its value).
HTTPRequest get(std::string url, std::string_view token, const Pairs& headers);

// The base address with its query set to the items, in order, each name and value
// percent-encoded for a query (a plus sign is sent as "%2B", a space as "%20", "&" and "="
// escaped). No items: the base without a query. The base is a fixed address of the caller's,
// completed only with ids that are safe in it; one that is no URL is a programming error and
// throws std::invalid_argument.
std::string url(std::string_view base, const Pairs& query);

// Internet date-time in UTC: "2026-03-11T09:30:00Z" (whole seconds, the fraction cut off), and
// the same with milliseconds, "2026-03-11T09:30:00.250Z".
std::string iso(Date date);
std::string isoFraction(Date date);

// An ISO-8601 date-time with "Z" or a numeric offset, with or without fractional seconds; none
// for no text, a date without time, or anything else.
std::optional<Date> date(const std::optional<std::string>& text);

// The JSON object of an answer body, the HTTP status not looked at. Throws
// OAuthError::badResponse with:
//   "The answer was not JSON."      the body is not JSON, or its top level is not an object;
//   the `message` text of an `error` object, else "Error"   (Google, Microsoft);
//   the `error` text, else "Slack error"     when `ok` is false (Slack);
//   the `message` text, else "Notion error"  when `object` is "error" (Notion).
// A top-level `error` that is a text is not an error by itself.
Json json(std::string_view body);

// HTML reduced to plain text and cut to at most `limit` characters (grapheme clusters): each
// `<a ... href="target" ...>` start tag becomes " target ", line break tags and paragraph and
// division end tags become line feeds, every other tag goes, the entities &amp; &lt; &gt; &quot;
// &#39; &nbsp; are decoded in that order (so "&amp;lt;" gives "<"), and white space is trimmed at
// both ends. None for no text or when nothing is left. Runs in time linear in the text, whatever
// it holds.
std::optional<std::string> plain(const std::optional<std::string>& html, std::size_t limit);

// The first `limit` characters (grapheme clusters) of the text; all of it when it is shorter.
std::string_view firstCharacters(std::string_view text, std::size_t limit);

// The entities &amp; &lt; &gt; &quot; &#39; replaced by their characters, in that order, each
// over the whole text (so "&amp;lt;" gives "<"); no other entity is decoded.
std::string decodingEntities(std::string_view text);

// The text with every occurrence of `from` replaced by `to`, left to right.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace nelva::ConnectorAPI
