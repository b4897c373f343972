/*
 * Splits a buffer into speech regions and turns them into timed lines, trying Whisper's English
 * first where the language state allows it and otherwise judging region by region. A transcribe
 * call copies the state and settings into a Pass under the mutex, lets run and decode work on that
 * copy unlocked, and stores the changed language state back if no reset came between. run decides
 * whether decode sees the whole buffer or one region at a time, and preread must make the same
 * split for its readings to be found again. Reader calls go through guarded, so a failing reader
 * leaves a fallback value and the remaining steps still run.
 */
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "NelvaCore/Dictation/EnergyVoiceActivity.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/Capture/WhisperText.hpp"
#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

constexpr const char* component = "ChunkTranscriber";
using Range = SpeechRegions::Range;

// The cast keeps the division fractional: at 16 kHz, 8000 samples give 0.5 s.
double seconds(std::size_t samples) {
  return static_cast<double>(samples) / MeetingChunk::sampleRate;
}

// The samples of a range, held inside the buffer.
std::span<const float> slice(std::span<const float> samples, Range range) {
  // The lower bound is limited first because std::clamp needs its low limit to be no greater than
  // its high one. In a buffer of 500 samples, 100 to 900 becomes 100 to 500, and 600 to 900
  // becomes an empty span at the end.
  const std::size_t lower = std::min(range.lower, samples.size());
  const std::size_t upper = std::clamp(range.upper, lower, samples.size());
  return samples.subspan(lower, upper - lower);
}

// The result is an owned copy, so a temporary may be passed, as in trimmed(cleanEnglish(...)), and
// a string may be assigned its own trimmed text.
std::string trimmed(std::string_view text) { return std::string(Unicode::trimWhitespace(text)); }

// A reader that breaks its promise not to fail still costs only what it would have read.
template <class F, class T>
T guarded(const char* what, F&& read, T fallback) {
  // T is deduced from the fallback alone, so callers spell out its full type, such as
  // std::optional<std::string>(). The fallback is built before read runs.
  try {
    return read();
  } catch (const std::exception& error) {
    Diagnostics::report(component, what, error.what());
  }
  return fallback;
}

}  // namespace

// The recogniser's words of each stretch read ahead, by where the stretch lies in the buffer.
struct ChunkTranscriber::Preread : ChunkPreread {
  // One recogniser call: its place in the buffer, in samples, and either its words or the
  // exception it ended with.
  struct Reading {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::vector<TimedWord> words;
    std::exception_ptr failure;
  };
  // Size of the whole buffer that was read ahead; transcribe compares it with its own buffer
  // before using the readings.
  std::size_t total = 0;
  std::vector<Reading> readings;

  // Looks a stretch up by offset and length, not by address, so the samples may have moved since
  // the preread. A region from sample 16000 to 48000 is found as offset 16000, size 32000. Both
  // must match exactly; otherwise the result is null and recognize calls the recogniser. The
  // samples must lie in the buffer that starts at base, or the pointer subtraction has no meaning.
  const Reading* find(std::span<const float> samples, const float* base) const {
    if (!base || samples.empty()) return nullptr;
    const auto offset = static_cast<std::size_t>(samples.data() - base);
    for (const Reading& reading : readings) {
      if (reading.offset == offset && reading.size == samples.size()) return &reading;
    }
    return nullptr;
  }
};

ChunkTranscriber::ChunkTranscriber(Setup setup)
    : english_(std::move(setup.english)),
      pipeline_(std::move(setup.pipeline)),
      segmenter_(setup.segmenter),
      whisper_(std::move(setup.whisper)),
      languageID_(setup.languageID),
      fixedLanguage_(setup.fixedLanguage),
      vote_(defaultVote()),
      initialID_(setup.languageID),
      whisperPrompt_(std::move(setup.whisperPrompt)) {}

ChunkLanguageID ChunkTranscriber::languageID() const {
  std::lock_guard lock(mutex_);
  return languageID_;
}

// initialID_ is left as it was, so a track without saved state still starts from the identifier
// given at construction or by the last set.
void ChunkTranscriber::setLanguageID(ChunkLanguageID languageID) {
  std::lock_guard lock(mutex_);
  languageID_ = languageID;
}

std::optional<SpokenLanguage> ChunkTranscriber::fixedLanguage() const {
  std::lock_guard lock(mutex_);
  return fixedLanguage_;
}

void ChunkTranscriber::setFixedLanguage(std::optional<SpokenLanguage> language) {
  std::lock_guard lock(mutex_);
  fixedLanguage_ = language;
}

MeetingLanguageVote ChunkTranscriber::vote() const {
  std::lock_guard lock(mutex_);
  return vote_;
}

double ChunkTranscriber::whisperSpan() const {
  std::lock_guard lock(mutex_);
  return whisperSpan_;
}

void ChunkTranscriber::setWhisperSpan(double seconds) {
  std::lock_guard lock(mutex_);
  whisperSpan_ = seconds;
}

std::optional<std::string> ChunkTranscriber::whisperPrompt() const {
  std::lock_guard lock(mutex_);
  return whisperPrompt_;
}

void ChunkTranscriber::setWhisperPrompt(std::optional<std::string> prompt) {
  std::lock_guard lock(mutex_);
  whisperPrompt_ = std::move(prompt);
}

void ChunkTranscriber::set(ChunkLanguageID languageID,
                           std::optional<SpokenLanguage> fixedLanguage) {
  std::lock_guard lock(mutex_);
  initialID_ = languageID;
  languageID_ = languageID;
  fixedLanguage_ = fixedLanguage;
  vote_ = defaultVote();
  history_.clear();
  // Changed under the same lock as the state, so a transcription in progress sees a different
  // number when it finishes and leaves the fresh state alone.
  ++generation_;
}

// The caller must hold mutex_: this reads guarded members and cannot lock by itself, since the
// mutex is not recursive.
ChunkTranscriber::Pass ChunkTranscriber::startPass() const {
  return Pass{.vote = vote_,
              .languageID = languageID_,
              .fixed = fixedLanguage_,
              .whisperSpan = whisperSpan_,
              .prompt = whisperPrompt_};
}

std::shared_ptr<const ChunkPreread> ChunkTranscriber::preread(std::span<const float> samples,
                                                              MeetingTrack /*track*/) {
  auto ahead = std::make_shared<Preread>();
  // Set before the early returns, so that a preread without readings still passes the size check
  // in transcribe and merely finds nothing.
  ahead->total = samples.size();
  const std::optional<SpokenLanguage> fixed = fixedLanguage();
  if (!english_ || fixed == SpokenLanguage::bangla) return ahead;
  const std::vector<Range> regions = segmenter_.regions(samples);
  if (regions.empty()) return ahead;
  // The stretches run and decode give the recogniser: the whole buffer, or each region on its
  // own when Whisper may choose a reader region by region.
  std::vector<Range> stretches{Range{0, samples.size()}};
  // Mirrors the test in run that sends regions to decode one by one. If the two differ, offsets
  // and sizes no longer match, and the recogniser reads the same audio a second time in
  // transcribe.
  if (!fixed && regions.size() >= 2 && whisper_) stretches = regions;
  for (const Range& stretch : stretches) {
    const std::span<const float> part = slice(samples, stretch);
    Preread::Reading reading{.offset = static_cast<std::size_t>(part.data() - samples.data()),
                             .size = part.size()};
    try {
      reading.words = english_->recognize(part);
    } catch (const std::exception&) {
      // Kept for the chunk's turn, which reports it in order as a failure read then would be.
      reading.failure = std::current_exception();
    }
    ahead->readings.push_back(std::move(reading));
  }
  return ahead;
}

std::vector<ChunkTranscriber::Line> ChunkTranscriber::transcribe(std::span<const float> samples,
                                                                 MeetingTrack track) {
  return transcribe(samples, track, nullptr);
}

bool ChunkTranscriber::prereadsIndependent() { return !english_ || english_->readsIndependently(); }

std::vector<ChunkTranscriber::Line> ChunkTranscriber::transcribe(std::span<const float> samples,
                                                                 MeetingTrack track,
                                                                 const ChunkPreread* preread) {
  const auto* ahead = dynamic_cast<const Preread*>(preread);
  // A preread of a buffer of another length is ignored, as its offsets would point at different
  // audio.
  if (ahead && ahead->total != samples.size()) ahead = nullptr;
  // Held until return, so the next call for a track starts from the state this one stores. The
  // mutex is free while the readers work, which keeps the accessors from waiting for them.
  auto turn = turn_.take(mutex_);
  std::optional<Pass> pass;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Puts the track's own state into the shared members before startPass copies them. A track not
    // seen since the last reset starts with a fresh vote and initialID_.
    if (auto saved = history_.find(track); saved != history_.end()) {
      vote_ = saved->second.first;
      languageID_ = saved->second.second;
    } else {
      vote_ = defaultVote();
      languageID_ = initialID_;
    }
    pass = startPass();
    pass->ahead = ahead;
    pass->base = samples.data();
    generation = generation_;
  }
  std::vector<Line> lines = run(samples, *pass);
  std::lock_guard lock(mutex_);
  // If set ran meanwhile, say taking the generation from 3 to 4, the lines are still returned but
  // the state behind them is not stored.
  if (generation == generation_) {
    vote_ = pass->vote;
    languageID_ = pass->languageID;
    history_.insert_or_assign(track, std::make_pair(pass->vote, pass->languageID));
  }
  return lines;
}

// Starts from vote_ and languageID_ as the previous call or a setter left them, and never touches
// history_, so the saved tracks stay as they were. The pass has no preread, so the recogniser is
// called directly.
std::vector<ChunkTranscriber::Line> ChunkTranscriber::transcribe(std::span<const float> samples) {
  auto turn = turn_.take(mutex_);
  std::optional<Pass> pass;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    pass = startPass();
    generation = generation_;
  }
  std::vector<Line> lines = run(samples, *pass);
  std::lock_guard lock(mutex_);
  if (generation == generation_) {
    vote_ = pass->vote;
    languageID_ = pass->languageID;
  }
  return lines;
}

std::vector<ChunkTranscriber::Line> ChunkTranscriber::run(std::span<const float> samples,
                                                          Pass& pass) const {
  const std::vector<Range> regions = segmenter_.regions(samples);
  if (regions.empty()) return {};
  // Here decode gets the whole buffer with all its regions, so the recogniser reads it at most
  // once and its words are then shared out among the regions.
  if (pass.fixed || regions.size() < 2 || !whisper_) return decode(samples, regions, pass);

  // Left to the vote, each region gets its own language identification and its own choice of
  // reader: one chunk may hold an English answer and a Bangla one.
  std::vector<Line> lines;
  for (const Range& region : regions) {
    const std::span<const float> part = slice(samples, region);
    const double offset = seconds(region.lower);
    // decode sees the region as a buffer of its own and counts time from its start. For a region
    // starting at sample 32000, a line from 0 to 1.5 s becomes 2 to 3.5 s. The same pass goes to
    // every region, so votes from earlier regions count for later ones.
    for (Line& line : decode(part, {Range{0, part.size()}}, pass)) {
      line.start += offset;
      line.end += offset;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<ChunkTranscriber::Line> ChunkTranscriber::decode(std::span<const float> samples,
                                                             const std::vector<Range>& regions,
                                                             Pass& pass) const {
  const std::optional<SpokenLanguage> fixed = pass.fixed;
  const bool fixedEnglish = fixed == SpokenLanguage::english;
  std::optional<std::vector<TimedWord>> words;
  // True when the language comes from Whisper's side, by a named code or because the speech was
  // too brief to ask; a region is then read as Bangla unless Whisper's English is accepted below.
  bool voteLed = false;

  if (whisper_ && fixed != SpokenLanguage::bangla) {
    // The regions are joined without the pauses between them, so identification hears speech only
    // and speechSeconds leaves the gaps out.
    std::vector<float> speech;
    for (const Range& region : regions) {
      const std::span<const float> part = slice(samples, region);
      speech.insert(speech.end(), part.begin(), part.end());
    }
    const double speechSeconds = seconds(speech.size());
    const bool brief = speechSeconds < pass.vote.minimumSpeech;

    std::optional<std::string> code;
    if (!fixed && !brief) {
      code = guarded(
          "Whisper language identification failed", [&] { return whisper_->language(speech); },
          std::optional<std::string>());
      // Added before the tests below, so this speech already counts towards its own choice of
      // reader.
      if (code) pass.vote.add(*code, speechSeconds);
    }
    voteLed = !fixed && (code || brief);
    const bool saidEnglish = code == "en";

    bool chosen = false;
    if (fixedEnglish) {
      chosen = true;
    } else if (saidEnglish && pass.vote.seconds() >= 8 &&
               pass.vote.share() >= pass.vote.englishAt) {
      // Brief speech has no code of its own and follows the language the vote already holds.
      chosen = true;
    } else if (pass.vote.isEnglish() && (saidEnglish || brief)) {
      chosen = true;
    } else if ((saidEnglish || brief) && english_) {
      // The vote is undecided, so a fresh identifier weighs the recogniser's words without
      // touching the track's own. The words are kept, which saves a second reading if Whisper is
      // refused.
      words = recognize(samples, pass);
      chosen = whisperChoiceID().decide(*words, speechSeconds) == SpokenLanguage::english;
    }

    if (chosen) {
      // A failed reading becomes an empty list, counts no words and is refused like a silent one.
      std::vector<Line> read =
          whisperEnglish(samples, regions, *whisper_, pass).value_or(std::vector<Line>());
      std::size_t count = 0;
      for (const Line& line : read) count += WhisperText::words(line.text);
      // Guards against English that is too thin for the speech: 10 s need at least 5 words. With
      // English fixed, a single word is enough.
      const bool accepted =
          count > 0 && (fixedEnglish || static_cast<double>(count) >= 0.5 * speechSeconds);
      if (accepted) {
        std::vector<Line> lines;
        for (Line& line : read) {
          line.text = WhisperText::clean(line.text);
          if (line.text.empty()) continue;
          line.language = SpokenLanguage::english;
          line.englishConfidence = 1.0;
          lines.push_back(std::move(line));
        }
        return lines;
      }
      // Refused: the regions are judged on the recogniser's words instead.
      voteLed = false;
    }
  }

  // Skipped when the words are already there or when the language is settled as Bangla, where they
  // would only supply a confidence.
  if (!words && english_ && (fixedEnglish || (!fixed && !voteLed))) {
    words = recognize(samples, pass);
  }

  // Each word goes to the nearest region by its midpoint; the earlier one keeps a tie.
  std::vector<std::vector<TimedWord>> regionWords(regions.size());
  if (words) {
    for (TimedWord& word : *words) {
      const double middle = (word.start + word.end) / 2;
      std::size_t nearest = 0;
      double best = 0;
      for (std::size_t i = 0; i < regions.size(); ++i) {
        const double a = seconds(regions[i].lower);
        const double b = seconds(regions[i].upper);
        // Zero inside a region, else the gap to its nearer edge. With regions at 0 to 2 s and 4 to
        // 6 s, a word from 2.8 to 3.2 s has its midpoint 1 s from both and stays with the first.
        const double distance = middle < a ? a - middle : (middle > b ? middle - b : 0.0);
        if (i == 0 || distance < best) {
          nearest = i;
          best = distance;
        }
      }
      regionWords[nearest].push_back(std::move(word));
    }
  }

  std::vector<Line> lines;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const double a = seconds(regions[i].lower);
    const double b = seconds(regions[i].upper);
    const std::vector<TimedWord>& heard = regionWords[i];
    const double confidence = ChunkLanguageID::meanConfidence(heard);
    SpokenLanguage language;
    if (fixed) {
      language = *fixed;
    } else if (!english_ || voteLed) {
      language = SpokenLanguage::bangla;
    } else {
      // Works on the pass's copy of the identifier, region after region in order; transcribe
      // stores that copy for the next chunk.
      language = pass.languageID.take(heard, b - a);
    }
    std::string text;
    if (language == SpokenLanguage::english) {
      for (const TimedWord& word : heard) {
        if (!text.empty()) text += ' ';
        text += word.text;
      }
      text = cleanEnglish(std::move(text));
    } else {
      text = readBangla(slice(samples, regions[i]));
    }
    text = trimmed(text);
    if (text.empty()) continue;
    lines.push_back(Line{.start = a,
                         .end = b,
                         .language = language,
                         .text = std::move(text),
                         .englishConfidence = confidence});
  }
  return lines;
}

std::optional<std::vector<ChunkTranscriber::Line>> ChunkTranscriber::whisperEnglish(
    std::span<const float> samples, const std::vector<Range>& regions, MeetingWhisper& whisper,
    const Pass& pass) const {
  // The limit in samples: the initial 12 s are 192000 at 16 kHz.
  const auto longest = static_cast<std::size_t>(MeetingChunk::sampleCount(pass.whisperSpan));
  std::vector<Line> lines;
  for (const Range& span : spans(regions, longest)) {
    const std::optional<std::string> read = guarded(
        "Whisper English reading failed",
        [&] { return whisper.english(slice(samples, span), pass.prompt); },
        std::optional<std::string>());
    // One span unread leaves the others without context: the reading is dropped whole.
    if (!read) return std::nullopt;
    std::string text = trimmed(*read);
    if (text.empty()) continue;
    // Trimmed again because clean-up may leave nothing but whitespace, and a line must not be
    // empty.
    if (pipeline_) text = trimmed(cleanEnglish(std::move(text)));
    if (text.empty()) continue;
    // The line covers the whole merged span, pauses included, since Whisper's text comes back
    // without times for the single regions.
    lines.push_back(Line{.start = seconds(span.lower),
                         .end = seconds(span.upper),
                         .language = SpokenLanguage::english,
                         .text = std::move(text),
                         .englishConfidence = 1.0});
  }
  return lines;
}

std::vector<TimedWord> ChunkTranscriber::recognize(std::span<const float> samples,
                                                   const Pass& pass) const {
  const Preread::Reading* read = pass.ahead ? pass.ahead->find(samples, pass.base) : nullptr;
  return guarded(
      "English recognition failed",
      [&] {
        if (!read) return english_->recognize(samples);
        // Thrown again inside guarded, so a failure kept by preread is reported and answered with
        // no words, just as one happening now.
        if (read->failure) std::rethrow_exception(read->failure);
        return read->words;
      },
      std::vector<TimedWord>());
}

std::string ChunkTranscriber::cleanEnglish(std::string text) const {
  if (!pipeline_) return text;
  return guarded(
      "English clean-up failed",
      [&] { return pipeline_->postProcess(text, SpokenLanguage::english); }, text);
}

// Without a pipeline, or when the dictation fails, the text is empty and decode drops the region.
std::string ChunkTranscriber::readBangla(std::span<const float> samples) const {
  if (!pipeline_) return {};
  return guarded(
      "Bangla dictation failed", [&] { return bangla(samples, *pipeline_); }, std::string());
}

std::vector<SpeechRegions::Range> ChunkTranscriber::spans(const std::vector<Range>& regions,
                                                          std::size_t longest) {
  std::vector<Range> spans;
  for (const Range& region : regions) {
    // The first test keeps the unsigned subtraction from wrapping. With a limit of 192000, regions
    // 0 to 80000 and 96000 to 160000 merge into 0 to 160000; a third ending at 240000 would exceed
    // the limit and starts a new span.
    if (!spans.empty() && region.upper >= spans.back().lower &&
        region.upper - spans.back().lower <= longest) {
      // The maximum keeps a span from shrinking when the next region ends inside it.
      spans.back().upper = std::max(spans.back().upper, region.upper);
    } else {
      spans.push_back(region);
    }
  }
  return spans;
}

// The calls must stay in this order: begin, then each piece appended before the sentence ends
// found in it are announced, then finish. The detector is new for every dictation, so nothing
// carries over from an earlier region.
std::string ChunkTranscriber::bangla(std::span<const float> samples, MeetingDictation& pipeline) {
  EnergyVoiceActivity detector(0.01f, 0.5);
  pipeline.begin(LanguageChoice::bangla, appBundleID);
  for (std::size_t at = 0; at < samples.size(); at += banglaPieceSamples) {
    // The last piece may be shorter: 4000 samples go in as 1600, 1600 and 800.
    const std::span<const float> piece =
        samples.subspan(at, std::min(banglaPieceSamples, samples.size() - at));
    pipeline.append(piece);
    for (const VoiceActivityEvent& event : detector.accept(piece)) {
      if (const auto* end = std::get_if<VoiceActivityEvent::SentenceEnded>(&event.value)) {
        pipeline.sentenceEnded(end->range);
      }
    }
  }
  return pipeline.finish().final;
}

}  // namespace nelva
