#pragma once

// One word or phrase of the user's personal dictionary: how it is written, how it may sound,
// which languages it belongs to, where it came from and whether it is in use.
//
//   DictionaryEntry entry{.id = makeUUID(), .written = "Quennavale", .soundsLike = {"kwen navel"},
//                         .language = EntryLanguage::both, .source = EntrySource::user,
//                         .enabled = true};
//   Json json = entry;                       // all six keys
//   auto back = json.get<DictionaryEntry>(); // JsonDecodingError naming the key on bad input

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

// Which recognition languages an entry applies to.
enum class EntryLanguage { both, english, bangla };

inline constexpr std::array<EntryLanguage, 3> allEntryLanguages = {
    EntryLanguage::both, EntryLanguage::english, EntryLanguage::bangla};

std::string_view toString(EntryLanguage language);
// Exact, case-sensitive.
std::optional<EntryLanguage> parseEntryLanguage(std::string_view text);
// both applies to either language; english and bangla only to themselves.
bool includes(EntryLanguage entryLanguage, SpokenLanguage spoken);

void to_json(Json& json, EntryLanguage language);
void from_json(const Json& json, EntryLanguage& language);

// Where an entry came from: typed by the user, learned from a correction, or shipped with the
// application (switched on and off as a group).
enum class EntrySource { user, fix, shipped };

inline constexpr std::array<EntrySource, 3> allEntrySources = {EntrySource::user, EntrySource::fix,
                                                               EntrySource::shipped};

std::string_view toString(EntrySource source);
// Exact, case-sensitive.
std::optional<EntrySource> parseEntrySource(std::string_view text);

void to_json(Json& json, EntrySource source);
void from_json(const Json& json, EntrySource& source);

struct DictionaryEntry {
  std::string id;                       // a UUID text, upper case; stable identity
  std::string written;                  // the form to produce in the output
  std::vector<std::string> soundsLike;  // forms the recogniser may produce instead; may be empty
  EntryLanguage language = EntryLanguage::both;
  EntrySource source = EntrySource::user;
  bool enabled = true;

  // Over all six fields: the same id with another written form is another value.
  bool operator==(const DictionaryEntry&) const = default;
};

// Exactly the six keys, the id in its upper-case form; writing an entry whose id is not a UUID
// throws std::invalid_argument. Reading requires all six keys (there are no defaults); an id
// that is not a UUID, or a language or source outside its table, fails. Other keys are ignored.
void to_json(Json& json, const DictionaryEntry& entry);
void from_json(const Json& json, DictionaryEntry& entry);

}  // namespace nelva

template <>
struct std::hash<nelva::DictionaryEntry> {
  std::size_t operator()(const nelva::DictionaryEntry& entry) const noexcept;
};
