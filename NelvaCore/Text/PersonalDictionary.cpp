/*
 * Keeps the user's dictionary as one ordered list of entries and edits, searches, loads and saves
 * it. Two notions of sameness run through it: add merges by canonically equal written form, while
 * remove and update go by id. An entry's source matters as well, since shipped entries are
 * switched on and off together until a user's own addition takes one over. Changes stay in memory
 * until save is called.
 */
#include "NelvaCore/Text/PersonalDictionary.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// Ids are UUIDs: the same UUID in lower case is the same entry.
bool sameID(std::string_view a, std::string_view b) {
  // Identical strings match first, so ids that are not UUIDs can still be found.
  if (a == b) return true;
  const auto canonicalA = canonicalUUID(a);
  // Without the test of canonicalA, two different ids that both fail to parse would compare equal
  // as two empty results.
  return canonicalA && canonicalA == canonicalUUID(b);
}

bool holdsQuery(const DictionaryEntry& entry, std::string_view query) {
  if (Unicode::containsIgnoringCase(entry.written, query)) return true;
  return std::any_of(
      entry.soundsLike.begin(), entry.soundsLike.end(),
      [&](const std::string& form) { return Unicode::containsIgnoringCase(form, query); });
}

DictionaryEntry shipped(std::string written, std::vector<std::string> soundsLike,
                        EntryLanguage language) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = std::move(soundsLike),
                         .language = language,
                         .source = EntrySource::shipped,
                         .enabled = true};
}

}  // namespace

const std::vector<DictionaryEntry>& PersonalDictionary::starter() {
  // Built on the first call and shared afterwards, so the random ids stay the same for the life of
  // the process but differ between runs.
  static const std::vector<DictionaryEntry> entries = {
      shipped("Banani", {"বনানী"}, EntryLanguage::both),
      shipped("Gulshan", {"গুলশান"}, EntryLanguage::both),
      shipped("Motijheel", {"মতিঝিল"}, EntryLanguage::both),
      shipped("bKash", {"bikash"}, EntryLanguage::both),
      shipped("Nagad", {}, EntryLanguage::english),
      shipped("Daraz", {"দারাজ"}, EntryLanguage::both),
  };
  return entries;
}

// Merging leaves the held entry's id, spelling, language and enabled flag as they were. The
// returned copy therefore may carry another id than the argument, and later calls to update or
// remove need the returned one.
DictionaryEntry PersonalDictionary::add(const DictionaryEntry& entry) {
  auto existing = std::find_if(entries.begin(), entries.end(), [&](const DictionaryEntry& held) {
    return Unicode::canonicallyEqual(held.written, entry.written);
  });
  if (existing == entries.end()) {
    entries.push_back(entry);
    return entries.back();
  }
  // Each form is compared with the list as it grows, so a form given twice in the new entry is
  // still added once.
  for (const std::string& form : entry.soundsLike) {
    const bool held = std::any_of(
        existing->soundsLike.begin(), existing->soundsLike.end(),
        [&](const std::string& heldForm) { return Unicode::canonicallyEqual(heldForm, form); });
    if (!held) existing->soundsLike.push_back(form);
  }
  // Once taken over, the entry is no longer reached by setShippedEnabled, and LLMCleaner::prefix
  // starts to include it if it is enabled and not English-only. The change goes one way: adding a
  // shipped entry never turns a user's entry back.
  if (existing->source == EntrySource::shipped && entry.source != EntrySource::shipped) {
    existing->source = entry.source;
  }
  return *existing;
}

DictionaryEntry PersonalDictionary::addFix(std::string_view written, std::string_view heard,
                                           EntryLanguage language) {
  DictionaryEntry fix{.id = makeUUID(),
                      .written = std::string(written),
                      .soundsLike = {},
                      .language = language,
                      .source = EntrySource::fix,
                      .enabled = true};
  // A hearing equal to the written form would add nothing, so the fix then holds the word alone.
  // Written "Gulshan" and heard "Gulshn" gives one sounds-like form; heard "Gulshan" gives none.
  if (!Unicode::canonicallyEqual(heard, written)) fix.soundsLike.emplace_back(heard);
  return add(fix);
}

void PersonalDictionary::remove(std::string_view id) {
  // Removes every entry with the id; an unknown id changes nothing.
  std::erase_if(entries, [&](const DictionaryEntry& entry) { return sameID(entry.id, id); });
}

void PersonalDictionary::update(const DictionaryEntry& entry) {
  auto existing = std::find_if(entries.begin(), entries.end(), [&](const DictionaryEntry& held) {
    return sameID(held.id, entry.id);
  });
  // Replaces the whole entry in place, keeping its position in the list. An unknown id is ignored
  // rather than added, and the new written form is not compared with the other entries.
  if (existing != entries.end()) *existing = entry;
}

void PersonalDictionary::setShippedEnabled(bool enabled) {
  for (DictionaryEntry& entry : entries) {
    if (entry.source == EntrySource::shipped) entry.enabled = enabled;
  }
}

std::vector<DictionaryEntry> PersonalDictionary::entriesFor(SpokenLanguage language) const {
  std::vector<DictionaryEntry> applying;
  for (const DictionaryEntry& entry : entries) {
    if (entry.enabled && includes(entry.language, language)) applying.push_back(entry);
  }
  return applying;
}

std::vector<DictionaryEntry> PersonalDictionary::search(std::string_view query) const {
  const std::string_view trimmed = Unicode::trimSpacesAndTabs(query);
  // A blank query returns the full list, disabled entries included; the search below does not
  // filter by the enabled flag either.
  if (trimmed.empty()) return entries;
  std::vector<DictionaryEntry> found;
  for (const DictionaryEntry& entry : entries) {
    if (holdsQuery(entry, trimmed)) found.push_back(entry);
  }
  return found;
}

PersonalDictionary PersonalDictionary::load(const std::filesystem::path& path) {
  const std::string bytes = readWholeFile(path);
  return JsonFields::decode<PersonalDictionary>(JsonFields::parse(bytes));
}

void PersonalDictionary::save(const std::filesystem::path& path) const {
  // Encoded whole before the file is touched, so an entry that cannot be written leaves the
  // earlier file as it was. The value is built into a finished Json: one that an encoder throws
  // out of while it is still being constructed would never release what it had allocated.
  Json json;
  to_json(json, *this);
  const std::string text = JsonFields::pretty(json);
  writeFileAtomically(path, text);
}

void to_json(Json& json, const PersonalDictionary& dictionary) {
  json = Json::object();
  json["entries"] = dictionary.entries;
}

void from_json(const Json& json, PersonalDictionary& dictionary) {
  // The list is asked for as a required field, so it has no default here, and it replaces whatever
  // entries the dictionary held.
  dictionary.entries = JsonFields::required<std::vector<DictionaryEntry>>(json, "entries");
}

}  // namespace nelva
