/*
 * Builds the requests for pages of people and for look-ups by id, and reduces the answers to
 * PersonName values. Both parsers gather person objects and pass them through `people` to
 * `person`, which decides whether someone has a usable name. The ids it yields have the form
 * batchGetRequest expects, and a page's `next` goes back into listRequest with the same source.
 */
#include "NelvaCore/Connectors/GooglePeopleAPI.hpp"

#include <utility>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Connectors/GoogleAnswer.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::GooglePeopleAPI {

namespace {

constexpr std::string_view fields = "names,emailAddresses";

std::vector<PersonName> people(const std::vector<const Json*>& objects) {
  std::vector<PersonName> out;
  for (const Json* object : objects) {
    if (auto found = person(*object)) out.push_back(std::move(*found));
  }
  return out;
}

}  // namespace

HTTPRequest listRequest(PeopleSource source, std::string_view token,
                        const std::optional<std::string>& pageToken) {
  std::string path;
  ConnectorAPI::Pairs query;
  // The mask is called personFields for contacts and readMask for the other two. A new
  // PeopleSource needs its own case, or path and query stay empty.
  switch (source) {
    case PeopleSource::directory:
      path = "people:listDirectoryPeople";
      query = {{"readMask", std::string(fields)},
               {"sources", "DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE"},
               {"pageSize", "1000"}};
      break;
    case PeopleSource::contacts:
      path = "people/me/connections";
      query = {{"personFields", std::string(fields)}, {"pageSize", "1000"}};
      break;
    case PeopleSource::otherContacts:
      path = "otherContacts";
      query = {{"readMask", std::string(fields)}, {"pageSize", "1000"}};
      break;
  }
  // The other parameters stay as on the first page, which People expects of a request with a page
  // token.
  if (pageToken) query.emplace_back("pageToken", *pageToken);
  return ConnectorAPI::get(ConnectorAPI::url(std::string(base) + path, query), token, {});
}

HTTPRequest batchGetRequest(std::string_view token, const std::vector<std::string>& ids) {
  ConnectorAPI::Pairs query;
  // Of 250 ids the last 50 are left out without an error, so a caller with more than batchLimit
  // must split them.
  for (std::size_t i = 0; i < ids.size() && i < batchLimit; ++i) {
    query.emplace_back("resourceNames", "people/" + ids[i]);
  }
  query.emplace_back("personFields", std::string(fields));
  return ConnectorAPI::get(ConnectorAPI::url(std::string(base) + "people:batchGet", query), token,
                           {});
}

ListPage parseList(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  ListPage page;
  for (std::string_view key : {"people", "connections", "otherContacts"}) {
    // Presence alone decides: a key whose value is not a proper list still ends the search and
    // gives an empty page.
    if (ConnectorAnswer::member(answer, key)) {
      page.people = people(GoogleAnswer::objectArray(answer, key));
      break;
    }
  }
  page.next = ConnectorAnswer::text(answer, "nextPageToken");
  return page;
}

std::vector<PersonName> parseBatchGet(std::string_view body) {
  const Json answer = ConnectorAPI::json(body);
  // These pointers lead into `answer`, which must outlive the call to people below.
  std::vector<const Json*> found;
  for (const Json* response : GoogleAnswer::objectArray(answer, "responses")) {
    if (const Json* object = ConnectorAnswer::object(*response, "person")) found.push_back(object);
  }
  return people(found);
}

std::optional<PersonName> person(const Json& object) {
  const auto names = GoogleAnswer::objectArray(object, "names");
  // The first entry is the fallback, replaced by the first one marked primary: A, B (primary)
  // gives B.
  const Json* entry = names.empty() ? nullptr : names.front();
  for (const Json* candidate : names) {
    const Json* metadata = ConnectorAnswer::object(*candidate, "metadata");
    if (metadata && ConnectorAnswer::flag(*metadata, "primary") == true) {
      entry = candidate;
      break;
    }
  }
  std::string name;
  if (entry) {
    if (const auto shown = ConnectorAnswer::text(*entry, "displayName")) {
      name = std::string(Unicode::trimSpacesAndTabs(*shown));
    }
    // A display name of blanks only is empty after trimming and also falls through to the given
    // and family names.
    if (name.empty()) {
      const auto given = ConnectorAnswer::text(*entry, "givenName");
      const auto family = ConnectorAnswer::text(*entry, "familyName");
      if (given && family) {
        name = *given + " " + *family;
      } else {
        name = given.value_or(family.value_or(""));
      }
    }
  }
  if (name.empty() || name.find('@') != std::string::npos) return std::nullopt;
  std::vector<std::string> emails;
  for (const Json* address : GoogleAnswer::objectArray(object, "emailAddresses")) {
    if (auto value = ConnectorAnswer::text(*address, "value")) emails.push_back(std::move(*value));
  }
  std::optional<std::string> id;
  if (const auto resource = ConnectorAnswer::text(object, "resourceName")) {
    // "people/c12" becomes "c12", and batchGetRequest puts the prefix back.
    id = ConnectorAPI::replacingAll(*resource, "people/", "");
  }
  return PersonName::make(std::move(name), std::move(emails), std::move(id));
}

}  // namespace nelva::GooglePeopleAPI
