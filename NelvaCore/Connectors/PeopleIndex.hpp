#pragma once

// The names people have in the user's Google account, from three Google lists: the
// organisation's directory, the user's contacts and the user's other contacts. The index answers
// e-mail addresses and Google account references ("users/…" of a Meet participant, "people/…" of
// the People API) with names, and fills in calendar attendees that came with only an address.
// Plain values and pure functions, safe from any thread; the connector service fetches the lists
// (GooglePeopleAPI) and keeps the index as people.json in the googleCalendar cache folder.
//
//   auto index = PeopleIndex::build({{PeopleSource::directory, directoryPeople},
//                                    {PeopleSource::contacts, contacts}}, Date::now());
//   index.nameOfEmail("Nadia@Acme.com");              // "Nadia Islam"
//   auto events = index.resolve(calendarEvents);
//   if (stored.isStale(now)) ...                                   // more than a day old
//
// JSON (people.json): {"byEmail": {...}, "byID": {...}, "built": "2026-03-11T09:30:00Z",
// "sources": ["directory", ...]}; all four keys required.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

// The Google lists, in the index's order of priority.
enum class PeopleSource { directory, contacts, otherContacts };

template <>
struct EnumTextTable<PeopleSource> {
  static constexpr std::string_view name = "people source";
  static constexpr std::array<EnumTextEntry<PeopleSource>, 3> entries{
      {{PeopleSource::directory, "directory"},
       {PeopleSource::contacts, "contacts"},
       {PeopleSource::otherContacts, "otherContacts"}}};
};

// One person of a Google list. JSON keys "name", "emails", "id" ("id" left out when absent);
// decoding keeps the stored values as they are.
struct PersonName {
  std::string name;                 // never empty and never holding "@" when parsed
  std::vector<std::string> emails;  // lower-cased by make()
  std::optional<std::string> id;    // the person id without "people/"

  // The person with every address lower-cased.
  static PersonName make(std::string name, std::vector<std::string> emails,
                         std::optional<std::string> id);

  bool operator==(const PersonName&) const = default;
};

struct PeopleIndex {
  static constexpr double freshFor = 86400;  // seconds

  std::map<std::string, std::string> byEmail;  // lower-cased address to name
  std::map<std::string, std::string> byID;     // person id without prefix to name
  Date built;
  std::vector<PeopleSource> sources;  // the lists it was built from, in priority order

  PeopleIndex() = default;
  explicit PeopleIndex(Date built) : built(built) {}

  // Walks the given lists in the order directory, contacts, otherContacts (a source that is
  // given counts even with no people) and each list in order; the first name written for an
  // address or an id wins.
  static PeopleIndex build(const std::map<PeopleSource, std::vector<PersonName>>& lists, Date now);

  // More than freshFor seconds have passed since built.
  bool isStale(Date now) const;
  // The name of the address, found without regard to its case.
  std::optional<std::string> nameOfEmail(const std::optional<std::string>& email) const;
  // The name of an account reference: every "users/" and then every "people/" removed first.
  std::optional<std::string> nameOfUser(const std::optional<std::string>& user) const;

  // The attendee with the indexed name of its address, when its own name is empty, holds "@" or
  // is only the name its address alone would give; address and isMe are kept.
  CalendarAttendee resolve(const CalendarAttendee& attendee) const;
  // The events in order, each with its attendees resolved; nothing else changes.
  std::vector<CalendarEventInfo> resolve(const std::vector<CalendarEventInfo>& events) const;

  bool operator==(const PeopleIndex&) const = default;
};

void to_json(Json& json, const PersonName& person);
void from_json(const Json& json, PersonName& person);
void to_json(Json& json, const PeopleIndex& index);
void from_json(const Json& json, PeopleIndex& index);

}  // namespace nelva
