#include "NelvaCore/Calls/CalendarEvent.hpp"

#include <unicode/uchar.h>

#include <string_view>
#include <utility>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// Splits at every character (grapheme) that is one of the given single-byte separators and drops
// the empty pieces. Comparing whole characters keeps "@" followed by a combining mark intact.
std::vector<std::string_view> splitAtCharacters(std::string_view text,
                                                std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  std::size_t offset = 0;
  for (std::string_view character : Unicode::graphemes(text)) {
    const bool separator =
        character.size() == 1 && separators.find(character.front()) != std::string_view::npos;
    if (separator) {
      if (offset > pieceStart) pieces.push_back(text.substr(pieceStart, offset - pieceStart));
      pieceStart = offset + character.size();
    }
    offset += character.size();
  }
  if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

bool holdsCharacter(std::string_view text, std::string_view wanted) {
  for (std::string_view character : Unicode::graphemes(text)) {
    if (character == wanted) return true;
  }
  return false;
}

// A character is numeric when Unicode gives its first scalar a numeric value: the digits of every
// script, but also fractions, Roman numerals and CJK number ideographs. The text facade has no
// numeric-value property, so ICU is asked directly.
bool isNumericCharacter(std::string_view character) {
  const auto first = Unicode::firstScalar(character);
  return first && u_getNumericValue(static_cast<UChar32>(*first)) != U_NO_NUMERIC_VALUE;
}

bool holdsNonNumericCharacter(std::string_view text) {
  for (std::string_view character : Unicode::graphemes(text)) {
    if (!isNumericCharacter(character)) return true;
  }
  return false;
}

std::string capitalised(std::string_view piece) {
  const std::string_view first = Unicode::firstGrapheme(piece);
  return Unicode::uppercased(first) + Unicode::lowercased(piece.substr(first.size()));
}

}  // namespace

std::string CalendarAttendee::initial() const {
  const std::string_view trimmed = Unicode::trimSpacesAndTabs(name);
  if (trimmed.empty()) return "?";
  return Unicode::uppercased(Unicode::firstGrapheme(trimmed));
}

std::string CalendarAttendee::displayName(const std::optional<std::string>& name,
                                          const std::optional<std::string>& email) {
  if (name) {
    const std::string_view trimmed = Unicode::trimSpacesAndTabs(*name);
    if (!trimmed.empty() && !holdsCharacter(trimmed, "@")) return std::string(trimmed);
  }
  const std::string source = email ? *email : name ? *name : std::string();

  const auto atPieces = splitAtCharacters(source, "@");
  const std::string_view local = atPieces.empty() ? std::string_view(source) : atPieces.front();

  std::string result;
  for (std::string_view piece : splitAtCharacters(local, "._-+")) {
    if (!holdsNonNumericCharacter(piece)) continue;
    if (!result.empty()) result += ' ';
    result += capitalised(piece);
  }
  return result.empty() ? source : result;
}

std::vector<CalendarAttendee> CalendarEventInfo::others() const {
  std::vector<CalendarAttendee> result;
  for (const auto& attendee : attendees) {
    if (!attendee.isMe) result.push_back(attendee);
  }
  return result;
}

// Built in a local value and moved out at the end, so that a date refused half way leaks nothing
// when nlohmann constructs a value from this encoder.
void to_json(Json& json, const CalendarAttendee& attendee) {
  Json out = Json::object();
  out["name"] = attendee.name;
  JsonFields::setOptional(out, "email", attendee.email);
  out["isMe"] = attendee.isMe;
  json = std::move(out);
}

void from_json(const Json& json, CalendarAttendee& attendee) {
  CalendarAttendee decoded;
  decoded.name = JsonFields::required<std::string>(json, "name");
  decoded.email = JsonFields::optional<std::string>(json, "email");
  decoded.isMe = JsonFields::required<bool>(json, "isMe");
  attendee = std::move(decoded);
}

void to_json(Json& json, const CalendarEventInfo& event) {
  Json out = Json::object();
  out["id"] = event.id;
  out["title"] = event.title;
  // A date whose text would not read back would leave a file that no longer loads: the form
  // refuses it when written.
  JsonFields::set<JsonForms::ISODate>(out, "start", event.start);
  JsonFields::set<JsonForms::ISODate>(out, "end", event.end);
  out["attendees"] = event.attendees;
  JsonFields::setOptional(out, "link", event.link);
  JsonFields::setOptional(out, "notes", event.notes);
  JsonFields::setOptional(out, "source", event.source);
  json = std::move(out);
}

void from_json(const Json& json, CalendarEventInfo& event) {
  CalendarEventInfo decoded;
  decoded.id = JsonFields::required<std::string>(json, "id");
  decoded.title = JsonFields::required<std::string>(json, "title");
  decoded.start = JsonFields::required<JsonForms::ISODate>(json, "start");
  decoded.end = JsonFields::required<JsonForms::ISODate>(json, "end");
  decoded.attendees = JsonFields::required<std::vector<CalendarAttendee>>(json, "attendees");
  decoded.link = JsonFields::optional<MeetingLink>(json, "link");
  decoded.notes = JsonFields::optional<std::string>(json, "notes");
  decoded.source = JsonFields::optional<ConnectorID>(json, "source");
  event = std::move(decoded);
}

}  // namespace nelva

namespace {
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t std::hash<nelva::CalendarAttendee>::operator()(
    const nelva::CalendarAttendee& attendee) const noexcept {
  std::size_t seed = std::hash<std::string>{}(attendee.name);
  combine(seed, attendee.email ? std::hash<std::string>{}(*attendee.email) + 1 : 0);
  combine(seed, attendee.isMe ? 1 : 0);
  return seed;
}

std::size_t std::hash<nelva::CalendarEventInfo>::operator()(
    const nelva::CalendarEventInfo& event) const noexcept {
  std::size_t seed = std::hash<std::string>{}(event.id);
  combine(seed, std::hash<std::string>{}(event.title));
  combine(seed, std::hash<double>{}(event.start.secondsSinceReferenceDate));
  combine(seed, std::hash<double>{}(event.end.secondsSinceReferenceDate));
  combine(seed, event.attendees.size());
  for (const auto& attendee : event.attendees) {
    combine(seed, std::hash<nelva::CalendarAttendee>{}(attendee));
  }
  combine(seed, event.link ? std::hash<nelva::MeetingLink>{}(*event.link) + 1 : 0);
  combine(seed, event.notes ? std::hash<std::string>{}(*event.notes) + 1 : 0);
  combine(seed, event.source ? static_cast<std::size_t>(*event.source) + 1 : 0);
  return seed;
}
