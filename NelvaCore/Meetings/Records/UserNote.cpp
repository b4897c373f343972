#include "NelvaCore/Meetings/Records/UserNote.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordHash.hpp"

namespace nelva {

std::string_view toString(UserNote::Mark mark) {
  switch (mark) {
    case UserNote::Mark::important: return "Important";
    case UserNote::Mark::decision: return "Decision";
    case UserNote::Mark::action: return "Action";
    case UserNote::Mark::question: return "Question";
    case UserNote::Mark::personal: return "Private";
  }
  return "Important";
}

std::optional<UserNote::Mark> parseUserNoteMark(std::string_view text) {
  for (UserNote::Mark mark : allUserNoteMarks) {
    if (toString(mark) == text) return mark;
  }
  return std::nullopt;
}

void to_json(Json& json, UserNote::Mark mark) { json = std::string(toString(mark)); }

void from_json(const Json& json, UserNote::Mark& mark) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseUserNoteMark(text);
  if (!parsed) throw JsonDecodingError("", "is not a note mark: \"" + text + "\"");
  mark = *parsed;
}

void to_json(Json& json, const UserNote& note) {
  Json out = Json::object();
  out["time"] = JsonFields::finiteNumber(note.time, "time");
  out["text"] = note.text;
  JsonFields::setOptional(out, "mark", note.mark);
  json = std::move(out);
}

void from_json(const Json& json, UserNote& note) {
  UserNote decoded;
  decoded.time = JsonFields::required<double>(json, "time");
  decoded.text = JsonFields::required<std::string>(json, "text");
  decoded.mark = JsonFields::optional<UserNote::Mark>(json, "mark");
  note = std::move(decoded);
}

}  // namespace nelva

std::size_t std::hash<nelva::UserNote>::operator()(const nelva::UserNote& note) const noexcept {
  nelva::RecordHash hash;
  hash.add(note.time).add(note.text).add(note.mark);
  return hash.value();
}
