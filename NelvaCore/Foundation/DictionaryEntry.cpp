#include "NelvaCore/Foundation/DictionaryEntry.hpp"

#include <utility>

namespace nelva {

bool includes(EntryLanguage entryLanguage, SpokenLanguage spoken) {
  switch (entryLanguage) {
    case EntryLanguage::both: return true;
    case EntryLanguage::english: return spoken == SpokenLanguage::english;
    case EntryLanguage::bangla: return spoken == SpokenLanguage::bangla;
  }
  return false;
}

void to_json(Json& json, const DictionaryEntry& entry) {
  // An id that is not a UUID would make the whole file unreadable on the next load, so it is
  // refused here, before anything is written. The value is built aside: nlohmann-json does not
  // release a value under construction when its to_json throws.
  Json out = Json::object();
  JsonFields::set<JsonForms::UUIDText>(out, "id", entry.id);
  out["written"] = entry.written;
  out["soundsLike"] = entry.soundsLike;
  out["language"] = entry.language;
  out["source"] = entry.source;
  out["enabled"] = entry.enabled;
  json = std::move(out);
}

void from_json(const Json& json, DictionaryEntry& entry) {
  DictionaryEntry decoded;
  decoded.id = JsonFields::required<JsonForms::UUIDText>(json, "id");
  decoded.written = JsonFields::required<std::string>(json, "written");
  decoded.soundsLike = JsonFields::required<std::vector<std::string>>(json, "soundsLike");
  decoded.language = JsonFields::required<EntryLanguage>(json, "language");
  decoded.source = JsonFields::required<EntrySource>(json, "source");
  decoded.enabled = JsonFields::required<bool>(json, "enabled");
  entry = std::move(decoded);
}

}  // namespace nelva

std::size_t std::hash<nelva::DictionaryEntry>::operator()(
    const nelva::DictionaryEntry& entry) const noexcept {
  std::hash<std::string> hash;
  std::size_t seed = hash(entry.id);
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(hash(entry.written));
  mix(entry.soundsLike.size());
  for (const auto& form : entry.soundsLike) mix(hash(form));
  mix(static_cast<std::size_t>(entry.language));
  mix(static_cast<std::size_t>(entry.source));
  mix(entry.enabled ? 1 : 0);
  return seed;
}
