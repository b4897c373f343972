// The speaker stage: whole-track diarization at the end of a meeting, the owner, names from
// captions and the call window, name suggestions, and detecting the speakers again later.

#include <algorithm>
#include <set>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/CallNaming/CaptionNaming.hpp"
#include "NelvaCore/Meetings/Capture/DiarizationRules.hpp"
#include "NelvaCore/Meetings/Notes/SpeakerCues.hpp"
#include "NelvaCore/Meetings/Notes/SpeakerNameGuesser.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Meetings/Processing/ProcessorTime.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "MeetingProcessor";
constexpr double micNoiseSeconds = 60;
constexpr double micNoiseShare = 0.1;
constexpr double micBigShare = 0.25;
constexpr float ownerThreshold = 0.55f;
constexpr double ownerDominantShare = 0.6;
constexpr float carryThreshold = 0.6f;
constexpr double captionNameShare = 0.6;
constexpr double captionSuggestShare = 0.35;
constexpr double captionMinSeconds = 2;
// A caption match at least this sure teaches the voice memory the speaker's voice.
constexpr double captionTeachShare = 0.8;
constexpr double cueMaxGap = 2.5;
constexpr double cuePoll = 0.5;
constexpr double cueMinCover = 0.3;
// The name that makes the guesser treat a speaker with a suggestion as named.
constexpr std::string_view alreadySuggested = "?";

std::set<std::string> labelsOf(const std::vector<TranscriptLine>& lines) {
  std::set<std::string> labels;
  for (const auto& line : lines) labels.insert(line.diarizedSpeaker.value_or(line.speaker));
  return labels;
}

}  // namespace

bool MeetingProcessor::diarizeTracks(const std::optional<std::vector<float>>& ownerHint) {
  if (dynamic_cast<ChannelOnlyDiarizer*>(diarizer_.get())) return false;
  std::vector<MeetingTrack> tracks;
  double duration;
  {
    std::unique_lock lock(mutex_);
    waitUntil(lock, blocksPending_);
    tracks = record_.tracks;
    duration = record_.duration;
  }
  const auto started = Clock::now();
  std::map<MeetingTrack, std::vector<SpeakerTurn>> turns;
  BlockDiarizer* blocks = blockDiarizer();
  for (MeetingTrack track : {MeetingTrack::them, MeetingTrack::me}) {
    if (std::ranges::find(tracks, track) == tracks.end()) continue;
    // The live blocks have diarized all but the last few minutes of a long meeting: only the
    // rest is read, so the end of a meeting does not hold its whole tracks.
    const double from = blocks ? blocks->readFrom(track, duration) : 0;
    auto samples = store_->samples(track, from, duration + 1);
    try {
      turns[track] =
          blocks ? blocks->diarize(samples, from, track) : diarizer_->diarize(samples, track);
    } catch (const std::exception& error) {
      // The other track still runs.
      Diagnostics::report(component, "track diarization failed", error.what());
    }
  }
  std::map<std::string, std::vector<float>> embeddings;
  if (blocks) {
    auto final = blocks->finalTurns();
    for (auto& [track, found] : turns) found = final[track];
    embeddings = blocks->speakerEmbeddings();
  }
  if (std::ranges::all_of(turns, [](const auto& entry) { return entry.second.empty(); })) {
    return false;
  }
  std::optional<std::vector<float>> voiceprint;
  if (voices_) {
    if (auto owner = voices_->owner()) voiceprint = owner->embedding;
  }

  std::optional<std::vector<float>> teachOwner;
  std::map<std::string, std::vector<float>> kept;
  {
    std::lock_guard lock(mutex_);
    auto& mic = turns[MeetingTrack::me];
    if (!mic.empty()) {
      const bool onCall = turns.contains(MeetingTrack::them) && !turns[MeetingTrack::them].empty();
      mic = Diarization::foldMicNoise(mic, onCall, micNoiseSeconds, micNoiseShare, micBigShare);
    }
    for (const auto& [track, found] : turns) {
      record_.lines = Diarization::apply(found, record_.lines, track);
    }
    if (!mic.empty()) {
      auto match =
          Diarization::owner(mic, embeddings, voiceprint, ownerThreshold, ownerDominantShare);
      if (!match && ownerHint) {
        match = Diarization::owner(mic, embeddings, ownerHint, ownerThreshold, ownerDominantShare);
        if (match) match->confident = false;
      }
      Diarization::setOwner(match ? std::optional(match->speaker) : std::nullopt, record_);
      if (learnOwnerVoice_ && match && match->confident && voices_) {
        if (auto voice = embeddings.find(match->speaker); voice != embeddings.end()) {
          teachOwner = voice->second;
        }
      }
    }
    record_.chunkNotes = Diarization::relabel(record_.chunkNotes, record_.lines);
    if (record_.sectionNotes) {
      record_.sectionNotes = Diarization::relabel(*record_.sectionNotes, record_.lines);
    }
    record_.stats.diarizeAfterStopMs = ProcessorTime::millisecondsSince(started);
    const auto labels = labelsOf(record_.lines);
    for (const auto& [label, embedding] : embeddings) {
      if (labels.contains(label)) kept.emplace(label, embedding);
    }
    if (!kept.empty()) record_.speakerEmbeddings = kept;
    if (record_.ownerSpeaker) kept.erase(*record_.ownerSpeaker);
  }
  if (teachOwner) {
    try {
      voices_->rememberOwner(*teachOwner);
    } catch (const std::exception& error) {
      Diagnostics::report(component, "owner voice not stored", error.what());
    }
  }
  if (voices_ && !kept.empty()) {
    auto suggestions = voices_->suggestions(kept);
    if (!suggestions.empty()) {
      std::lock_guard lock(mutex_);
      record_.speakerSuggestions = std::move(suggestions);
    }
  }
  return true;
}

void MeetingProcessor::nameSpeakersFromCaptions() {
  std::vector<std::pair<std::string, std::vector<float>>> teach;
  {
    std::lock_guard lock(mutex_);
    if (!record_.captionTurns || record_.captionTurns->empty()) return;
    const auto turns = *record_.captionTurns;
    auto matches = CaptionNaming::apply(turns, record_, captionNameShare, captionSuggestShare,
                                        captionMinSeconds, SpeakerNameSource::captions);
    if (!voices_ || !record_.speakerEmbeddings) return;
    for (const auto& match : matches) {
      auto voice = record_.speakerEmbeddings->find(match.speaker);
      if (match.share >= captionTeachShare && voice != record_.speakerEmbeddings->end()) {
        teach.emplace_back(match.name, voice->second);
      }
    }
  }
  for (const auto& [name, embedding] : teach) {
    try {
      voices_->remember(name, embedding);
    } catch (const std::exception& error) {
      Diagnostics::report(component, "caption voice not stored", error.what());
    }
  }
}

void MeetingProcessor::nameSpeakersFromCallApp() {
  std::lock_guard lock(mutex_);
  if (!record_.speakerCues || record_.speakerCues->empty()) return;
  std::optional<std::string> own;
  if (record_.calendar) {
    auto me = std::ranges::find_if(record_.calendar->attendees,
                                   [](const CalendarAttendee& person) { return person.isMe; });
    if (me != record_.calendar->attendees.end()) own = Unicode::lowercased(me->name);
  }
  auto turns = SpeakerCues::turns(*record_.speakerCues, cueMaxGap, cuePoll);
  if (own) {
    std::erase_if(turns, [&own](const SpeakerTurn& turn) {
      return Unicode::lowercased(turn.speaker) == *own;
    });
  }
  auto labelled = SpeakerCues::label(record_.lines, turns, cueMinCover);
  if (labelled.named > 0) {
    record_.lines = std::move(labelled.lines);
    record_.chunkNotes = Diarization::relabel(record_.chunkNotes, record_.lines);
  }
}

void MeetingProcessor::suggestNames() {
  std::set<std::string> known;
  MeetingRecord copy;
  {
    std::lock_guard lock(mutex_);
    if (record_.speakerSuggestions) {
      for (const auto& suggestion : *record_.speakerSuggestions) known.insert(suggestion.speaker);
    }
    copy = record_;
  }
  std::erase_if(copy.lines, [](const TranscriptLine& line) { return line.dictated; });
  for (const auto& speaker : known) copy.speakerNames.try_emplace(speaker, alreadySuggested);
  auto suggestions = SpeakerNameGuesser::suggest(copy, writer_.model());
  std::erase_if(suggestions,
                [&known](const SpeakerSuggestion& s) { return known.contains(s.speaker); });
  if (suggestions.empty()) return;
  std::lock_guard lock(mutex_);
  if (!record_.speakerSuggestions) record_.speakerSuggestions.emplace();
  record_.speakerSuggestions->insert(record_.speakerSuggestions->end(), suggestions.begin(),
                                     suggestions.end());
}

MeetingRecord MeetingProcessor::redetectSpeakers() {
  if (!ChunkStore::hasAudio(store_->directory())) {
    throw RedetectError(RedetectError::Kind::noAudio);
  }
  MeetingRecord old;
  std::optional<std::vector<float>> hint;
  {
    std::lock_guard lock(mutex_);
    old = record_;
    Diarization::forget(record_);
    if (old.ownerSpeaker && old.speakerEmbeddings) {
      auto voice = old.speakerEmbeddings->find(*old.ownerSpeaker);
      if (voice != old.speakerEmbeddings->end()) hint = voice->second;
    }
  }
  if (!diarizeTracks(hint)) {
    std::lock_guard lock(mutex_);
    record_ = old;
    throw RedetectError(RedetectError::Kind::failed);
  }
  Lines lines;
  {
    std::lock_guard lock(mutex_);
    record_.stats = old.stats;
    lines = record_.lines;
  }
  lines = helpers_.joinLines(lines);
  {
    std::lock_guard lock(mutex_);
    record_.lines = std::move(lines);
  }
  nameSpeakersFromCaptions();
  nameSpeakersFromCallApp();
  {
    std::lock_guard lock(mutex_);
    for (auto& notes : record_.notes) notes = Diarization::relabel(notes, record_.lines);
    auto carried = Diarization::carryNames(
        old.speakerNames,
        old.speakerEmbeddings.value_or(std::map<std::string, std::vector<float>>{}),
        record_.speakerEmbeddings.value_or(std::map<std::string, std::vector<float>>{}),
        labelsOf(record_.lines), carryThreshold);
    for (auto& [label, name] : carried) record_.speakerNames[label] = std::move(name);
    if (record_.ownerSpeaker) record_.speakerNames.erase(*record_.ownerSpeaker);
  }
  suggestNames();
  {
    std::lock_guard lock(mutex_);
    if (record_.speakerSuggestions) {
      std::erase_if(*record_.speakerSuggestions, [this](const SpeakerSuggestion& s) {
        return record_.speakerNames.contains(s.speaker);
      });
      if (record_.speakerSuggestions->empty()) record_.speakerSuggestions.reset();
    }
  }
  return save();
}

}  // namespace nelva
