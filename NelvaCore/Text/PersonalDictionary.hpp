#pragma once

// The user's own word list: names, places, brands and office words that the recognisers get
// wrong, each a DictionaryEntry with its written form and the forms it may be heard as. The host
// loads it, edits it when the user adds, corrects, edits, removes or searches, and saves it; the
// dictation side only reads the entries.
//
// A plain value with no locking: whoever holds it serialises changes. The starter table is a
// constant built once and may be read from any thread.
//
//   auto dictionary = PersonalDictionary::load(path);          // throws; nothing changes then
//   dictionary.addFix("Gulshan", "গুলসান", EntryLanguage::both);
//   auto found = dictionary.search("gulsh");                     // case-blind substring
//   auto banglaEntries = dictionary.entriesFor(SpokenLanguage::bangla);
//   dictionary.save(path);                                       // atomic; throws

#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

struct PersonalDictionary {
  // In the order they were added.
  std::vector<DictionaryEntry> entries;

  PersonalDictionary() = default;
  explicit PersonalDictionary(std::vector<DictionaryEntry> entries) : entries(std::move(entries)) {}

  // The shipped entries (Banani, Gulshan, Motijheel, bKash, Nagad, Daraz), source shipped and
  // enabled, each with an id made when the table was first built. Nothing adds them by itself.
  static const std::vector<DictionaryEntry>& starter();

  // Merges the entry into the first one with the same written form (exact case, either
  // composition): its new sounds-like forms are appended in order, and a shipped entry takes a
  // source that is not shipped; the rest stays. Without such an entry it is appended. Returns the
  // entry as it now stands in the list.
  DictionaryEntry add(const DictionaryEntry& entry);
  // A correction the user made: an enabled fix entry with a new id, heard as `heard` (no
  // sounds-like form when both are equal), added as add() does. Returns the entry as it stands.
  DictionaryEntry addFix(std::string_view written, std::string_view heard, EntryLanguage language);
  // Removes every entry with this id (the id text compared as a UUID, in any case).
  void remove(std::string_view id);
  // Replaces the first entry with the same id by the given one; an unknown id changes nothing.
  void update(const DictionaryEntry& entry);
  // Switches every shipped entry on or off.
  void setShippedEnabled(bool enabled);

  // The enabled entries whose language applies to the spoken language, in list order.
  std::vector<DictionaryEntry> entriesFor(SpokenLanguage language) const;
  // The entries (enabled or not) whose written form or a sounds-like form holds the query, blind
  // to case; every entry for a query of spaces and tabs only.
  std::vector<DictionaryEntry> search(std::string_view query) const;

  // Reads a dictionary file. Throws std::system_error when it cannot be read and
  // JsonDecodingError when it is not JSON, lacks "entries" or holds an entry that does not decode.
  static PersonalDictionary load(const std::filesystem::path& path);
  // Writes the dictionary file pretty-printed with sorted keys, atomically: a failure throws and
  // leaves the earlier file whole. An entry whose id is not a UUID throws JsonEncodingError before
  // anything is written.
  void save(const std::filesystem::path& path) const;

  bool operator==(const PersonalDictionary&) const = default;
};

// {"entries": [...]}; reading requires "entries" and ignores other keys.
void to_json(Json& json, const PersonalDictionary& dictionary);
void from_json(const Json& json, PersonalDictionary& dictionary);

}  // namespace nelva
