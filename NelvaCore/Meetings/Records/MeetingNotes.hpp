#pragma once

// One finished version of a meeting's notes, in one language and for one template, and the
// languages notes are written in. NotesLanguage is coded by its raw value ("en", "bn",
// "bn-mixed", "bn-latn"), not by its case name.
//
//   MeetingNotes notes{.title = "Pricing call", .language = NotesLanguage::banglish,
//                      .template_ = MeetingTemplate::clientCall, .summary = {point},
//                      .model = "qwen3:8b", .mergeMs = 5200, .createdAt = Date::now()};
//   notes.allItems();   // summary, then decisions, actions and questions
//   label(notes.language);   // "Banglish · বাংলা + English"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/MeetingTemplate.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"

namespace nelva {

enum class NotesLanguage { english, bangla, banglish, romanBanglish };

// The raw values; the case names ("banglish") are not raw values.
template <>
struct EnumTextTable<NotesLanguage> {
  static constexpr std::string_view name = "notes language";
  static constexpr std::array<EnumTextEntry<NotesLanguage>, 4> entries{
      {{NotesLanguage::english, "en"},
       {NotesLanguage::bangla, "bn"},
       {NotesLanguage::banglish, "bn-mixed"},
       {NotesLanguage::romanBanglish, "bn-latn"}}};
};

// The name shown to the user ("বাংলা").
std::string_view label(NotesLanguage language);

struct MeetingNotes {
  std::string title;  // the meeting's title as the notes writer named it
  NotesLanguage language = NotesLanguage::english;
  MeetingTemplate template_ = MeetingTemplate::auto_;  // JSON key "template"
  std::vector<NoteItem> summary;
  std::vector<NoteItem> decisions;
  std::vector<NoteItem> actions;  // the only items whose done flag is used
  std::vector<NoteItem> questions;
  std::string model;   // the language model that wrote the version
  double mergeMs = 0;  // how long the final merge took
  Date createdAt;

  // True when all four item lists are empty (title and model do not count).
  bool isEmpty() const;
  // The summary items, then the decisions, actions and questions, each in its own order.
  std::vector<NoteItem> allItems() const;

  bool operator==(const MeetingNotes&) const = default;
};

// Encoding throws JsonEncodingError for a number that is not finite or an item id that is not a
// UUID; decoding throws JsonDecodingError naming the key ("actions[0].done").
void to_json(Json& json, const MeetingNotes& notes);
void from_json(const Json& json, MeetingNotes& notes);

}  // namespace nelva
