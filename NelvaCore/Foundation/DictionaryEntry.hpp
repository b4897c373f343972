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

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

// Which recognition languages an entry applies to. Parsing is exact and case-sensitive.
enum class EntryLanguage { both, english, bangla };

template <>
struct EnumTextTable<EntryLanguage> {
  static constexpr std::string_view name = "entry language";
  static constexpr std::array<EnumTextEntry<EntryLanguage>, 3> entries{
      {{EntryLanguage::both, "both"},
       {EntryLanguage::english, "english"},
       {EntryLanguage::bangla, "bangla"}}};
};

// both applies to either language; english and bangla only to themselves.
bool includes(EntryLanguage entryLanguage, SpokenLanguage spoken);

// Where an entry came from: typed by the user, learned from a correction, or shipped with the
// application (switched on and off as a group). Parsing is exact and case-sensitive.
enum class EntrySource { user, fix, shipped };

template <>
struct EnumTextTable<EntrySource> {
  static constexpr std::string_view name = "entry source";
  static constexpr std::array<EnumTextEntry<EntrySource>, 3> entries{
      {{EntrySource::user, "user"}, {EntrySource::fix, "fix"}, {EntrySource::shipped, "shipped"}}};
};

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
// throws JsonEncodingError. Reading requires all six keys (there are no defaults); an id
// that is not a UUID, or a language or source outside its table, fails. Other keys are ignored.
void to_json(Json& json, const DictionaryEntry& entry);
void from_json(const Json& json, DictionaryEntry& entry);

}  // namespace nelva

template <>
struct std::hash<nelva::DictionaryEntry> {
  std::size_t operator()(const nelva::DictionaryEntry& entry) const noexcept;
};
