#include "NelvaCore/Meetings/Capture/Diarization.hpp"

#include <cmath>
#include <optional>

#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::Diarization {

namespace {

// The track a plain track label stands for; none for any other owner.
std::optional<MeetingTrack> trackOfPlainLabel(const std::string& owner) {
  const std::string lower = Unicode::lowercased(owner);
  for (MeetingTrack track : allValues<MeetingTrack>()) {
    if (lower == Unicode::lowercased(defaultSpeaker(track))) return track;
  }
  return std::nullopt;
}

// The speaker of the line of `track` whose start is nearest to `time`; the first such line wins a
// tie, so a strictly smaller distance is needed to replace it.
const std::string* nearestSpeaker(const std::vector<TranscriptLine>& lines, MeetingTrack track,
                                  double time) {
  const std::string* speaker = nullptr;
  double best = 0;
  for (const auto& line : lines) {
    if (line.track != track) continue;
    const double distance = std::abs(line.start - time);
    if (!speaker || distance < best) {
      speaker = &line.speaker;
      best = distance;
    }
  }
  return speaker;
}

}  // namespace

std::vector<ChunkNotes> relabel(const std::vector<ChunkNotes>& notes,
                                const std::vector<TranscriptLine>& lines) {
  std::vector<ChunkNotes> result = notes;
  for (auto& entry : result) {
    for (auto& item : entry.items) {
      if (!item.owner || !item.time) continue;
      const auto track = trackOfPlainLabel(*item.owner);
      if (!track) continue;
      if (const std::string* speaker = nearestSpeaker(lines, *track, *item.time)) {
        item.owner = *speaker;
      }
    }
  }
  return result;
}

}  // namespace nelva::Diarization
