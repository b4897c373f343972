#include "NelvaCore/Meetings/Records/UserNote.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordHash.hpp"

namespace nelva {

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
