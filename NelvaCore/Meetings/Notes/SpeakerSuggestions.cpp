/*
 * Filters and ranks the suggestions stored on a meeting record, and turns an accepted one into a
 * speaker's name. openSuggestions works on copies and leaves the record alone, while confirm
 * writes speakerNames and then deletes what was stored for that speaker. A confirmed speaker
 * therefore no longer turns up in openSuggestions.
 */
#include "NelvaCore/Meetings/Notes/SpeakerSuggestions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// NaN would break the sort's ordering; it ranks below every real confidence.
double rank(double confidence) {
  return std::isnan(confidence) ? -std::numeric_limits<double>::infinity() : confidence;
}

}  // namespace

std::vector<SpeakerSuggestion> openSuggestions(const MeetingRecord& record) {
  if (!record.speakerSuggestions) return {};
  Unicode::CanonicalTextSet named;
  for (const auto& [label, name] : record.speakerNames) named.insert(label);
  Unicode::CanonicalTextSet speaking;
  for (const auto& label : record.speakers()) speaking.insert(label);

  std::vector<SpeakerSuggestion> kept;
  for (const auto& suggestion : *record.speakerSuggestions) {
    if (!named.contains(suggestion.speaker) && speaking.contains(suggestion.speaker)) {
      kept.push_back(suggestion);
    }
  }
  // Being stable, the sort keeps equal confidences in stored order, so the loop below can simply
  // take the first entry it meets for a speaker: of 0.5, 0.9 and 0.9 it keeps the second one
  // stored.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return rank(a.confidence) > rank(b.confidence);
  });
  std::vector<SpeakerSuggestion> open;
  Unicode::CanonicalTextSet seen;
  for (auto& suggestion : kept) {
    if (seen.insert(suggestion.speaker)) open.push_back(std::move(suggestion));
  }
  return open;
}

void confirm(MeetingRecord& record, const SpeakerSuggestion& suggestion) {
  // Searching by canonical equivalence keeps one entry per speaker: a label stored in composed
  // form is also found by its decomposed spelling.
  auto existing =
      std::find_if(record.speakerNames.begin(), record.speakerNames.end(), [&](const auto& entry) {
        return Unicode::canonicallyEqual(entry.first, suggestion.speaker);
      });
  if (existing != record.speakerNames.end()) {
    existing->second = suggestion.name;
  } else {
    record.speakerNames[suggestion.speaker] = suggestion.name;
  }
  if (!record.speakerSuggestions) return;
  std::erase_if(*record.speakerSuggestions, [&](const SpeakerSuggestion& stored) {
    return Unicode::canonicallyEqual(stored.speaker, suggestion.speaker);
  });
}

}  // namespace nelva
