// The English chunk recogniser over the scripted analysis backend: locale and contextual strings,
// how a buffer is fed (one-second pieces, converted when the analyser wants another format, the
// resampler's tail included), final results turned into timed words, and failures.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Platform/Speech/ScriptedSpeechBackend.hpp"

namespace nelva {
namespace {

using Script = ScriptedSpeechBackend::Script;
using Strings = std::vector<std::string>;

// Every field the tests do not vary is fixed here, so only the text, the language and the enabled
// flag can decide whether an entry reaches the contextual strings.
DictionaryEntry entry(std::string written, EntryLanguage language, bool enabled = true) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = {},
                         .language = language,
                         .source = EntrySource::user,
                         .enabled = enabled};
}

// A missing range or confidence is passed as std::nullopt, which is not the same as zero: the
// recogniser has to pick its own fallback for it.
TranscriptionRun run(std::string text, std::optional<SpeechTimeRange> range,
                     std::optional<double> confidence) {
  return TranscriptionRun{.text = std::move(text), .timeRange = range, .confidence = confidence};
}

// A 440 Hz sine at 16000 samples a second with a peak of 0.25, so a count of 40000 is 2.5 seconds.
// The steady level lets a test measure the sound at any point, for instance near the end.
std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000.0));
  }
  return samples;
}

// An exception_ptr cannot be looked into directly, so it is thrown again and caught by type. Any
// other exception, or a NelvaError of another kind or text, gives false instead of escaping into
// the test.
bool isModelMissing(const std::exception_ptr& error, const std::string& text) {
  try {
    std::rethrow_exception(error);
  } catch (const NelvaError& e) {
    return e.kind() == NelvaError::Kind::modelMissing && e.text() == text;
  } catch (...) {
  }
  return false;
}

class EnglishChunkRecognizerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedSpeechBackend> backend = std::make_shared<ScriptedSpeechBackend>();
};

TEST_F(EnglishChunkRecognizerTest, ContextualStringsFollowTheDictionaryThenNewHints) {
  EnglishChunkRecognizer recognizer("en-US", backend);
  recognizer.prepare(
      {entry("Quennavale", EntryLanguage::english), entry("Dhanmondi", EntryLanguage::both),
       entry("আমি", EntryLanguage::bangla), entry("Switched Off", EntryLanguage::english, false)},
      {"Dhanmondi", "sprint review", "sprint review", "quennavale"});
  // Enabled English and both-language entries come first, in dictionary order. Hints are compared
  // with those entries only, and exactly: "Dhanmondi" is dropped as already present, "sprint
  // review" stays twice, and "quennavale" stays because its case differs.
  EXPECT_EQ(recognizer.contextualStrings(),
            (Strings{"Quennavale", "Dhanmondi", "sprint review", "sprint review", "quennavale"}));
  EXPECT_EQ(recognizer.locale(), SpeechLocale("en-US"));
  EXPECT_EQ(backend->calls(), (Strings{"supportedLocale en-US", "status en-US"}));
}

TEST_F(EnglishChunkRecognizerTest, AResolvedLocaleIsNotLookedUpAgain) {
  EnglishChunkRecognizer recognizer("en-US", backend);
  recognizer.prepare({}, {"first"});
  // Emptying the log here leaves only what the second prepare asks for, so an empty log afterwards
  // means the locale came from the first one.
  backend->clearCalls();
  recognizer.prepare({}, {"second"});
  // The hints of the second prepare replace the first ones; they do not add up.
  EXPECT_EQ(recognizer.contextualStrings(), (Strings{"second"}));
  EXPECT_TRUE(backend->calls().empty());
}

TEST_F(EnglishChunkRecognizerTest, AMissingLocaleOrAssetsThrowModelMissingAndIsTriedAgain) {
  struct Case {
    const char* name;
    Script script;
  };
  // The two ways a model can be missing: the backend does not offer the language at all, or offers
  // it without having it installed. Both must give the same error.
  const Case cases[] = {
      {"not offered", Script{.supportedLocales = {"fr-FR"}, .installedLocales = {"fr-FR"}}},
      {"not installed", Script{.supportedLocales = {"en-US"}, .installedLocales = {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<ScriptedSpeechBackend>(c.script);
    // The underscore form is deliberate input: the error text must repeat the identifier exactly
    // as the caller gave it, while a later success reports the resolved "en-US".
    EnglishChunkRecognizer recognizer("en_GB", local);
    std::exception_ptr failure;
    try {
      recognizer.prepare({}, {"kept"});
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isModelMissing(failure, "en_GB"));
    // The strings are stored before the locale is looked up, so they outlast the failed
    // preparation, while the locale stays unset.
    EXPECT_EQ(recognizer.contextualStrings(), (Strings{"kept"}));
    EXPECT_FALSE(recognizer.locale());

    failure = nullptr;
    try {
      (void)recognizer.recognize(tone(100));
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_TRUE(isModelMissing(failure, "en_GB")) << "a recognition tries again, and fails";
    EXPECT_TRUE(recognizer.contextualStrings().empty()) << "its own preparation had none";
    // An analyser is made only once the model is known to be there, so neither failed attempt
    // leaves one behind.
    EXPECT_TRUE(local->analyzers().empty());

    // The same recogniser now succeeds, which shows that a failure is not remembered. The default
    // script has no final results, hence the empty list of words.
    local->setScript(Script{});
    EXPECT_TRUE(recognizer.recognize(tone(100)).empty());
    EXPECT_EQ(recognizer.locale(), SpeechLocale("en-US"));
  }
}

TEST_F(EnglishChunkRecognizerTest, AnEmptyBufferIsNotAnalysed) {
  EnglishChunkRecognizer recognizer("en-US", backend);
  // The recogniser still prepares itself, as the two logged calls show, but stops before it makes
  // an analyser. An empty buffer therefore still needs an installed model.
  EXPECT_TRUE(recognizer.recognize({}).empty());
  EXPECT_EQ(backend->calls(), (Strings{"supportedLocale en-US", "status en-US"}));
}

TEST_F(EnglishChunkRecognizerTest, RecognisesABufferInOneSecondPiecesAsFinalResults) {
  // The middle run holds only a space and has neither time nor confidence. It must add no word and
  // must not disturb the times of its neighbours, so three runs and one more result make four
  // words.
  backend->setScript(Script{
      .finals = {TranscriptionResult{
                     .runs = {run("send the", SpeechTimeRange{.start = 0.5, .duration = 0.6}, 0.8),
                              run(" ", std::nullopt, std::nullopt),
                              run("report", SpeechTimeRange{.start = 1.2, .duration = 0.5}, 0.6)},
                     .isFinal = true},
                 TranscriptionResult{
                     .runs = {run("today", SpeechTimeRange{.start = 2.0, .duration = 0.4}, 0.9)},
                     .isFinal = true}}});
  EnglishChunkRecognizer recognizer("en-US", backend);
  recognizer.prepare({entry("Quennavale", EntryLanguage::both)}, {});
  const std::vector<TimedWord> words = recognizer.recognize(tone(40000));
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].text, "send");
  // The run "send the" lasts 0.6 s from 0.5, so each of its two words gets 0.3 s: "send" ends at
  // 0.8, where "the" begins, and "the" ends at 1.1.
  EXPECT_DOUBLE_EQ(words[0].start, 0.5);
  EXPECT_DOUBLE_EQ(words[0].end, 0.8);
  EXPECT_EQ(words[1].text, "the");
  EXPECT_DOUBLE_EQ(words[1].start, 0.8);
  EXPECT_DOUBLE_EQ(words[1].end, 1.1);
  EXPECT_EQ(words[2], (TimedWord{.text = "report", .start = 1.2, .end = 1.7, .confidence = 0.6}));
  EXPECT_EQ(words[3], (TimedWord{.text = "today", .start = 2.0, .end = 2.4, .confidence = 0.9}));

  ASSERT_EQ(backend->analyzers().size(), 1u);
  const auto analyzer = backend->analyzers()[0];
  // Both options have to be asked for, since the words take their times and their confidence from
  // what the transcriber attaches to each run.
  EXPECT_EQ(analyzer->transcriber()->options(),
            (TranscriptionOptions{.audioTimeRange = true, .transcriptionConfidence = true}));
  // All contextual strings go to the analyser in one general context, set once for the
  // recognition.
  EXPECT_EQ(analyzer->contexts(),
            (std::vector<AnalysisContext>{AnalysisContext::general({"Quennavale"})}));
  std::vector<std::uint32_t> pieces;
  for (const auto& buffer : analyzer->inputs()) pieces.push_back(buffer.frameLength());
  // 40000 frames at 16000 a second make two full pieces and a remainder of 8000, which is sent as
  // it is and not filled up.
  EXPECT_EQ(pieces, (std::vector<std::uint32_t>{16000, 16000, 8000}));
  EXPECT_TRUE(analyzer->finalized());
}

// No prepare comes first here, so the first recognition resolves the locale itself. Each call then
// gets a new analyser and transcriber, so nothing heard in one buffer can carry over into the
// next.
TEST_F(EnglishChunkRecognizerTest, EveryRecognitionHasAnAnalyserOfItsOwn) {
  EnglishChunkRecognizer recognizer("en-US", backend);
  (void)recognizer.recognize(tone(1000));
  (void)recognizer.recognize(tone(1000));
  ASSERT_EQ(backend->analyzers().size(), 2u);
  EXPECT_NE(backend->analyzers()[0]->transcriber(), backend->analyzers()[1]->transcriber());
  EXPECT_TRUE(backend->analyzers()[0]->contexts().empty()) << "no strings, no context";
}

TEST_F(EnglishChunkRecognizerTest, ConvertsToTheAnalysersFormatAndSendsTheResamplersTail) {
  struct Case {
    const char* name;
    SpeechAudioFormat format;
  };
  // The cases cover a higher rate, a lower rate, and the same rate with another sample type, which
  // needs a conversion although the number of frames stays the same.
  const Case cases[] = {
      {"48 kHz float", SpeechAudioFormat{.sampleRate = 48000}},
      {"8 kHz float", SpeechAudioFormat{.sampleRate = 8000}},
      {"16 kHz int16 (pocketsphinx)",
       SpeechAudioFormat{.sampleFormat = SpeechSampleFormat::int16, .interleaved = true}},
  };
  // 37000 is no multiple of 16000, so the conversion runs over two full pieces and a short one of
  // 5000. At 48 kHz about 111000 frames must arrive, at 8 kHz about 18500.
  const std::vector<float> samples = tone(37000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<ScriptedSpeechBackend>(Script{.bestFormat = c.format});
    EnglishChunkRecognizer recognizer("en-US", local);
    (void)recognizer.recognize(samples);
    const auto analyzer = local->analyzers().at(0);
    EXPECT_EQ(analyzer->preparedFormat(), c.format);
    std::vector<float> received;
    for (const auto& buffer : analyzer->inputs()) {
      EXPECT_EQ(buffer.format(), c.format);
      const auto channel = buffer.channelFloats(0);
      received.insert(received.end(), channel.begin(), channel.end());
    }
    // Every input sample comes out: the count at the new rate, give or take one.
    const double expected = c.format.sampleRate / 16000.0 * static_cast<double>(samples.size());
    EXPECT_NEAR(static_cast<double>(received.size()), expected, 1.0);
    // The last of the tone is there too: its level holds up to the end.
    const std::size_t tail = static_cast<std::size_t>(c.format.sampleRate / 100);  // 10 ms
    // The sizes are unsigned, so a short result would wrap around in the subtraction below. The
    // assertion stops the test before that.
    ASSERT_GE(received.size(), 2 * tail);
    double energy = 0;
    // The window is the 10 ms just before the last 10 ms. At 48 kHz that is 480 frames, starting
    // 960 before the end.
    for (std::size_t i = received.size() - 2 * tail; i < received.size() - tail; ++i) {
      energy += received[i] * received[i];
    }
    // A sine with a peak of 0.25 has a root mean square of about 0.177. The window holds 4.4
    // periods, not a whole number, so the measured level may differ a little, hence the tolerance.
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(tail)), 0.25 / std::sqrt(2.0), 0.02);
  }
}

TEST_F(EnglishChunkRecognizerTest, AnalysisFailuresReachTheCallerWithoutWords) {
  struct Case {
    const char* name;
    Script script;
  };
  const auto failure = [](const char* what) {
    return std::make_exception_ptr(SpeechAnalysisError(what));
  };
  // Each case has this word ready to deliver, so a failure that was swallowed would show up as a
  // normal return and reach ADD_FAILURE.
  const TranscriptionResult final{.runs = {run("word", std::nullopt, 0.9)}, .isFinal = true};
  // Each failure carries its case's name as its message, so comparing the two shows that the error
  // of that very stage arrives, with its type kept.
  const Case cases[] = {
      {"context", Script{.finals = {final}, .contextFailure = failure("context")}},
      {"prepare", Script{.finals = {final}, .prepareFailure = failure("prepare")}},
      {"start", Script{.finals = {final}, .startFailure = failure("start")}},
      {"finalize", Script{.finals = {final}, .finalizeFailure = failure("finalize")}},
      {"results",
       Script{.finals = {final}, .failAfterFrames = 16000, .analysisFailure = failure("results")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<ScriptedSpeechBackend>(c.script);
    EnglishChunkRecognizer recognizer("en-US", local);
    // The hint is needed for the "context" case: without strings no context is set, and the
    // scripted failure would never be reached.
    recognizer.prepare({}, {"context"});
    try {
      (void)recognizer.recognize(tone(40000));
      ADD_FAILURE() << "no failure";
    } catch (const SpeechAnalysisError& error) {
      EXPECT_EQ(std::string(error.what()), c.name);
    }
  }
}

// A run's duration is divided evenly among its words whatever their length: 1.5 s over three words
// gives 0.5 s each, from 1.0 to 2.5. Without a time range both times are 0, without a confidence
// it is 0, and a run of white space gives no word.
TEST(EnglishChunkRecognizerWords, SharesARunsTimeAmongItsWords) {
  struct Case {
    const char* name;
    TranscriptionRun run;
    std::vector<TimedWord> expected;
  };
  const Case cases[] = {
      {"three words in one run",
       run("we are ready", SpeechTimeRange{.start = 1.0, .duration = 1.5}, 0.9),
       {{"we", 1.0, 1.5, 0.9}, {"are", 1.5, 2.0, 0.9}, {"ready", 2.0, 2.5, 0.9}}},
      {"one word keeps the run's times",
       run(" hello\n", SpeechTimeRange{.start = 0.25, .duration = 0.5}, 0.4),
       {{"hello", 0.25, 0.75, 0.4}}},
      {"no time range", run("so", std::nullopt, 0.7), {{"so", 0, 0, 0.7}}},
      {"no confidence",
       run("yes", SpeechTimeRange{.start = 3, .duration = 1}, std::nullopt),
       {{"yes", 3, 4, 0}}},
      {"only white space", run(" \t ", SpeechTimeRange{.start = 3, .duration = 1}, 0.9), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto words = EnglishChunkRecognizer::words(TranscriptionResult{.runs = {c.run}});
    ASSERT_EQ(words.size(), c.expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.expected[i].text);
      EXPECT_DOUBLE_EQ(words[i].start, c.expected[i].start);
      EXPECT_DOUBLE_EQ(words[i].end, c.expected[i].end);
      EXPECT_DOUBLE_EQ(words[i].confidence, c.expected[i].confidence);
    }
  }
}

}  // namespace
}  // namespace nelva
