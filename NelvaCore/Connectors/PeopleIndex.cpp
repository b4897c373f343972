/*
 * Gathers names from several people lists into lookups by address and by id, and uses them to give
 * calendar attendees better names. build fills the two maps, after which the lookups and both
 * resolve overloads read them without changing the index. Addresses match because PersonName::make
 * and nameOfEmail both lower-case them. The index and its people can be stored as JSON, and
 * isStale tells from the build time whether the index has aged too far.
 */
#include "NelvaCore/Connectors/PeopleIndex.hpp"

#include <utility>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

PersonName PersonName::make(std::string name, std::vector<std::string> emails,
                            std::optional<std::string> id) {
  for (std::string& email : emails) email = Unicode::lowercased(email);
  return {std::move(name), std::move(emails), std::move(id)};
}

PeopleIndex PeopleIndex::build(const std::map<PeopleSource, std::vector<PersonName>>& lists,
                               Date now) {
  PeopleIndex index(now);
  for (PeopleSource source : allValues<PeopleSource>()) {
    const auto list = lists.find(source);
    if (list == lists.end()) continue;
    // Recorded even when its list is empty, unlike a source that is absent from the map.
    index.sources.push_back(source);
    for (const PersonName& person : list->second) {
      // emplace keeps an entry that is already there: if two sources name one address differently,
      // the source earlier in allValues wins. The key is stored as written, so it has to be
      // lower-case already.
      for (const std::string& email : person.emails) index.byEmail.emplace(email, person.name);
      if (person.id) index.byID.emplace(*person.id, person.name);
    }
  }
  return index;
}

// An age of exactly freshFor is still fresh.
bool PeopleIndex::isStale(Date now) const { return now - built > freshFor; }

std::optional<std::string> PeopleIndex::nameOfEmail(const std::optional<std::string>& email) const {
  if (!email) return std::nullopt;
  const auto found = byEmail.find(Unicode::lowercased(*email));
  if (found == byEmail.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> PeopleIndex::nameOfUser(const std::optional<std::string>& user) const {
  if (!user) return std::nullopt;
  // "users/123" and "people/123" both become "123", the form in which byID must hold the id.
  const std::string id =
      ConnectorAPI::replacingAll(ConnectorAPI::replacingAll(*user, "users/", ""), "people/", "");
  const auto found = byID.find(id);
  if (found == byID.end()) return std::nullopt;
  return found->second;
}

CalendarAttendee PeopleIndex::resolve(const CalendarAttendee& attendee) const {
  const auto indexed = nameOfEmail(attendee.email);
  if (!indexed) return attendee;
  // A name the calendar made from the address alone is no name of the person's own.
  const std::string fromAddress = CalendarAttendee::displayName(std::nullopt, attendee.email);
  CalendarAttendee out = attendee;
  // The indexed name replaces an empty name, one holding "@" or one equal to what displayName
  // makes from the address; other names from the calendar stay. The equality test works as long as
  // the calendar parsers use that same function.
  if (attendee.name == fromAddress || attendee.name.empty() ||
      attendee.name.find('@') != std::string::npos) {
    out.name = *indexed;
  }
  return out;
}

std::vector<CalendarEventInfo> PeopleIndex::resolve(
    const std::vector<CalendarEventInfo>& events) const {
  std::vector<CalendarEventInfo> out = events;
  for (CalendarEventInfo& event : out) {
    for (CalendarAttendee& attendee : event.attendees) attendee = resolve(attendee);
  }
  return out;
}

void to_json(Json& json, const PersonName& person) {
  json = Json::object();
  JsonFields::set<std::string>(json, "name", person.name);
  JsonFields::set<std::vector<std::string>>(json, "emails", person.emails);
  JsonFields::setOptional(json, "id", person.id);
}

void from_json(const Json& json, PersonName& person) {
  JsonFields::requireObject(json);
  person = PersonName{
      .name = JsonFields::required<std::string>(json, "name"),
      .emails = JsonFields::required<std::vector<std::string>>(json, "emails"),
      .id = JsonFields::optional<std::string>(json, "id"),
  };
}

void to_json(Json& json, const PeopleIndex& index) {
  json = Json::object();
  JsonFields::set<std::map<std::string, std::string>>(json, "byEmail", index.byEmail);
  JsonFields::set<std::map<std::string, std::string>>(json, "byID", index.byID);
  JsonFields::set<JsonForms::ISODate>(json, "built", index.built);
  JsonFields::set<std::vector<PeopleSource>>(json, "sources", index.sources);
}

void from_json(const Json& json, PeopleIndex& index) {
  JsonFields::requireObject(json);
  // Filled as a local and moved at the end, so a missing or ill-typed key throws before the
  // caller's index is touched.
  PeopleIndex read(JsonFields::required<JsonForms::ISODate>(json, "built"));
  read.byEmail = JsonFields::required<std::map<std::string, std::string>>(json, "byEmail");
  read.byID = JsonFields::required<std::map<std::string, std::string>>(json, "byID");
  read.sources = JsonFields::required<std::vector<PeopleSource>>(json, "sources");
  index = std::move(read);
}

}  // namespace nelva
