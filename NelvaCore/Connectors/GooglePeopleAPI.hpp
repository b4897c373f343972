#pragma once

// Requests and answers of the Google People API v1: one page of the directory, the contacts or
// the other contacts, and one batch look-up of people by id. Pure functions, safe from any
// thread; the connector service sends the requests with the Google Calendar connector's token.
//
//   auto request = GooglePeopleAPI::listRequest(PeopleSource::contacts, token, std::nullopt);
//   auto page = GooglePeopleAPI::parseList(answer.body);   // page.people, page.next
//   auto named = GooglePeopleAPI::parseBatchGet(body);
//
// Every request is a bearer GET (ConnectorAPI::get) to a fixed path; page tokens and ids travel
// only as query values, percent-encoded. The parsers throw what ConnectorAPI::json throws (an
// answer that is not a JSON object, or an API error object); wrong shapes inside an answer read
// as empty or absent, and people without a usable name are left out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Connectors/PeopleIndex.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::GooglePeopleAPI {

inline constexpr std::string_view base = "https://people.googleapis.com/v1/";
// A batch request names at most this many people; later ids of one call are not asked for.
inline constexpr std::size_t batchLimit = 200;

// One page of 1000 people of the list, with "pageToken" last when a token is given.
HTTPRequest listRequest(PeopleSource source, std::string_view token,
                        const std::optional<std::string>& pageToken);
// GET people:batchGet with one "resourceNames" = "people/<id>" per id of the first 200, in
// order and repeats kept, then "personFields" = "names,emailAddresses".
HTTPRequest batchGetRequest(std::string_view token, const std::vector<std::string>& ids);

struct ListPage {
  std::vector<PersonName> people;
  std::optional<std::string> next;
};

// The people of the first of "people", "connections", "otherContacts" that is present.
ListPage parseList(std::string_view body);
// The person of each element of "responses" that has one.
std::vector<PersonName> parseBatchGet(std::string_view body);

// One person object: the primary name entry (else the first), its display name trimmed of
// spaces and tabs, else its given and family names joined by a space; the addresses in order;
// the "resourceName" without "people/". None when the name is empty or holds "@".
std::optional<PersonName> person(const Json& object);

}  // namespace nelva::GooglePeopleAPI
