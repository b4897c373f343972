// The two per-track recognisers of the after-meeting pass, the stretch cutting they share, and
// the engines behind them.

#include <algorithm>
#include <cstddef>

#include "NelvaCore/Meetings/Capture/MeetingTuning.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptImprover.hpp"
#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva {

namespace {

constexpr double sampleRate = 16000;
// Spans shorter than this are not worth a request.
constexpr double shortestSpan = 0.5;
constexpr double passPause = 0.8;
constexpr double passMaxLine = 25;
constexpr double passTail = 0.4;

// Turns seconds into a sample index between 0 and count: 0.5 gives 8000, and 12 gives 160000 when
// there are only 160000 samples. The negated test also sends NaN to 0, since neither NaN nor a
// negative number may be converted to an unsigned index.
std::size_t sampleAt(double seconds, std::size_t count) {
  const double position = seconds * sampleRate;
  if (!(position > 0)) return 0;
  return std::min(count, static_cast<std::size_t>(position));
}

// "১০-টা" and "10-টা" become "১০টা" and "10টা"; other hyphens stay.
std::string withoutDigitHyphens(const std::string& text) {
  // The lookahead checks the Bengali character without consuming it, so only digit and hyphen are
  // replaced, by the digit. The range stops just before the Bengali digits, which is why number
  // ranges such as "১০-১২" keep their hyphen.
  static const TextPattern digitHyphen(R"(([0-9০-৯])-(?=[\u0980-\u09E5]))");
  return digitHyphen.replacingAll(
      text, [](const TextPattern::Match& match) { return std::string(*match.groups.at(0)); });
}

// Passes the calls on to an engine it shares with whoever else holds it, so shutdown here shuts
// the engine down for those holders too. The pointer must not be null; afterCallEngine sees to
// that.
class IndicAfterCall : public AfterCallBanglaEngine {
 public:
  explicit IndicAfterCall(std::shared_ptr<IndicTranscribeEngine> engine)
      : engine_(std::move(engine)) {}
  bool isInstalled() const override { return engine_->isInstalled(); }
  std::string label() const override { return engine_->label(); }
  bool hasMode() const override { return engine_->mode().has_value(); }
  std::string transcribe(std::span<const float> samples) override {
    return engine_->transcribe(samples);
  }
  void shutdown() override { engine_->shutdown(); }

 private:
  std::shared_ptr<IndicTranscribeEngine> engine_;
};

// LongPassEngine has no shutdown, so the pass leaves the Zipformer running when it is done.
class ZipformerLongPass : public LongPassEngine {
 public:
  explicit ZipformerLongPass(std::shared_ptr<ZipformerEngine> engine)
      : engine_(std::move(engine)) {}
  std::vector<PassToken> longPass(std::span<const float> samples) override {
    return engine_->longPass(samples);
  }

 private:
  std::shared_ptr<ZipformerEngine> engine_;
};

}  // namespace

namespace {

// The after-meeting pass hears speech where the live meeting does; the core engine reads the
// live utterances, with more padding.
constexpr MeetingTuning tuning{};

}  // namespace

// In all three sets the threshold and the shortest speech follow the live tuning, so a change
// there also changes what this pass hears; the literal numbers are independent of it.
const SpeechRegions TranscriptImprover::windows{.threshold = tuning.speechThreshold,
                                                .minPause = 3.0,
                                                .minSpeech = tuning.shortestSpeech,
                                                .maxUtterance = 60.0,
                                                .padding = 0.8,
                                                .padSplits = true};
const SpeechRegions TranscriptImprover::coreWindows{.threshold = tuning.speechThreshold,
                                                    .minPause = tuning.utterancePause,
                                                    .minSpeech = tuning.shortestSpeech,
                                                    .maxUtterance = tuning.longestUtterance,
                                                    .padding = 0.4,
                                                    .padSplits = false};
// Only minPause is set differently from coreWindows: a fixed value in place of the live utterance
// pause.
const SpeechRegions TranscriptImprover::flexWindows{.threshold = tuning.speechThreshold,
                                                    .minPause = 3.0,
                                                    .minSpeech = tuning.shortestSpeech,
                                                    .maxUtterance = tuning.longestUtterance,
                                                    .padding = 0.4,
                                                    .padSplits = false};

// Null stays null instead of being wrapped: TranscriptImprover takes a null core as "no Bangla
// engine", whereas a wrapper around null would pass that test and be dereferenced by hasMode.
std::shared_ptr<AfterCallBanglaEngine> afterCallEngine(
    std::shared_ptr<IndicTranscribeEngine> engine) {
  if (!engine) return nullptr;
  return std::make_shared<IndicAfterCall>(std::move(engine));
}

// Null stays null here too, so that the TranscriptImprover constructor can reject it.
std::shared_ptr<LongPassEngine> longPassEngine(std::shared_ptr<ZipformerEngine> engine) {
  if (!engine) return nullptr;
  return std::make_shared<ZipformerLongPass>(std::move(engine));
}

// Sweeps a cursor through the range, emitting the gap before each excluded stretch and then
// jumping past it; this relies on the sort by start. For range 0 to 10, minimum 0.5 and exclusions
// 2–4, 3–5 and 9.8–12 it gives 0–2 and 5–9.8, and nothing at the end because the cursor stands at
// 12. The minimum should be positive, as zero would let empty pieces through.
std::vector<TranscriptImprover::Stretch> TranscriptImprover::pieces(Stretch range,
                                                                    std::vector<Stretch> excluded,
                                                                    double minimum) {
  std::ranges::stable_sort(excluded, {}, &Stretch::lower);
  std::vector<Stretch> result;
  double cursor = range.lower;
  for (const auto& stretch : excluded) {
    if (cursor < stretch.upper && stretch.lower < range.upper) {
      if (stretch.lower - cursor >= minimum) result.push_back({cursor, stretch.lower});
      cursor = std::max(cursor, stretch.upper);
    }
  }
  if (range.upper - cursor >= minimum) result.push_back({cursor, range.upper});
  return result;
}

std::vector<TranscriptPass::Line> TranscriptImprover::corePass(
    AfterCallBanglaEngine& engine, std::span<const float> samples,
    const std::vector<TranscriptLine>& live) const {
  std::vector<Stretch> english;
  std::vector<Stretch> bangla;
  for (const auto& line : live) {
    (line.language == SpokenLanguage::english ? english : bangla).push_back({line.start, line.end});
  }
  // Pointers into live, sorted by start, so that neighbours in this list are neighbours in time
  // whatever order the lines came in.
  std::vector<const TranscriptLine*> byStart;
  for (const auto& line : live) byStart.push_back(&line);
  std::ranges::stable_sort(byStart, {}, &TranscriptLine::start);
  std::vector<double> cuts;
  for (std::size_t i = 1; i < byStart.size(); ++i) {
    const auto& a = *byStart[i - 1];
    const auto& b = *byStart[i];
    // The diarized speaker is compared as well, since different people can share one label. The
    // cut falls midway between the lines: an end at 4 and a start at 5 give 4.5.
    if (a.speaker != b.speaker || a.diarizedSpeaker != b.diarizedSpeaker) {
      cuts.push_back((a.end + b.start) / 2);
    }
  }
  std::ranges::sort(cuts);

  std::vector<TranscriptPass::Line> lines;
  for (const auto& region : recogniserWindows.regions(samples)) {
    // The samples begin at meeting time 0, so these seconds compare directly with the live lines'
    // times.
    const double start = static_cast<double>(region.lower) / sampleRate;
    const double end = static_cast<double>(region.upper) / sampleRate;
    std::vector<double> boundaries{start};
    for (double cut : cuts) {
      // Strict on both sides, so a cut on the region's edge adds no empty stretch.
      if (start < cut && cut < end) boundaries.push_back(cut);
    }
    boundaries.push_back(end);
    std::vector<Stretch> spans;
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
      // A region from 10 to 20 with a cut at 14 and English from 12 to 13 becomes 10–12, 13–14 and
      // 14–20.
      for (const auto& span : pieces({boundaries[i - 1], boundaries[i]}, english, shortestSpan)) {
        spans.push_back(span);
      }
    }
    for (const auto& span : spans) {
      // Only a real overlap counts: a span ending at 8 does not match a Bangla line starting at 8.
      // Speech for which the live pass has no Bangla line is therefore not sent to the engine.
      const bool heardBangla = std::ranges::any_of(bangla, [&](const Stretch& b) {
        return std::max(span.lower, b.lower) < std::min(span.upper, b.upper);
      });
      if (!heardBangla) continue;
      const std::size_t from = sampleAt(span.lower, samples.size());
      const std::size_t to = std::max(from, sampleAt(span.upper, samples.size()));
      const std::vector<float> audio(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                     samples.begin() + static_cast<std::ptrdiff_t>(to));
      // The hyphens are removed last, so this also catches any that the clean-up leaves or adds.
      const std::string text = withoutDigitHyphens(
          pipeline_->postProcess(engine.transcribe(audio), SpokenLanguage::bangla));
      // The engine returns text without times, so the line takes the whole span's limits.
      if (!text.empty()) lines.push_back({.start = span.lower, .end = span.upper, .text = text});
    }
  }
  return lines;
}

// Takes no live lines, so unlike corePass it neither cuts at speaker changes nor leaves out
// English stretches.
std::vector<TranscriptPass::Line> TranscriptImprover::zipformerPass(
    std::span<const float> samples) const {
  std::vector<TranscriptPass::Line> lines;
  for (const auto& region : windows.regions(samples)) {
    const auto tokens = zipformer_->longPass(samples.subspan(region.lower, region.size()));
    // Token times count from the region's first sample; the offset moves them to meeting time, 3
    // seconds for a region starting at sample 48000.
    const double offset = static_cast<double>(region.lower) / sampleRate;
    for (auto& line : TranscriptPass::lines(tokens, offset, passPause, passMaxLine, passTail)) {
      line.text = pipeline_->postProcess(line.text, SpokenLanguage::bangla);
      if (!line.text.empty()) lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace nelva
