// The pocketsphinx backend on real speech, synthesised by flite (voice cmu_us_slt, 16 kHz) in
// each test: utterances cut at pauses with volatile readings before each final one, word times
// and confidences, contextual strings that make an unknown name recognisable, the second hearing
// of a cold start's first utterance, and the cepstral mean a session learns.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Platform/Speech/FullSearchReader.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxAnalyzer.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoderPool.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "tests/Support/DegradedSpeech.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using testing::sentencesWithPauses;
using testing::synthesizeSpeech;
using testing::wordErrorRate;

constexpr std::size_t chunk = 1024;

// Gives the decoder the speech as 16-bit samples, in pieces of `piece`, inside an utterance it has
// started.
void feedInPieces(PocketsphinxDecoder& decoder, const std::vector<float>& speech,
                  std::size_t piece = chunk) {
  std::vector<std::int16_t> samples(speech.size());
  std::transform(speech.begin(), speech.end(), samples.begin(), toInt16Sample);
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    decoder.process(std::span(samples).subspan(at, std::min(piece, samples.size() - at)));
  }
}

const std::vector<std::string>& sentences() {
  static const std::vector<std::string> list = {
      "Please send the report to the team before the meeting tomorrow morning.",
      "We need to finish the budget review by Friday afternoon.",
      "Can you check whether the new office is ready for the visitors?",
      "Thank you for your help with the project."};
  return list;
}

std::string joinedSentences() {
  std::string text;
  for (const std::string& s : sentences()) text += s + " ";
  return text;
}

// The samples as input buffers of `piece` floats, the decoder's detector looked at after each.
void feedInPieces(const AsyncStream<AnalyzerInput>& input, const std::vector<float>& samples,
                  std::size_t piece = chunk) {
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    const std::size_t n = std::min(piece, samples.size() - at);
    auto buffer = SpeechAudioBuffer::make(SpeechAudioFormat::nelvaInput(), n);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, buffer->floats().begin());
    buffer->setFrameLength(static_cast<std::uint32_t>(n));
    input.yield(AnalyzerInput{std::move(*buffer)});
  }
}

// Everything one analyser issued for the samples, fed in chunks of 1024 as floats.
std::vector<TranscriptionResult> analyse(const std::shared_ptr<PocketsphinxSpeechBackend>& backend,
                                         const std::vector<float>& samples,
                                         TranscriptionOptions options,
                                         std::vector<std::string> context = {}) {
  auto transcriber =
      std::make_shared<SpeechTranscriber>(PocketsphinxSpeechBackend::english(), options);
  auto analyzer = backend->makeAnalyzer(transcriber);
  if (!context.empty()) analyzer->setContext(AnalysisContext::general(std::move(context)));
  analyzer->prepareToAnalyze(SpeechAudioFormat::nelvaInput());
  AsyncStream<AnalyzerInput> input;
  analyzer->start(input);
  feedInPieces(input, samples);
  input.finish();
  analyzer->finalizeAndFinishThroughEndOfInput();
  std::vector<TranscriptionResult> results;
  while (auto result = transcriber->results().next(deadlineAfter(60.0))) {
    results.push_back(std::move(*result));
  }
  return results;
}

std::string finalText(const std::vector<TranscriptionResult>& results) {
  std::string text;
  for (const auto& result : results) {
    if (result.isFinal) text += result.text() + " ";
  }
  return text;
}

std::vector<TranscriptionResult> finals(const std::vector<TranscriptionResult>& results) {
  std::vector<TranscriptionResult> list;
  for (const auto& result : results) {
    if (result.isFinal) list.push_back(result);
  }
  return list;
}

class PocketsphinxSpeech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    talk_ = new std::vector<float>(sentencesWithPauses(sentences(), 0.8));
  }
  static void TearDownTestSuite() {
    delete talk_;
    talk_ = nullptr;
  }
  static std::vector<float>* talk_;
};

std::vector<float>* PocketsphinxSpeech::talk_ = nullptr;

TEST_F(PocketsphinxSpeech, HearsEachSentenceAsOneUtteranceWithVolatileReadingsFirst) {
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  const auto results =
      analyse(backend, *talk_,
              {.volatileResults = true, .audioTimeRange = true, .transcriptionConfidence = true});
  const auto settled = finals(results);
  ASSERT_EQ(settled.size(), sentences().size()) << finalText(results);

  // Every utterance shows a volatile reading before its final one.
  bool volatileSinceFinal = false;
  for (const auto& result : results) {
    if (result.isFinal) {
      EXPECT_TRUE(volatileSinceFinal)
          << "a final result came without a volatile one: " << result.text();
      volatileSinceFinal = false;
    } else {
      volatileSinceFinal = true;
    }
  }

  const double wer = wordErrorRate(joinedSentences(), finalText(results));
  EXPECT_LT(wer, 0.20) << finalText(results);

  // Words are timed in order, inside the audio, and each utterance lies where its sentence was
  // spoken.
  const double duration = static_cast<double>(talk_->size()) / 16000.0;
  double previousEnd = 0;
  double sentenceStart = 0;
  for (std::size_t k = 0; k < settled.size(); ++k) {
    SCOPED_TRACE(settled[k].text());
    const double sentenceEnd =
        sentenceStart + static_cast<double>(synthesizeSpeech(sentences()[k]).size()) / 16000.0;
    for (const TranscriptionRun& run : settled[k].runs) {
      if (run.text == " ") {
        EXPECT_FALSE(run.timeRange);
        continue;
      }
      ASSERT_TRUE(run.timeRange) << run.text;
      ASSERT_TRUE(run.confidence) << run.text;
      EXPECT_GE(run.timeRange->start, previousEnd - 0.02) << run.text;
      EXPECT_GT(run.timeRange->duration, 0.0) << run.text;
      EXPECT_LE(run.timeRange->end(), duration);
      EXPECT_GE(run.timeRange->start, sentenceStart - 0.1) << run.text;
      EXPECT_LE(run.timeRange->end(), sentenceEnd + 0.3) << run.text;
      EXPECT_GE(*run.confidence, 0.0);
      EXPECT_LE(*run.confidence, 1.0);
      previousEnd = run.timeRange->end();
    }
    sentenceStart = sentenceEnd + 0.8;
  }
}

TEST_F(PocketsphinxSpeech, AShortUtterancesPausesAreReadAcrossAndALongOnesStillEndIt) {
  // Long pauses, most of which the detector leaves out of what the search sees: the words after
  // one must still be timed after it.
  const double pause = 1.5;
  const std::vector<float> talk = sentencesWithPauses(sentences(), pause);
  std::vector<std::pair<double, double>> spoken;  // each sentence's start and end
  double at = 0;
  for (const std::string& sentence : sentences()) {
    const double length = static_cast<double>(synthesizeSpeech(sentence).size()) / 16000.0;
    spoken.emplace_back(at, at + length);
    at += length + pause;
  }
  // Reached in the pause after the second sentence and in no other: the first two sentences
  // are one utterance, the last two another. Read by the tree search, and by the full search
  // following it.
  for (const double fullSearch : {0.0, 60.0}) {
    SCOPED_TRACE(fullSearch > 0 ? "the full search's reading" : "the tree search's reading");
    PocketsphinxSpeechBackend::Configuration configuration;
    configuration.shortestUtteranceSeconds = spoken[1].second;
    configuration.fullSearchBudgetSeconds = fullSearch;
    ASSERT_LT(spoken[3].first - spoken[1].second - 0.5, configuration.shortestUtteranceSeconds);
    auto backend = std::make_shared<PocketsphinxSpeechBackend>(configuration);
    const auto results = analyse(backend, talk, {.volatileResults = true, .audioTimeRange = true});
    const auto settled = finals(results);
    ASSERT_EQ(settled.size(), 2u) << finalText(results);
    EXPECT_LT(wordErrorRate(joinedSentences(), finalText(results)), 0.20) << finalText(results);

    for (std::size_t k = 0; k < settled.size(); ++k) {
      SCOPED_TRACE(settled[k].text());
      // Each word lies in one of its utterance's two sentences, and each has words of its own.
      std::vector<int> inSentence(2, 0);
      for (const TranscriptionRun& run : settled[k].runs) {
        if (run.text == " ") continue;
        ASSERT_TRUE(run.timeRange) << run.text;
        bool placed = false;
        for (std::size_t s = 0; s < 2; ++s) {
          const auto [start, end] = spoken[2 * k + s];
          if (run.timeRange->start >= start - 0.1 && run.timeRange->end() <= end + 0.3) {
            ++inSentence[s];
            placed = true;
          }
        }
        EXPECT_TRUE(placed) << run.text << " at " << run.timeRange->start;
      }
      EXPECT_GE(inSentence[0], 3);
      EXPECT_GE(inSentence[1], 3);
    }
  }
}

TEST_F(PocketsphinxSpeech, GivesOnlyFinalResultsWithoutTheVolatileOption) {
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  const auto results = analyse(backend, *talk_, {});
  ASSERT_FALSE(results.empty());
  for (const auto& result : results) {
    EXPECT_TRUE(result.isFinal);
    for (const auto& run : result.runs) {
      EXPECT_FALSE(run.timeRange);
      EXPECT_FALSE(run.confidence);
    }
  }
  EXPECT_LT(wordErrorRate(joinedSentences(), finalText(results)), 0.20);
}

TEST_F(PocketsphinxSpeech, ContextualStringsMakeAnUnknownNameRecognisable) {
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  const std::vector<float> speech =
      sentencesWithPauses({"Please call Quennavale about the contract."}, 0.6);
  const std::string without = finalText(analyse(backend, speech, {}));
  const std::string with = finalText(analyse(backend, speech, {}, {"Quennavale", "contract"}));
  EXPECT_EQ(without.find("Quennavale"), std::string::npos) << without;
  EXPECT_NE(with.find("Quennavale"), std::string::npos) << with;
  EXPECT_LE(wordErrorRate("please call quennavale about the contract", with), 0.2) << with;
}

// The analyser of a session run over the samples, with what it issued.
struct Session {
  std::shared_ptr<PocketsphinxAnalyzer> analyzer;
  std::string text;
  double finalizeMs = 0;  // what the final reading took once the input had ended
};

Session session(const std::shared_ptr<PocketsphinxSpeechBackend>& backend,
                const std::vector<float>& samples, std::optional<std::string> source = {},
                TranscriptionOptions options = {}, std::size_t bufferFrames = 0) {
  auto transcriber =
      std::make_shared<SpeechTranscriber>(PocketsphinxSpeechBackend::english(), options);
  auto analyzer =
      std::dynamic_pointer_cast<PocketsphinxAnalyzer>(backend->makeAnalyzer(transcriber));
  if (source) {
    AnalysisContext context;
    context.audioSource = source;
    analyzer->setContext(context);
  }
  analyzer->prepareToAnalyze(SpeechAudioFormat::nelvaInput());
  AsyncStream<AnalyzerInput> input;
  analyzer->start(input);
  // In buffers of bufferFrames, as a microphone gives them; 0: all in one.
  feedInPieces(input, samples,
               bufferFrames > 0 ? bufferFrames : std::max<std::size_t>(samples.size(), 1));
  input.finish();
  const auto before = MonotonicClock::now();
  analyzer->finalizeAndFinishThroughEndOfInput();
  const double finalizeMs = millisecondsBetween(before, MonotonicClock::now());
  std::vector<TranscriptionResult> results;
  while (auto result = transcriber->results().next(deadlineAfter(60.0))) results.push_back(*result);
  return {analyzer, finalText(results), finalizeMs};
}

TEST_F(PocketsphinxSpeech, AColdStartsFirstUtteranceIsHeardAgainWhenTheBudgetAllows) {
  // Quiet speech sits far from the model's starting cepstral mean.
  const std::string sentence = "The quick brown fox jumps over the lazy dog.";
  std::vector<float> quiet = sentencesWithPauses({sentence}, 0.6);
  for (float& sample : quiet) sample *= 0.05f;

  // Room for the second hearing whatever the machine's speed; the default budget is the next
  // test's.
  auto warmed =
      std::make_shared<PocketsphinxSpeechBackend>(PocketsphinxSpeechBackend::Configuration{
          .warmUpBudgetSeconds = 60, .warmUpPauseBudgetSeconds = 60});
  auto once = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.warmUpFirstUtterance = false});
  ASSERT_FALSE(warmed->hasWarmCepstralMean(PocketsphinxSpeechBackend::english()));
  const Session twice = session(warmed, quiet);
  const Session single = session(once, quiet);
  EXPECT_TRUE(twice.analyzer->heardFirstUtteranceTwice());
  EXPECT_FALSE(single.analyzer->heardFirstUtteranceTwice());
  EXPECT_LE(wordErrorRate(sentence, twice.text), 0.25) << twice.text;
  EXPECT_LE(wordErrorRate(sentence, single.text), 0.25) << single.text;

  // A later session starts from the mean the last one left, and needs no second hearing.
  EXPECT_TRUE(warmed->hasWarmCepstralMean(PocketsphinxSpeechBackend::english()));
  const Session later = session(warmed, quiet);
  EXPECT_FALSE(later.analyzer->heardFirstUtteranceTwice());
  EXPECT_LE(wordErrorRate(sentence, later.text), 0.25) << later.text;
}

TEST_F(PocketsphinxSpeech, APauseReachedAfterTheFinalWasAskedForHasOnlyTheEndsBudget) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog.";
  std::vector<float> quiet = sentencesWithPauses({sentence, sentences()[1]}, 0.8);
  for (float& sample : quiet) sample *= 0.05f;
  // No second hearing at the end of the input, all the time in the world at a pause.
  const PocketsphinxSpeechBackend::Configuration budgets{.warmUpBudgetSeconds = 0,
                                                         .warmUpPauseBudgetSeconds = 60};
  for (const bool askedFirst : {false, true}) {
    SCOPED_TRACE(askedFirst ? "asked before the pause was reached" : "asked after the pause");
    auto backend = std::make_shared<PocketsphinxSpeechBackend>(budgets);
    auto transcriber = std::make_shared<SpeechTranscriber>(PocketsphinxSpeechBackend::english(),
                                                           TranscriptionOptions{});
    auto analyzer =
        std::dynamic_pointer_cast<PocketsphinxAnalyzer>(backend->makeAnalyzer(transcriber));
    analyzer->prepareToAnalyze(SpeechAudioFormat::nelvaInput());
    AsyncStream<AnalyzerInput> input;
    analyzer->start(input);
    feedInPieces(input, quiet);
    std::string text;
    if (!askedFirst) {
      // The pause has ended the utterance once its final reading is out.
      const auto first = transcriber->results().next(deadlineAfter(60.0));
      ASSERT_TRUE(first);
      text = first->text();
    }
    // Asked at once, the final is asked for while the decoder is still on the sentence.
    input.finish();
    analyzer->finalizeAndFinishThroughEndOfInput();
    while (auto result = transcriber->results().next(deadlineAfter(60.0))) text += result->text();
    EXPECT_EQ(analyzer->heardFirstUtteranceTwice(), !askedFirst);
    EXPECT_LE(wordErrorRate(sentence + " " + sentences()[1], text), 0.25) << text;
  }
}

TEST_F(PocketsphinxSpeech, ALongColdFirstUtteranceIsHeardOnceSoTheFinalIsNotLate) {
  // One long utterance: a second hearing would cost seconds after the last word.
  std::vector<float> speech;
  for (const std::string& sentence : sentences()) {
    const auto spoken = synthesizeSpeech(sentence);
    speech.insert(speech.end(), spoken.begin(), spoken.end());
  }
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  const Session cold = session(backend, speech);
  EXPECT_FALSE(cold.analyzer->heardFirstUtteranceTwice());
  EXPECT_LT(wordErrorRate(joinedSentences(), cold.text), 0.25) << cold.text;
}

TEST_F(PocketsphinxSpeech, TheLearntMeanWarmsTheFirstSessionOfTheNextProcess) {
  testing::TemporaryFolder folder;
  const PocketsphinxSpeechBackend::Configuration stored{.warmUpBudgetSeconds = 60,
                                                        .warmUpPauseBudgetSeconds = 60,
                                                        .cepstralMeanFolder = folder.path()};
  const std::vector<float> speech = sentencesWithPauses({sentences()[1]}, 0.6);
  {
    auto first = std::make_shared<PocketsphinxSpeechBackend>(stored);
    const Session cold = session(first, speech);
    EXPECT_TRUE(cold.analyzer->heardFirstUtteranceTwice());
    EXPECT_TRUE(first->hasWarmCepstralMean(PocketsphinxSpeechBackend::english()));
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(folder.path() / "en-us" / "microphone.json"));

  // Another backend, as in the next process: it starts warm, hears its first utterance once and
  // still gets it right.
  auto next = std::make_shared<PocketsphinxSpeechBackend>(stored);
  EXPECT_TRUE(next->hasWarmCepstralMean(PocketsphinxSpeechBackend::english()));
  EXPECT_FALSE(next->hasWarmCepstralMean(PocketsphinxSpeechBackend::english(), "phone X"));
  const Session warm = session(next, speech);
  EXPECT_FALSE(warm.analyzer->heardFirstUtteranceTwice());
  EXPECT_LE(wordErrorRate(sentences()[1], warm.text), 0.2) << warm.text;

  // A phone is a source of its own: cold, whatever the microphone learnt.
  const Session phone = session(next, speech, "phone X");
  EXPECT_EQ(phone.analyzer->audioSource(), "phone X");
  EXPECT_TRUE(phone.analyzer->heardFirstUtteranceTwice());
  EXPECT_TRUE(next->hasWarmCepstralMean(PocketsphinxSpeechBackend::english(), "phone X"));
}

// One source, two voices: a session of the low male diphone voice, telephone band, leaves its
// mean; the next session, the default voice at full band, must not be read through it. The
// second voice's reading from a fresh folder and after the first, with both budgets of a second
// hearing at `budget`, its audio given in buffers of `bufferFrames` (0: all at once).
struct TwoVoices {
  Session alone;
  Session after;
};

// A sentence read from a fresh folder, and from one whose stored mean a festival voice through
// the telephone band left. The sentence is the plain voice's, or with `throughTheSameBand` another
// (flite's) voice through that band.
TwoVoices readAfterAnotherVoice(double budget, std::size_t bufferFrames,
                                bool throughTheSameBand = false) {
  testing::TemporaryFolder folder;
  testing::DegradedSpeechMaker maker(folder.path());
  const std::vector<float> other = testing::readSpeechFile(
      maker.make({.text = sentences()[2],
                  .voice = {.name = "kal_diphone", .synthesizer = testing::Synthesizer::festival}},
                 testing::Degradation::telephone, "other"));
  const std::vector<float> speech =
      throughTheSameBand ? testing::readSpeechFile(
                               maker.make({.text = sentences()[1], .voice = {.name = "cmu_us_rms"}},
                                          testing::Degradation::telephone, "target"))
                         : sentencesWithPauses({sentences()[1]}, 0.6);
  const auto backend = [&](const std::string& name) {
    return std::make_shared<PocketsphinxSpeechBackend>(
        PocketsphinxSpeechBackend::Configuration{.warmUpBudgetSeconds = budget,
                                                 .warmUpPauseBudgetSeconds = budget,
                                                 .cepstralMeanFolder = folder.path() / name});
  };
  TwoVoices read{.alone = session(backend("fresh"), speech, {}, {}, bufferFrames)};
  auto spoilt = backend("spoilt");
  session(spoilt, other);
  EXPECT_TRUE(spoilt->hasWarmCepstralMean(PocketsphinxSpeechBackend::english()));
  read.after = session(spoilt, speech, {}, {}, bufferFrames);
  return read;
}

TEST_F(PocketsphinxSpeech, AStoredMeanOfAnotherVoiceIsDroppedAndTheSessionReadsAsAFreshOne) {
  const TwoVoices read = readAfterAnotherVoice(60, 0);
  ASSERT_TRUE(read.alone.analyzer->heardFirstUtteranceTwice());
  EXPECT_TRUE(read.after.analyzer->heardFirstUtteranceTwice());
  // Heard again from its own mean, the utterance is read word for word as from a fresh folder.
  EXPECT_EQ(read.after.text, read.alone.text);
}

TEST_F(PocketsphinxSpeech, AStoredMeanOfAnotherVoiceFoundPastTheBudgetIsLeftWithoutHearingAgain) {
  // No second hearing fits the budget: the decoder does not fall behind the speaker to hear again
  // what it has read; the rest of the utterance is read from its own mean. In tenth-second
  // buffers, so that the voice is judged while the utterance goes on.
  const TwoVoices read = readAfterAnotherVoice(0, 1600);
  EXPECT_FALSE(read.after.analyzer->heardFirstUtteranceTwice());
  // The words read before the voice was judged (its first second) stand: up to four of the nine
  // more wrong than the fresh reading.
  EXPECT_LE(wordErrorRate(sentences()[1], read.after.text),
            wordErrorRate(sentences()[1], read.alone.text) + 4.0 / 9)
      << "after the other voice: " << read.after.text << "\nfresh: " << read.alone.text;
}

TEST_F(PocketsphinxSpeech, AnotherVoiceThroughTheSameBandKeepsTheStoredMean) {
  // The band is most of the stored mean, and the model's own guess lies far further from it: the
  // session goes on from the stored mean, reading within a word of a fresh one that hears its
  // first utterance again once its own mean is learnt.
  const TwoVoices read = readAfterAnotherVoice(60, 1600, true);
  ASSERT_TRUE(read.alone.analyzer->heardFirstUtteranceTwice());
  EXPECT_FALSE(read.after.analyzer->heardFirstUtteranceTwice());
  EXPECT_LE(wordErrorRate(sentences()[1], read.after.text),
            wordErrorRate(sentences()[1], read.alone.text) + 1.0 / 9)
      << "after the other voice: " << read.after.text << "\nfresh: " << read.alone.text;
}

TEST(CepstralMeanFit, AStoredMeanFitsAnUtteranceOfTheSameVoiceAndNotAnotherOne) {
  // Means the product stored after dictating recordings of one speaker: her mean over six 5 s
  // sentences, one of those sentences, a one-word prompt of hers (1 s), a synthesised voice, and
  // another of her sentences 15 dB quieter.
  const std::vector<float> speaker = {57.17f, 6.61f,  10.58f, 11.53f, 0.52f,  4.65f, -4.71f,
                                      5.19f,  -0.06f, 1.23f,  -2.08f, -2.29f, 2.02f};
  const std::vector<float> sentence = {57.51f, 6.75f,  10.24f, 14.16f, -0.49f, 4.26f, -3.17f,
                                       2.46f,  -1.10f, 0.72f,  -1.83f, -2.08f, 0.62f};
  const std::vector<float> word = {48.67f, 0.38f, 16.93f, 9.82f,  -5.86f, -0.19f, 5.51f,
                                   1.89f,  2.90f, 14.12f, -4.21f, 8.70f,  -3.88f};
  const std::vector<float> voice = {51.72f,  2.66f,   11.63f,  21.65f, 10.39f, 2.29f, 7.59f,
                                    -13.06f, -10.28f, -10.97f, 12.82f, 1.36f,  3.90f};
  const std::vector<float> quieter = {40.72f, 7.98f,  12.71f, 14.99f, -3.76f, 6.16f, -3.06f,
                                      1.89f,  -1.93f, 0.86f,  -3.85f, -3.57f, 1.87f};
  // The English model's own mean, what a session starts from without a stored one; the means
  // the product stored for two synthesised voices through the telephone band; and one of the
  // speaker's prompts, clean, heard after the first of them.
  const std::vector<float> model = {41.00f, -5.29f, -0.12f, 5.09f,  2.48f,  -4.07f, -1.37f,
                                    -1.78f, -5.08f, -2.05f, -6.45f, -1.42f, 1.17f};
  const std::vector<float> telephone = {48.12f,  36.47f, -41.15f, 27.73f,  -20.89f, -31.90f, 14.05f,
                                        -39.16f, -9.69f, -0.42f,  -25.80f, 9.03f,   -12.39f};
  const std::vector<float> otherTelephone = {40.54f,  32.92f, -29.48f, 42.14f,  -9.89f,
                                             -22.72f, 17.10f, -43.03f, -26.14f, -13.53f,
                                             -23.64f, 10.21f, -10.96f};
  const std::vector<float> prompt = {60.39f, -2.60f, 14.31f, 14.27f, 4.74f,  -1.70f, -3.84f,
                                     2.17f,  0.60f,  5.46f,  -6.27f, -2.54f, -3.89f};
  const std::vector<float> none;
  struct Case {
    const char* name;
    const std::vector<float>& stored;
    const std::vector<float>& own;
    int frames;
    const std::vector<float>& fallback;
    bool fits;
  } cases[] = {
      {"a sentence of the same voice", speaker, sentence, 480, none, true},
      {"a one-word prompt of the same voice", speaker, word, 80, none, true},
      {"another voice", speaker, voice, 480, none, false},
      {"the same voice 15 dB quieter", speaker, quieter, 480, none, false},
      {"another voice, however short", speaker, voice, 1, none, true},
      // The band every voice through it shares is most of the stored mean: the model's own lies
      // much further from the next voice on the telephone.
      {"another voice through the same telephone band", telephone, otherTelephone, 394, model,
       true},
      {"another voice through the same band, nothing to start from instead", telephone,
       otherTelephone, 394, none, false},
      {"a clean voice after the telephone", telephone, prompt, 80, model, false},
      {"another voice that the model's own mean lies nearer", voice, sentence, 480, model, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CepstralMeanStore::fits(c.stored, c.own, c.frames, c.fallback), c.fits);
  }
  // Means that cannot be compared never fit.
  EXPECT_FALSE(CepstralMeanStore::fits(speaker, std::vector<float>(12, 0.0f), 480));
  EXPECT_FALSE(CepstralMeanStore::fits(speaker, {}, 480));
}

TEST_F(PocketsphinxSpeech, TheMeanLearntIsEverythingHeardNotTheLibrarysLastUpdate) {
  PocketsphinxSpeechBackend backend;
  PocketsphinxDecoder decoder(backend.modelFiles(PocketsphinxSpeechBackend::english()));
  std::vector<float> start = decoder.cepstralMean();
  ASSERT_FALSE(start.empty());
  start[0] -= 20;  // far quieter than the speech to come
  decoder.setCepstralMean(start);
  // Long enough for the library's window to fill and move its mean once, with seconds of speech
  // after that which it has not taken in yet when the utterance is about to end.
  const std::vector<float> speech = synthesizeSpeech(sentences()[0] + " " + sentences()[1]);
  decoder.startUtterance();
  feedInPieces(decoder, speech);
  const std::vector<float> before = decoder.cepstralMean();
  decoder.endUtterance();
  const std::vector<float> after = decoder.cepstralMean();
  ASSERT_EQ(after.size(), start.size());
  EXPECT_GT(after[0], start[0] + 2) << "the speech's frames are in what was learnt";
  // The end of the utterance adds its last frame or two: what it ends with was known before it,
  // so an end that the library skips (it does, now and then) loses nothing.
  EXPECT_NEAR(before[0], after[0], 0.2);
}

TEST_F(PocketsphinxSpeech, AWarmMeanFollowsTheSpeechWithinAnUtteranceHoweverItsAudioIsCut) {
  PocketsphinxSpeechBackend backend;
  const std::string said = sentences()[0] + " " + sentences()[1];
  const std::vector<float> speech = synthesizeSpeech(said);
  std::vector<std::string> readings;
  std::vector<std::vector<float>> means;
  for (const std::size_t piece : {std::size_t{371}, std::size_t{5000}}) {
    PocketsphinxDecoder decoder(backend.modelFiles(PocketsphinxSpeechBackend::english()));
    // A stored mean far quieter than the speech, as another room or microphone leaves it.
    std::vector<float> start = decoder.cepstralMean();
    start[0] -= 20;
    decoder.setCepstralMean(start);
    decoder.startUtterance();
    feedInPieces(decoder, speech, piece);
    decoder.endUtterance();
    readings.push_back(decoder.hypothesis());
    means.push_back(decoder.cepstralMean());
  }
  EXPECT_EQ(readings[0], readings[1]);
  EXPECT_EQ(means[0], means[1]);
  // The library alone keeps the stored mean until its window fills, near the utterance's end,
  // and reads 12 of these 22 words wrong.
  EXPECT_LE(wordErrorRate(said, readings[0]), 0.45) << readings[0];
}

TEST_F(PocketsphinxSpeech, ASessionThatRecognisesNothingTeachesTheSourceNothing) {
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  const Session silent = session(backend, std::vector<float>(16000 * 2, 0.0f));
  EXPECT_TRUE(silent.text.empty()) << silent.text;
  EXPECT_FALSE(backend->hasWarmCepstralMean(PocketsphinxSpeechBackend::english()));
}

TEST_F(PocketsphinxSpeech, APooledDecoderIsLentOnlyForItsOwnSearchAndReadsAsAFreshOne) {
  const std::vector<float> clean = sentencesWithPauses({sentences()[0], sentences()[2]}, 0.6);
  std::vector<float> quiet = clean;
  for (float& sample : quiet) sample *= 0.05f;
  const std::vector<const std::vector<float>*> forms = {&clean, &quiet};
  // No mean carried, so every session starts as a process's first; budgets no machine misses,
  // so the second hearing and the best path never depend on its speed.
  PocketsphinxSpeechBackend::Configuration loads{.carryCepstralMean = false,
                                                 .warmUpBudgetSeconds = 60,
                                                 .warmUpPauseBudgetSeconds = 60,
                                                 .bestPathBudgetSeconds = 60};
  PocketsphinxSpeechBackend::Configuration reuses = loads;
  reuses.reuseDecoders = true;
  const TranscriptionOptions chunkReading{.audioTimeRange = true, .transcriptionConfidence = true};
  for (const std::vector<float>* speech : forms) {
    SCOPED_TRACE(speech == &clean ? "clean" : "quiet");
    auto pooled = std::make_shared<PocketsphinxSpeechBackend>(reuses);
    // Dictation's tree search, then a meeting chunk's full search: two decoders.
    const std::string dictated = session(pooled, *speech).text;
    const std::string chunk = finalText(analyse(pooled, *speech, chunkReading));
    EXPECT_FALSE(dictated.empty());
    EXPECT_FALSE(chunk.empty());
    EXPECT_EQ(pooled->decoderPool()->loads(), 2u);
    EXPECT_EQ(pooled->decoderPool()->free(), 2u);
    // Each borrows its own search's decoder again, in the other order, and reads as before.
    EXPECT_EQ(finalText(analyse(pooled, *speech, chunkReading)), chunk);
    EXPECT_EQ(session(pooled, *speech).text, dictated);
    EXPECT_EQ(pooled->decoderPool()->loads(), 2u);
    // As freshly loaded decoders read it.
    auto loading = std::make_shared<PocketsphinxSpeechBackend>(loads);
    EXPECT_EQ(session(loading, *speech).text, dictated);
    EXPECT_EQ(finalText(analyse(loading, *speech, chunkReading)), chunk);
  }
}

TEST_F(PocketsphinxSpeech, ThePoolLendsADecoderOnlyForTheSearchItWasLoadedWith) {
  PocketsphinxSpeechBackend backend;
  const PocketsphinxModelFiles files = backend.modelFiles(PocketsphinxSpeechBackend::english());
  PocketsphinxDecoderPool pool;
  const PocketsphinxSearch searches[] = {PocketsphinxSearch::tree, PocketsphinxSearch::full,
                                         PocketsphinxSearch::fullInTime};
  for (const PocketsphinxSearch search : searches) {
    PocketsphinxDecoderPool::Lent lent = pool.take(files, search, {});
    EXPECT_FALSE(lent.reused);
    pool.giveBack(std::move(lent));
  }
  EXPECT_EQ(pool.loads(), 3u) << "each search loads its own decoder";
  for (const PocketsphinxSearch search : searches) {
    PocketsphinxDecoderPool::Lent lent = pool.take(files, search, {});
    EXPECT_TRUE(lent.reused);
    pool.giveBack(std::move(lent));
  }
  EXPECT_EQ(pool.loads(), 3u);
  EXPECT_EQ(pool.free(), 3u);
}

TEST_F(PocketsphinxSpeech, FinishedAudioReadWholeKeepsItsPausesAndReadsTheSameAfterAnyOther) {
  // Two sentences with a long pause, which the decoder's detector leaves out of what its search
  // sees; the words after it must still be placed after it.
  const std::vector<float> first = synthesizeSpeech(sentences()[0]);
  const double pause = 2.5;
  const std::vector<float> talk = sentencesWithPauses({sentences()[0], sentences()[2]}, pause);
  const double firstEnds = static_cast<double>(first.size()) / 16000.0;
  const TranscriptionOptions chunkReading{.audioTimeRange = true, .transcriptionConfidence = true};
  PocketsphinxSpeechBackend::Configuration whole{
      .carryCepstralMean = false, .readFinishedInputWhole = true, .reuseDecoders = true};
  auto backend = std::make_shared<PocketsphinxSpeechBackend>(whole);

  const auto results = analyse(backend, talk, chunkReading);
  // One reading for the whole input.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].isFinal);
  const std::string reference = sentences()[0] + " " + sentences()[2];
  EXPECT_LT(wordErrorRate(reference, results[0].text()), 0.25) << results[0].text();
  std::size_t before = 0;
  std::size_t after = 0;
  double lastStart = 0;
  for (const TranscriptionRun& run : results[0].runs) {
    if (run.text == " ") continue;
    ASSERT_TRUE(run.timeRange) << run.text;
    ASSERT_TRUE(run.confidence) << run.text;
    EXPECT_GE(run.timeRange->start, lastStart) << run.text;
    lastStart = run.timeRange->start;
    const double end = run.timeRange->start + run.timeRange->duration;
    EXPECT_LE(end, static_cast<double>(talk.size()) / 16000.0 + 0.05) << run.text;
    // No word lies in the pause.
    EXPECT_TRUE(end <= firstEnds + 0.3 || run.timeRange->start >= firstEnds + pause - 0.3)
        << run.text << " at " << run.timeRange->start << " to " << end;
    ++(run.timeRange->start < firstEnds + pause / 2 ? before : after);
  }
  EXPECT_GE(before, 8u);
  EXPECT_GE(after, 8u);

  // Its reading depends on nothing but its input: the same after a quiet, different one, on the
  // decoder that read it, and on a decoder of its own.
  std::vector<float> quiet = synthesizeSpeech(sentences()[3]);
  for (float& sample : quiet) sample *= 0.05f;
  EXPECT_FALSE(finalText(analyse(backend, quiet, chunkReading)).empty());
  EXPECT_EQ(finalText(analyse(backend, talk, chunkReading)), finalText(results));
  EXPECT_EQ(backend->decoderPool()->loads(), 1u);
  EXPECT_TRUE(backend->sessionsIndependent(PocketsphinxSpeechBackend::english(), "microphone"));
  auto fresh = std::make_shared<PocketsphinxSpeechBackend>(whole);
  EXPECT_EQ(finalText(analyse(fresh, talk, chunkReading)), finalText(results));
  // Silence, which the detector leaves nothing of, reads as nothing.
  EXPECT_TRUE(analyse(fresh, std::vector<float>(3 * 16000, 0.0f), chunkReading).empty());
}

TEST_F(PocketsphinxSpeech, InputLongerThanOneWholeReadIsReadInPiecesEachInItsOwnTime) {
  const std::vector<float> first = synthesizeSpeech(sentences()[0]);
  const double pause = 1.5;
  const std::vector<float> talk = sentencesWithPauses({sentences()[0], sentences()[2]}, pause);
  const double firstEnds = static_cast<double>(first.size()) / 16000.0;
  // The longest read ends in the pause: the second sentence is a piece of its own.
  const double longest = firstEnds + pause / 2;
  auto backend = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.carryCepstralMean = false,
                                               .readFinishedInputWhole = true,
                                               .longestWholeReadSeconds = longest});
  const auto results =
      analyse(backend, talk, {.audioTimeRange = true, .transcriptionConfidence = true});
  ASSERT_EQ(results.size(), 2u) << finalText(results);
  EXPECT_LT(wordErrorRate(sentences()[0], results[0].text()), 0.25) << results[0].text();
  EXPECT_LT(wordErrorRate(sentences()[2], results[1].text()), 0.25) << results[1].text();
  for (std::size_t piece = 0; piece < results.size(); ++piece) {
    ASSERT_TRUE(results[piece].isFinal);
    for (const TranscriptionRun& run : results[piece].runs) {
      if (run.text == " ") continue;
      ASSERT_TRUE(run.timeRange) << run.text;
      const double end = run.timeRange->start + run.timeRange->duration;
      if (piece == 0) {
        EXPECT_LE(end, firstEnds + 0.3) << run.text;
      } else {
        // Counted from the input's start, not from the piece's.
        EXPECT_GE(run.timeRange->start, firstEnds + pause - 0.3) << run.text;
        EXPECT_LE(end, static_cast<double>(talk.size()) / 16000.0 + 0.05) << run.text;
      }
    }
  }
}

// Dictation's options: volatile readings as the audio comes, then the final one.
const TranscriptionOptions live{.volatileResults = true, .audioTimeRange = true};

// Single sentences in 20 dB noise, where the full search (as the full-search reader runs it, with
// a narrower successor window in the flat search) and the tree search with the best path read
// differently (the tests look for the first that does).
struct NoisyTake {
  std::vector<float> samples;
  std::string fullSearch;  // the raw decoder's reading with the reader's options, cold
  std::string treeSearch;  // without the flat search
};

std::optional<NoisyTake> noisyTakeReadTwoWays(const std::filesystem::path& folder) {
  testing::DegradedSpeechMaker maker(folder);
  const std::vector<std::string> texts = {
      "please send the quarterly report to the whole team before the meeting tomorrow",
      "can you call the doctor and move my appointment to friday afternoon",
      "our customers want faster delivery and better prices this year"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const testing::SpokenText spoken{.text = texts[i], .voice = testing::speechSetVoices()[i]};
    NoisyTake take{.samples = testing::readSpeechFile(maker.make(
                       spoken, testing::Degradation::noise20, "take" + std::to_string(i)))};
    // Each on a decoder just loaded, as the analysers below start.
    take.fullSearch = testing::RawPocketsphinx({.narrowFlatWindow = true}).decode(take.samples);
    take.treeSearch = testing::RawPocketsphinx({.flatSearch = false}).decode(take.samples);
    if (take.fullSearch != take.treeSearch) return take;
  }
  return std::nullopt;
}

TEST_F(PocketsphinxSpeech, ALiveFinalIsTheFullSearchsReadingWhenItComesWithinTheBudget) {
  testing::TemporaryFolder folder;
  const std::optional<NoisyTake> take = noisyTakeReadTwoWays(folder.path());
  ASSERT_TRUE(take) << "no take read differently by the two searches";
  // Every session as a process's first, heard once, its best path always taken: the tree
  // search's reading is then the raw decoder's without the flat search.
  PocketsphinxSpeechBackend::Configuration treeOnly{
      .warmUpFirstUtterance = false, .carryCepstralMean = false, .bestPathBudgetSeconds = 60};
  PocketsphinxSpeechBackend::Configuration followed = treeOnly;
  followed.fullSearchBudgetSeconds = 60;

  const Session tree = session(std::make_shared<PocketsphinxSpeechBackend>(treeOnly), take->samples,
                               std::nullopt, live);
  EXPECT_EQ(tree.text, take->treeSearch + " ");
  EXPECT_EQ(tree.analyzer->fullSearchFinals(), 0u);

  const Session full = session(std::make_shared<PocketsphinxSpeechBackend>(followed), take->samples,
                               std::nullopt, live);
  EXPECT_EQ(full.text, take->fullSearch + " ");
  EXPECT_GE(full.analyzer->finals(), 1u);
  EXPECT_EQ(full.analyzer->fullSearchFinals(), full.analyzer->finals());
}

TEST_F(PocketsphinxSpeech, ALiveFinalDoesNotWaitForAFullSearchThatComesLate) {
  // About 14 s of speech in one utterance: its flat search takes about a second after its end,
  // far more than the budget.
  std::vector<float> speech;
  for (const std::string& sentence : sentences()) {
    const auto spoken = synthesizeSpeech(sentence);
    speech.insert(speech.end(), spoken.begin(), spoken.end());
  }
  PocketsphinxSpeechBackend::Configuration treeOnly{.warmUpFirstUtterance = false,
                                                    .carryCepstralMean = false,
                                                    .reuseDecoders = true,
                                                    .bestPathBudgetSeconds = 60};
  PocketsphinxSpeechBackend::Configuration hurried = treeOnly;
  hurried.fullSearchBudgetSeconds = 0.001;
  PocketsphinxSpeechBackend::Configuration patient = treeOnly;
  patient.fullSearchBudgetSeconds = 60;
  // Nor is there time for the best path: the tree search's own reading stands.
  PocketsphinxSpeechBackend::Configuration treeAlone = treeOnly;
  treeAlone.bestPathBudgetSeconds = 0;
  const auto hurriedBackend = std::make_shared<PocketsphinxSpeechBackend>(hurried);
  const std::string expected =
      session(std::make_shared<PocketsphinxSpeechBackend>(treeAlone), speech, std::nullopt, live)
          .text;
  const Session waited =
      session(std::make_shared<PocketsphinxSpeechBackend>(patient), speech, std::nullopt, live);
  ASSERT_EQ(waited.analyzer->fullSearchFinals(), waited.analyzer->finals());

  Session late = session(hurriedBackend, speech, std::nullopt, live);
  EXPECT_EQ(late.text, expected);
  EXPECT_EQ(late.analyzer->fullSearchFinals(), 0u);
  EXPECT_GE(late.analyzer->finals(), 1u);
  // The tree search's own end only, not the flat search after it.
  EXPECT_LT(late.finalizeMs, waited.finalizeMs);

  // The reader finishes its search by itself once dropped, and gives its decoder back.
  late.analyzer.reset();
  const std::shared_ptr<PocketsphinxDecoderPool> pool = hurriedBackend->decoderPool();
  EXPECT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(120.0)));
  EXPECT_EQ(pool->loads(), 2u);
  EXPECT_EQ(pool->free(), 2u);
}

TEST_F(PocketsphinxSpeech, TheBestPathsWorkFollowsTheLatticeNotTheUtterancesLength) {
  // A short sentence in 20 dB noise, whose lattice is dense, and a longer clean one.
  testing::TemporaryFolder folder;
  testing::DegradedSpeechMaker maker(folder.path());
  const testing::Voice slow = testing::fliteVoices()[4];
  const std::vector<float> noisy = testing::readSpeechFile(maker.make(
      {.text = "we should finish the budget review before the end of the month", .voice = slow},
      testing::Degradation::noise20, "noisy"));
  const std::vector<float> clean = testing::readSpeechFile(maker.make(
      {.text = "the weather has been unusually warm this week so the garden needs more water",
       .voice = slow},
      testing::Degradation::clean, "clean"));
  ASSERT_LT(noisy.size(), clean.size());
  PocketsphinxSpeechBackend backend;
  const auto read = [&](const std::vector<float>& speech, std::string& bestPath) {
    // A decoder just loaded, as the raw one below is.
    PocketsphinxDecoder decoder(backend.modelFiles(PocketsphinxSpeechBackend::english()));
    decoder.startUtterance();
    feedInPieces(decoder, speech);
    decoder.endUtterance();
    const double work = decoder.bestPathWork();
    EXPECT_TRUE(decoder.findBestPath(false));
    bestPath = decoder.hypothesis();
    return work;
  };
  std::string noisyPath;
  std::string cleanPath;
  const double noisyWork = read(noisy, noisyPath);
  const double cleanWork = read(clean, cleanPath);
  EXPECT_GT(cleanWork, 0);
  EXPECT_GT(noisyWork, 10 * cleanWork) << "noisy " << noisyWork << ", clean " << cleanWork;
  // The path is taken through the lattice that was measured: the library's own best path.
  EXPECT_EQ(noisyPath, testing::RawPocketsphinx({.flatSearch = false}).decode(noisy));
  EXPECT_EQ(cleanPath, testing::RawPocketsphinx({.flatSearch = false}).decode(clean));
}

TEST_F(PocketsphinxSpeech, AFullSearchReaderTooFarBehindGivesUpAndEveryReadingIsNoneAtOnce) {
  const PocketsphinxModelFiles files = PocketsphinxModelFiles::inFolder(
      PocketsphinxSpeechBackend::Configuration::defaultModelRoot() / "en-us", "en-us");
  const std::vector<float> spoken = synthesizeSpeech(sentences()[1]);
  std::vector<std::int16_t> samples(spoken.size());
  std::transform(spoken.begin(), spoken.end(), samples.begin(), toInt16Sample);
  for (const std::size_t mostBehind : {samples.size() * 2, samples.size() / 2}) {
    const bool keepsUp = mostBehind > samples.size();
    SCOPED_TRACE(keepsUp ? "room for the utterance" : "half the utterance behind at most");
    FullSearchReader reader({.files = files, .mostBehindSamples = mostBehind});
    reader.startFrom(std::nullopt);
    reader.startUtterance();
    // Given all at once while the decoder still loads: all of it waits in the queue.
    reader.process(samples);
    const std::uint64_t n = reader.endUtterance();
    const auto before = MonotonicClock::now();
    const auto words = reader.reading(n, deadlineAfter(60.0));
    EXPECT_EQ(reader.gaveUp(), !keepsUp);
    if (keepsUp) {
      ASSERT_TRUE(words);
      std::string text;
      for (const DecodedWord& word : *words) text += word.text + " ";
      EXPECT_LE(wordErrorRate(sentences()[1], text), 0.25) << text;
    } else {
      EXPECT_FALSE(words);
      EXPECT_LT(millisecondsBetween(before, MonotonicClock::now()), 1000.0);
    }
  }
}

TEST_F(PocketsphinxSpeech, AFullSearchReaderLentAgainReadsAsAFreshOne) {
  testing::TemporaryFolder folder;
  const std::optional<NoisyTake> take = noisyTakeReadTwoWays(folder.path());
  ASSERT_TRUE(take) << "no take read differently by the two searches";
  const auto backend = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.warmUpFirstUtterance = false,
                                               .carryCepstralMean = false,
                                               .reuseDecoders = true,
                                               .bestPathBudgetSeconds = 60,
                                               .fullSearchBudgetSeconds = 60});
  {
    // An analysis prepared and never started gives both its decoders back.
    auto transcriber =
        std::make_shared<SpeechTranscriber>(PocketsphinxSpeechBackend::english(), live);
    backend->makeAnalyzer(transcriber)->prepareToAnalyze(SpeechAudioFormat::nelvaInput());
    ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(120.0)));
    EXPECT_EQ(backend->decoderPool()->free(), 2u);
  }
  // Another reading first, so that the lent reader has decoded something else before.
  session(backend, *talk_, std::nullopt, live);
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(120.0)));
  ASSERT_EQ(backend->decoderPool()->free(), 2u);
  const Session again = session(backend, take->samples, std::nullopt, live);
  EXPECT_EQ(again.text, take->fullSearch + " ");
  EXPECT_EQ(again.analyzer->fullSearchFinals(), again.analyzer->finals());
  EXPECT_EQ(backend->decoderPool()->loads(), 2u);
}

TEST_F(PocketsphinxSpeech, CancellingStopsTheAnalysisAtOnceAndEndsTheResults) {
  auto backend = std::make_shared<PocketsphinxSpeechBackend>();
  auto transcriber = std::make_shared<SpeechTranscriber>(
      PocketsphinxSpeechBackend::english(), TranscriptionOptions{.volatileResults = true});
  auto analyzer = backend->makeAnalyzer(transcriber);
  AsyncStream<AnalyzerInput> input;
  analyzer->start(input);  // prepares itself in its best format
  const SpeechAudioFormat format{.sampleFormat = SpeechSampleFormat::int16, .interleaved = true};
  for (int repeat = 0; repeat < 4; ++repeat) {
    for (std::size_t at = 0; at + chunk <= talk_->size(); at += chunk) {
      auto buffer = SpeechAudioBuffer::make(format, chunk);
      for (std::size_t i = 0; i < chunk; ++i) buffer->int16s()[i] = toInt16Sample((*talk_)[at + i]);
      buffer->setFrameLength(chunk);
      input.yield(AnalyzerInput{std::move(*buffer)});
    }
  }
  const auto before = MonotonicClock::now();
  analyzer->cancelAndFinishNow();
  EXPECT_LT(millisecondsBetween(before, MonotonicClock::now()), 2000.0)
      << "cancel waited for the queued audio";
  while (transcriber->results().next(deadlineAfter(10.0))) {
  }
  EXPECT_TRUE(transcriber->results().isFinished());
  EXPECT_NO_THROW(analyzer->finalizeAndFinishThroughEndOfInput());
  EXPECT_THROW(analyzer->start(AsyncStream<AnalyzerInput>()), SpeechAnalysisError);
}

}  // namespace
}  // namespace nelva
