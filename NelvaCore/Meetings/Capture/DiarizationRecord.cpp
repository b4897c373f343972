// The rules of DiarizationRules.hpp that change a meeting record and its notes: setOwner,
// relabel, labels, forget and carryNames.

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "NelvaCore/Meetings/Capture/DiarizationRules.hpp"
#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"

namespace nelva::Diarization {

namespace {

bool isTrackLabel(const std::string& label) {
  return label == defaultSpeaker(MeetingTrack::me) || label == defaultSpeaker(MeetingTrack::them);
}

// Every note item of the record: chunk notes, section notes and the four lists of every version.
template <class Visit>
void forEachNoteItem(MeetingRecord& record, Visit visit) {
  const auto visitAll = [&](std::vector<NoteItem>& items) {
    for (auto& item : items) visit(item);
  };
  for (auto& entry : record.chunkNotes) visitAll(entry.items);
  if (record.sectionNotes) {
    for (auto& entry : *record.sectionNotes) visitAll(entry.items);
  }
  for (auto& version : record.notes) {
    visitAll(version.summary);
    visitAll(version.decisions);
    visitAll(version.actions);
    visitAll(version.questions);
  }
}

}  // namespace

void setOwner(const std::optional<std::string>& owner, MeetingRecord& record) {
  const std::optional<std::string> previous = record.ownerSpeaker;
  if (previous == owner) return;
  const std::string me(defaultSpeaker(MeetingTrack::me));
  for (auto& line : record.lines) {
    if (line.track != MeetingTrack::me) continue;
    if (previous && line.speaker == me && line.diarizedSpeaker == previous) {
      line.speaker = *previous;
      line.diarizedSpeaker.reset();
    } else if (owner && line.speaker == *owner) {
      line.diarizedSpeaker = *owner;
      line.speaker = me;
    }
  }
  record.ownerSpeaker = owner;
  if (!owner) return;
  record.speakerNames.erase(*owner);
  if (record.speakerSuggestions) {
    std::erase_if(*record.speakerSuggestions,
                  [&](const SpeakerSuggestion& s) { return s.speaker == *owner; });
  }
}

std::vector<NoteItem> relabel(const std::vector<NoteItem>& items,
                              const std::vector<TranscriptLine>& lines) {
  // One entry carries the items through the chunk-notes form, so the rule lives in one place.
  return relabel(std::vector<ChunkNotes>{ChunkNotes{.items = items}}, lines).front().items;
}

MeetingNotes relabel(const MeetingNotes& notes, const std::vector<TranscriptLine>& lines) {
  MeetingNotes result = notes;
  result.summary = relabel(notes.summary, lines);
  result.decisions = relabel(notes.decisions, lines);
  result.actions = relabel(notes.actions, lines);
  result.questions = relabel(notes.questions, lines);
  return result;
}

std::map<std::string, MeetingTrack> labels(const MeetingRecord& record) {
  std::map<std::string, std::map<MeetingTrack, int>> counts;
  for (const auto& line : record.lines) {
    std::set<std::string> own{line.speaker};
    if (line.diarizedSpeaker) own.insert(*line.diarizedSpeaker);
    for (const auto& label : own) {
      if (!isTrackLabel(label)) ++counts[label][line.track];
    }
  }
  std::map<std::string, MeetingTrack> result;
  for (const auto& [label, byTrack] : counts) {
    const auto count = [&](MeetingTrack track) {
      auto it = byTrack.find(track);
      return it == byTrack.end() ? 0 : it->second;
    };
    result[label] =
        count(MeetingTrack::them) > count(MeetingTrack::me) ? MeetingTrack::them : MeetingTrack::me;
  }
  return result;
}

std::map<std::string, MeetingTrack> forget(MeetingRecord& record) {
  const std::map<std::string, MeetingTrack> found = labels(record);
  for (auto& line : record.lines) {
    line.speaker = std::string(defaultSpeaker(line.track));
    line.diarizedSpeaker.reset();
  }
  forEachNoteItem(record, [&](NoteItem& item) {
    if (!item.owner) return;
    if (auto it = found.find(*item.owner); it != found.end()) {
      item.owner = std::string(defaultSpeaker(it->second));
    }
  });
  record.ownerSpeaker.reset();
  record.speakerEmbeddings.reset();
  record.speakerSuggestions.reset();
  record.speakerNames.clear();
  return found;
}

std::map<std::string, std::string> carryNames(
    const std::map<std::string, std::string>& names,
    const std::map<std::string, std::vector<float>>& oldEmbeddings,
    const std::map<std::string, std::vector<float>>& newEmbeddings,
    const std::set<std::string>& used, float threshold) {
  // (similarity, old label, new label); a similarity that is not a number reaches no threshold,
  // and leaving it out keeps the sort's order strict.
  std::vector<std::tuple<float, std::string, std::string>> pairs;
  for (const auto& [oldLabel, name] : names) {
    auto oldVoice = oldEmbeddings.find(oldLabel);
    if (oldVoice == oldEmbeddings.end()) continue;
    for (const auto& [newLabel, newVoice] : newEmbeddings) {
      if (!used.contains(newLabel)) continue;
      const auto similarity = VoiceVectors::similarity(oldVoice->second, newVoice);
      if (similarity && !std::isnan(*similarity))
        pairs.emplace_back(*similarity, oldLabel, newLabel);
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
  });

  std::map<std::string, std::string> result;
  std::set<std::string> carried;
  for (const auto& [similarity, oldLabel, newLabel] : pairs) {
    if (similarity < threshold || carried.contains(oldLabel) || result.contains(newLabel)) continue;
    result[newLabel] = names.at(oldLabel);
    carried.insert(oldLabel);
  }
  for (const auto& [label, name] : names) {
    if (carried.contains(label) || oldEmbeddings.contains(label)) continue;
    if (used.contains(label) && !result.contains(label)) result[label] = name;
  }
  return result;
}

}  // namespace nelva::Diarization
