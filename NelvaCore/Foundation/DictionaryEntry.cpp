#include "NelvaCore/Foundation/DictionaryEntry.hpp"

#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

std::string_view toString(EntryLanguage language) {
  switch (language) {
    case EntryLanguage::both: return "both";
    case EntryLanguage::english: return "english";
    case EntryLanguage::bangla: return "bangla";
  }
  return "both";
}

std::optional<EntryLanguage> parseEntryLanguage(std::string_view text) {
  for (EntryLanguage language : allEntryLanguages) {
    if (toString(language) == text) return language;
  }
  return std::nullopt;
}

bool includes(EntryLanguage entryLanguage, SpokenLanguage spoken) {
  switch (entryLanguage) {
    case EntryLanguage::both: return true;
    case EntryLanguage::english: return spoken == SpokenLanguage::english;
    case EntryLanguage::bangla: return spoken == SpokenLanguage::bangla;
  }
  return false;
}

void to_json(Json& json, EntryLanguage language) { json = std::string(toString(language)); }

void from_json(const Json& json, EntryLanguage& language) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseEntryLanguage(text);
  if (!parsed) throw JsonDecodingError("", "is not an entry language: \"" + text + "\"");
  language = *parsed;
}

std::string_view toString(EntrySource source) {
  switch (source) {
    case EntrySource::user: return "user";
    case EntrySource::fix: return "fix";
    case EntrySource::shipped: return "shipped";
  }
  return "user";
}

std::optional<EntrySource> parseEntrySource(std::string_view text) {
  for (EntrySource source : allEntrySources) {
    if (toString(source) == text) return source;
  }
  return std::nullopt;
}

void to_json(Json& json, EntrySource source) { json = std::string(toString(source)); }

void from_json(const Json& json, EntrySource& source) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseEntrySource(text);
  if (!parsed) throw JsonDecodingError("", "is not an entry source: \"" + text + "\"");
  source = *parsed;
}

void to_json(Json& json, const DictionaryEntry& entry) {
  // An id that is not a UUID would make the whole file unreadable on the next load, so it is
  // refused here, before anything is written.
  auto id = canonicalUUID(entry.id);
  if (!id) throw std::invalid_argument("dictionary entry id is not a UUID: \"" + entry.id + "\"");
  json = Json::object();
  json["id"] = std::move(*id);
  json["written"] = entry.written;
  json["soundsLike"] = entry.soundsLike;
  json["language"] = entry.language;
  json["source"] = entry.source;
  json["enabled"] = entry.enabled;
}

void from_json(const Json& json, DictionaryEntry& entry) {
  const auto id = JsonFields::required<std::string>(json, "id");
  auto canonical = canonicalUUID(id);
  if (!canonical) throw JsonDecodingError("id", "is not a UUID: \"" + id + "\"");
  DictionaryEntry decoded;
  decoded.id = std::move(*canonical);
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
