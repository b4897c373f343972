/*
 * Reads a finished meeting's speech a second time and returns a full replacement list of lines
 * without touching the record. When an English recogniser is set, some short Bangla lines get an
 * English reading first, because the track passes take their language stretches from the updated
 * live lines. Then each track with live Bangla has its audio fetched, its dictated stretches
 * silenced, and its speech read by corePass or zipformerPass and merged into the working list. The
 * Bangla engine is shut down after the last track, or before an error from a pass is rethrown.
 */
#include "NelvaCore/Meetings/Notes/TranscriptImprover.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "NelvaCore/Meetings/Capture/ChunkLanguage.hpp"
#include "NelvaCore/Meetings/Capture/WhisperText.hpp"
#include "NelvaCore/Meetings/Notes/EchoFilter.hpp"
#include "NelvaCore/Meetings/Notes/LineJoiner.hpp"

namespace nelva {

namespace {

constexpr double sampleRate = 16000;
// A speaker is an English speaker from this much speech on, this share of it English.
constexpr double englishSpeakerSeconds = 10;
constexpr double englishSpeakerShare = 0.8;
// Only short lines the live pass was unsure of are heard again as English.
constexpr double shortLineSeconds = 3;
constexpr double leastEnglishConfidence = 0.45;
// The remote side's label while its lines are not yet given to persons.
constexpr std::string_view remoteLabel = "Them";
// A track needs more than a second of audio to be read again.
constexpr std::size_t fewestTrackSamples = 16'001;

std::vector<TranscriptLine> liveLines(const std::vector<TranscriptLine>& lines) {
  std::vector<TranscriptLine> live;
  std::ranges::copy_if(lines, std::back_inserter(live),
                       [](const TranscriptLine& line) { return !line.dictated; });
  return live;
}

bool anyBangla(const std::vector<TranscriptLine>& lines) {
  return std::ranges::any_of(
      lines, [](const TranscriptLine& line) { return line.language == SpokenLanguage::bangla; });
}

// Adds up speech seconds per label and keeps the labels that reach both limits. Of 12 seconds at
// least 9.6 must be English, so 10 pass and 9 do not; 8 seconds of pure English fail on the total.
std::set<std::string> englishSpeakers(const std::vector<TranscriptLine>& live) {
  struct Talk {
    double total = 0;
    double english = 0;
  };
  std::map<std::string, Talk> talk;
  for (const auto& line : live) {
    // This label can cover several people at once, so its share of English would describe no
    // single speaker.
    if (line.speaker == remoteLabel) continue;
    // A line that ends before it starts counts as zero instead of shrinking the speaker's total.
    const double seconds = std::max(0.0, line.end - line.start);
    auto& entry = talk[line.speaker];
    entry.total += seconds;
    if (line.language == SpokenLanguage::english) entry.english += seconds;
  }
  std::set<std::string> speakers;
  for (const auto& [speaker, entry] : talk) {
    if (entry.total >= englishSpeakerSeconds &&
        entry.english >= englishSpeakerShare * entry.total) {
      speakers.insert(speaker);
    }
  }
  return speakers;
}

}  // namespace

TranscriptImprover::TranscriptImprover(std::shared_ptr<LongPassEngine> zipformer,
                                       std::shared_ptr<DictationPipeline> pipeline,
                                       std::shared_ptr<AfterCallBanglaEngine> core)
    : zipformer_(std::move(zipformer)), pipeline_(std::move(pipeline)), core_(std::move(core)) {
  // The members are tested, not the parameters, which have been moved from and are empty by now.
  if (!zipformer_ || !pipeline_) {
    throw std::invalid_argument("the transcript pass needs a long-pass engine and a pipeline");
  }
  recogniserWindows = core_ && core_->hasMode() ? flexWindows : coreWindows;
}

std::optional<std::vector<TranscriptLine>> TranscriptImprover::improve(
    const MeetingRecord& record, const ChunkStore& store) const {
  auto live = liveLines(record.lines);
  if (!anyBangla(live)) return std::nullopt;

  pipeline_->prewarm(LanguageChoice::bangla, /*waitForTextModel=*/false);
  // Starts with the dictated lines included, so that they remain in the list handed to the merge;
  // live holds only the others.
  std::vector<TranscriptLine> working = record.lines;

  if (autoWhisper || autoEnglish) {
    const auto speakers = englishSpeakers(live);
    for (auto& line : working) {
      // A missing confidence counts as not eligible, and the negated comparison also skips a line
      // whose length is not a number. A 2-second Bangla line with confidence 0.5 goes on; one with
      // 0.4, or one of exactly 3 seconds, is left as it is.
      if (!speakers.contains(line.speaker) || line.language != SpokenLanguage::bangla ||
          line.dictated || !(line.end - line.start < shortLineSeconds) || !line.englishConfidence ||
          *line.englishConfidence < leastEnglishConfidence) {
        continue;
      }
      const auto samples = store.samples(line.track, line.start, line.end);
      if (samples.empty()) continue;
      std::optional<std::string> candidate;
      // With Whisper set, the other recogniser is not consulted, even for a line Whisper turns
      // down. A continue in either branch leaves the line in Bangla.
      if (autoWhisper) {
        if (autoWhisper->language(samples) != "en") continue;
        const auto text = autoWhisper->english(samples);
        if (!text || WhisperText::words(*text) == 0) continue;
        candidate = WhisperText::clean(*text);
      } else {
        std::vector<TimedWord> words;
        try {
          words = autoEnglish->recognize(samples);
        } catch (const std::exception&) {
          continue;  // the line keeps its Bangla reading
        }
        const ChunkLanguageID judge(0.55, 0.8, 0.5, 0.5, 20);
        if (judge.decide(words, line.end - line.start) != SpokenLanguage::english) continue;
        std::string joined;
        for (const auto& word : words) {
          if (!joined.empty()) joined.push_back(' ');
          joined += word.text;
        }
        candidate = std::move(joined);
      }
      const std::string cleaned = pipeline_->postProcess(*candidate, SpokenLanguage::english);
      // Language and text change together or not at all, so a line whose clean-up leaves nothing
      // keeps its Bangla text.
      if (cleaned.empty()) continue;
      line.language = SpokenLanguage::english;
      line.text = cleaned;
    }
    // Lines just turned English must count as English below: they no longer make a track worth
    // reading, and corePass cuts their stretches out of the audio.
    live = liveLines(working);
  }

  // Cleared on the first failure, which is what sends the later tracks to the Zipformer as well;
  // core_ itself stays set for the shutdown.
  std::shared_ptr<AfterCallBanglaEngine> engine = core_ && core_->isInstalled() ? core_ : nullptr;
  for (const MeetingTrack track : record.tracks) {
    std::vector<TranscriptLine> trackLive;
    std::ranges::copy_if(live, std::back_inserter(trackLive),
                         [&](const TranscriptLine& line) { return line.track == track; });
    if (!anyBangla(trackLive)) continue;
    auto samples = store.samples(track, 0, record.duration + 1);
    if (samples.size() < fewestTrackSamples) continue;
    // Dictated speech is overwritten with silence so that the pass does not transcribe it again.
    // Zeroing rather than cutting keeps each remaining sample at its meeting time.
    for (const auto& line : record.lines) {
      if (!line.dictated || line.track != track) continue;
      // Rounds outwards so that partly covered samples are silenced too: a start at sample 16000.4
      // gives 16000, an end at 32000.2 gives 32001 (exclusive). A line beyond the audio ends up
      // with from not below to and is skipped.
      const double from = std::max(0.0, std::trunc(line.start * sampleRate));
      const double to =
          std::min(static_cast<double>(samples.size()), std::ceil(line.end * sampleRate));
      if (from < to) {
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(from),
                  samples.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
      }
    }

    std::vector<TranscriptPass::Line> pass;
    try {
      // Tells a failed engine from one that found nothing: an empty result from corePass is
      // accepted and does not bring in the Zipformer.
      bool read = false;
      if (engine) {
        try {
          pass = corePass(*engine, samples, trackLive);
          read = true;
        } catch (const std::exception& error) {
          std::cerr << "[transcript-pass] " << engine->label() << " failed (" << error.what()
                    << "); using the Zipformer\n";
          engine = nullptr;
        }
      }
      if (!read) pass = zipformerPass(samples);
    } catch (...) {
      // Goes through core_ because engine is already null if the Bangla engine failed earlier, and
      // its model may still be loaded.
      if (core_) core_->shutdown();
      throw;
    }
    working = TranscriptPass::merge(working, pass, track);
  }
  if (core_) core_->shutdown();
  // Echoes go first, so that they cannot be joined into neighbouring lines.
  return LineJoiner::join(EchoFilter::drop(working));
}

}  // namespace nelva
