#pragma once

// Small builders of the values the notes tests feed the writer: note items with a fresh id and
// transcript lines with a fresh id, and the texts of a list of items.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"

namespace nelva::testing {

inline NoteItem noteItem(NoteKind kind, std::string text, std::optional<double> time,
                         std::optional<std::string> owner = std::nullopt,
                         std::optional<std::string> due = std::nullopt) {
  return NoteItem{.id = makeUUID(),
                  .kind = kind,
                  .text = std::move(text),
                  .owner = std::move(owner),
                  .due = std::move(due),
                  .time = time};
}

// A line of four seconds; `dictated` marks it as typed into another program.
inline TranscriptLine spokenLine(double start, std::string speaker, std::string text,
                                 bool dictated = false) {
  auto line = TranscriptLine::make({.id = makeUUID(),
                                    .start = start,
                                    .end = start + 4,
                                    .speaker = std::move(speaker),
                                    .text = std::move(text)});
  line.dictated = dictated;
  return line;
}

// A line of any track, language and span.
inline TranscriptLine trackLine(MeetingTrack track, double start, double end,
                                SpokenLanguage language, std::string text,
                                std::string speaker = "Speaker 1", std::int64_t chunk = 0) {
  return TranscriptLine::make({.id = makeUUID(),
                               .chunk = chunk,
                               .track = track,
                               .start = start,
                               .end = end,
                               .speaker = std::move(speaker),
                               .language = language,
                               .text = std::move(text)});
}

inline std::vector<std::string> textsOf(const std::vector<NoteItem>& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.text);
  return texts;
}

}  // namespace nelva::testing
