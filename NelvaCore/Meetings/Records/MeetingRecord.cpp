#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

#include <algorithm>
#include <utility>

#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// Speaker label to voice embedding, each a list of 32-bit reals.
using EmbeddingTable = std::map<std::string, std::vector<JsonForms::Float32>>;

template <class T>
void setOptionalList(Json& json, const char* key, const std::optional<std::vector<T>>& list) {
  if (list) json[key] = *list;
}

// One old text to rename and what it becomes.
struct RenameRule {
  TextPattern pattern;
  std::string name;
};

// The rules of a rename, longest old text first. "Whole word" is spelled as "no word character
// right before or after" rather than as two word boundaries: the two agree for a label that begins
// and ends with a word character, and the lookarounds also find a label that begins or ends with a
// bracket or a dot where it stands apart, which a boundary beside the bracket would never match.
// The old text is escaped character by character and searched in canonical (NFC) form.
std::vector<RenameRule> renameRules(const std::map<std::string, std::string>& names) {
  std::vector<std::pair<std::size_t, const std::pair<const std::string, std::string>*>> ordered;
  for (const auto& entry : names) {
    // An empty old text would stand as a whole word between any two signs.
    if (!entry.first.empty()) ordered.emplace_back(Unicode::graphemeCount(entry.first), &entry);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<RenameRule> rules;
  rules.reserve(ordered.size());
  for (const auto& [length, entry] : ordered) {
    auto pattern = TextPattern::compile(
        "(?<!\\w)" + TextPattern::escaped(Unicode::nfc(entry->first)) + "(?!\\w)");
    if (pattern) rules.push_back({std::move(*pattern), entry->second});
  }
  return rules;
}

// Runs every rule over the text, each on the result of the ones before. The text keeps its own
// spelling unless some rule replaced something in it; then it comes back in canonical form.
void rename(std::string& text, const std::vector<RenameRule>& rules) {
  std::string current = Unicode::isNFC(text) ? text : Unicode::nfc(text);
  bool changed = false;
  for (const auto& rule : rules) {
    if (!rule.pattern.found(current)) continue;
    current = rule.pattern.replacingAll(current, rule.name);  // the name is taken literally
    // A name may be spelled decomposed; later rules search canonical text.
    if (!Unicode::isNFC(current)) current = Unicode::nfc(current);
    changed = true;
  }
  if (changed) text = std::move(current);
}

void rename(std::vector<NoteItem>& items, const std::vector<RenameRule>& rules) {
  for (auto& item : items) {
    rename(item.text, rules);
    if (item.owner) rename(*item.owner, rules);
  }
}

void rename(std::vector<ChunkNotes>& entries, const std::vector<RenameRule>& rules) {
  for (auto& entry : entries) rename(entry.items, rules);
}

}  // namespace

std::vector<std::string> MeetingRecord::invitedNames() const {
  std::vector<std::string> names;
  if (calendar) {
    for (const auto& attendee : calendar->others()) names.push_back(attendee.name);
  }
  if (callParticipants)
    names.insert(names.end(), callParticipants->begin(), callParticipants->end());
  if (callPeer) names.push_back(*callPeer);
  if (meetTurns) {
    // Distinct and in ascending order, both by canonical form; the first spelling is listed.
    std::vector<std::pair<std::string, std::string>> speakers;
    Unicode::CanonicalTextSet seen;
    for (const auto& turn : *meetTurns) {
      if (seen.insert(turn.name))
        speakers.emplace_back(Unicode::canonicalKey(turn.name), turn.name);
    }
    std::stable_sort(speakers.begin(), speakers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, name] : speakers) names.push_back(std::move(name));
  }

  std::vector<std::string> result;
  Unicode::CanonicalTextSet kept;
  for (auto& name : names) {
    if (kept.insert(Unicode::lowercased(name))) result.push_back(std::move(name));
  }
  return result;
}

void MeetingRecord::renameSpeakersInNotes(const std::map<std::string, std::string>& names) {
  const auto rules = renameRules(names);
  if (rules.empty()) return;
  using nelva::rename;  // the text helpers above, not the record's own rename of a speaker
  rename(chunkNotes, rules);
  if (sectionNotes) rename(*sectionNotes, rules);
  for (auto& version : notes) {
    rename(version.title, rules);
    rename(version.summary, rules);
    rename(version.decisions, rules);
    rename(version.actions, rules);
    rename(version.questions, rules);
  }
}

void to_json(Json& json, const MeetingRecord::Extras& extras) {
  Json out = Json::object();
  out["language"] = extras.language;
  out["variants"] = extras.variants;
  out["privateNotes"] = extras.privateNotes;
  json = std::move(out);
}

void from_json(const Json& json, MeetingRecord::Extras& extras) {
  MeetingRecord::Extras decoded;
  decoded.language = JsonFields::required<NotesLanguage>(json, "language");
  decoded.variants = JsonFields::required<std::vector<MeetingNotes>>(json, "variants");
  decoded.privateNotes = JsonFields::required<std::vector<UserNote>>(json, "privateNotes");
  extras = std::move(decoded);
}

// Every encoder of the record builds its object in a local value and moves it out at the end: a
// to_json that throws half way (a number that is not finite) while nlohmann constructs a value
// from it would otherwise leak the half-built object.
void to_json(Json& json, const MeetingRecord& record) {
  Json out = Json::object();
  JsonFields::set<JsonForms::UUIDText>(out, "id", record.id);
  out["title"] = record.title;
  JsonFields::set<JsonForms::ISODate>(out, "startedAt", record.startedAt);
  out["duration"] = JsonFields::finiteNumber(record.duration, "duration");
  out["source"] = record.source;
  out["status"] = record.status;
  JsonFields::setOptional(out, "autoStopReason", record.autoStopReason);
  JsonFields::setOptional<std::vector<JsonForms::UUIDText>>(out, "mergedFrom", record.mergedFrom);
  out["tracks"] = record.tracks;
  out["lines"] = record.lines;
  out["chunkNotes"] = record.chunkNotes;
  setOptionalList(out, "sectionNotes", record.sectionNotes);
  out["processedChunks"] = record.processedChunks;
  out["userNotes"] = record.userNotes;
  JsonFields::setOptional(out, "extras", record.extras);
  out["notes"] = record.notes;
  out["speakerNames"] = record.speakerNames;
  out["template"] = record.template_;
  out["notesLanguage"] = record.notesLanguage;
  out["stats"] = record.stats;
  JsonFields::setOptional(out, "calendar", record.calendar);
  JsonFields::setOptional(out, "platform", record.platform);
  setOptionalList(out, "speakerSuggestions", record.speakerSuggestions);
  setOptionalList(out, "speakerCues", record.speakerCues);
  JsonFields::setOptional<EmbeddingTable>(out, "speakerEmbeddings", record.speakerEmbeddings);
  setOptionalList(out, "captionTurns", record.captionTurns);
  setOptionalList(out, "callParticipants", record.callParticipants);
  JsonFields::setOptional(out, "callPeer", record.callPeer);
  JsonFields::setOptional(out, "meetConference", record.meetConference);
  setOptionalList(out, "meetTurns", record.meetTurns);
  JsonFields::setOptional(out, "meetNames", record.meetNames);
  JsonFields::setOptional(out, "transcriptPass", record.transcriptPass);
  JsonFields::setOptional(out, "ownerSpeaker", record.ownerSpeaker);
  JsonFields::setOptional(out, "speakerCount", record.speakerCount);
  JsonFields::setOptional(out, "device", record.device);
  json = std::move(out);
}

void from_json(const Json& json, MeetingRecord& record) {
  using JsonFields::optional;
  using JsonFields::required;
  MeetingRecord decoded;
  decoded.id = required<JsonForms::UUIDText>(json, "id");
  decoded.title = required<std::string>(json, "title");
  decoded.startedAt = required<JsonForms::ISODate>(json, "startedAt");
  decoded.duration = required<double>(json, "duration");
  decoded.source = required<MeetingSource>(json, "source");
  decoded.status = required<MeetingStatus>(json, "status");
  decoded.autoStopReason = optional<CallEndDetector::Reason>(json, "autoStopReason");
  decoded.mergedFrom = optional<std::vector<JsonForms::UUIDText>>(json, "mergedFrom");
  decoded.tracks = required<std::vector<MeetingTrack>>(json, "tracks");
  decoded.lines = required<std::vector<TranscriptLine>>(json, "lines");
  decoded.chunkNotes = required<std::vector<ChunkNotes>>(json, "chunkNotes");
  decoded.sectionNotes = optional<std::vector<ChunkNotes>>(json, "sectionNotes");
  decoded.processedChunks = required<std::vector<std::int64_t>>(json, "processedChunks");
  decoded.userNotes = required<std::vector<UserNote>>(json, "userNotes");
  decoded.extras = optional<MeetingRecord::Extras>(json, "extras");
  decoded.notes = required<std::vector<MeetingNotes>>(json, "notes");
  decoded.speakerNames = required<std::map<std::string, std::string>>(json, "speakerNames");
  decoded.template_ = required<MeetingTemplate>(json, "template");
  decoded.notesLanguage = required<NotesLanguage>(json, "notesLanguage");
  decoded.stats = required<MeetingStats>(json, "stats");
  decoded.calendar = optional<CalendarEventInfo>(json, "calendar");
  decoded.platform = optional<MeetingPlatform>(json, "platform");
  decoded.speakerSuggestions = optional<std::vector<SpeakerSuggestion>>(json, "speakerSuggestions");
  decoded.speakerCues = optional<std::vector<SpeakerCue>>(json, "speakerCues");
  decoded.speakerEmbeddings = optional<EmbeddingTable>(json, "speakerEmbeddings");
  decoded.captionTurns = optional<std::vector<CaptionTurn>>(json, "captionTurns");
  decoded.callParticipants = optional<std::vector<std::string>>(json, "callParticipants");
  decoded.callPeer = optional<std::string>(json, "callPeer");
  decoded.meetConference = optional<std::string>(json, "meetConference");
  decoded.meetTurns = optional<std::vector<CaptionTurn>>(json, "meetTurns");
  decoded.meetNames = optional<MeetNamesStatus>(json, "meetNames");
  decoded.transcriptPass = optional<TranscriptPassStatus>(json, "transcriptPass");
  decoded.ownerSpeaker = optional<std::string>(json, "ownerSpeaker");
  decoded.speakerCount = optional<std::int64_t>(json, "speakerCount");
  decoded.device = optional<std::string>(json, "device");
  record = std::move(decoded);
}

}  // namespace nelva
