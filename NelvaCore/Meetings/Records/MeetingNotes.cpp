/*
 * Gives notes languages their display names, gathers a version's items into one list and converts
 * a version to and from JSON. Names come from a fixed table searched by language. In JSON every
 * field is written and every key is required on reading, so a new field has to be added to both
 * converters, and versions stored earlier would then fail to load without it.
 */
#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"

#include <utility>

namespace nelva {

namespace {

struct LanguageRow {
  NotesLanguage language;
  std::string_view label;
};

constexpr std::array<LanguageRow, 4> rows = {{
    {NotesLanguage::english, "English"},
    {NotesLanguage::bangla, "\u09AC\u09BE\u0982\u09B2\u09BE"},
    {NotesLanguage::banglish, "Banglish \u00B7 \u09AC\u09BE\u0982\u09B2\u09BE + English"},
    {NotesLanguage::romanBanglish, "Roman Banglish"},
}};

// A value missing from the table gets the first row, English, so the reference returned is always
// valid.
const LanguageRow& row(NotesLanguage language) {
  for (const auto& r : rows) {
    if (r.language == language) return r;
  }
  return rows.front();
}

}  // namespace

std::string_view label(NotesLanguage language) { return row(language).label; }

bool MeetingNotes::isEmpty() const {
  return summary.empty() && decisions.empty() && actions.empty() && questions.empty();
}

std::vector<NoteItem> MeetingNotes::allItems() const {
  std::vector<NoteItem> items;
  items.reserve(summary.size() + decisions.size() + actions.size() + questions.size());
  // The order of this list decides the order of the result.
  for (const auto* list : {&summary, &decisions, &actions, &questions}) {
    items.insert(items.end(), list->begin(), list->end());
  }
  return items;
}

void to_json(Json& json, const MeetingNotes& notes) {
  // Filled apart and moved out at the end, so a mergeMs that is not finite throws with the
  // caller's value untouched.
  Json out = Json::object();
  out["title"] = notes.title;
  out["language"] = notes.language;
  out["template"] = notes.template_;
  out["summary"] = notes.summary;
  out["decisions"] = notes.decisions;
  out["actions"] = notes.actions;
  out["questions"] = notes.questions;
  out["model"] = notes.model;
  out["mergeMs"] = JsonFields::finiteNumber(notes.mergeMs, "mergeMs");
  JsonFields::set<JsonForms::ISODate>(out, "createdAt", notes.createdAt);
  json = std::move(out);
}

void from_json(const Json& json, MeetingNotes& notes) {
  // Likewise, a missing or malformed key leaves the caller's notes as they were.
  MeetingNotes decoded;
  decoded.title = JsonFields::required<std::string>(json, "title");
  decoded.language = JsonFields::required<NotesLanguage>(json, "language");
  decoded.template_ = JsonFields::required<MeetingTemplate>(json, "template");
  decoded.summary = JsonFields::required<std::vector<NoteItem>>(json, "summary");
  decoded.decisions = JsonFields::required<std::vector<NoteItem>>(json, "decisions");
  decoded.actions = JsonFields::required<std::vector<NoteItem>>(json, "actions");
  decoded.questions = JsonFields::required<std::vector<NoteItem>>(json, "questions");
  decoded.model = JsonFields::required<std::string>(json, "model");
  decoded.mergeMs = JsonFields::required<double>(json, "mergeMs");
  decoded.createdAt = JsonFields::required<JsonForms::ISODate>(json, "createdAt");
  notes = std::move(decoded);
}

}  // namespace nelva
