// Which reader the chunk transcriber takes for which stretch, with scripted Whisper, English
// recogniser and dictation pipeline (the real ones need model processes).

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/WhisperText.hpp"
#include "tests/Support/ScriptedMeetingReaders.hpp"

namespace nelva {
namespace {

using testing::ScriptedEnglishRecognizer;
using testing::ScriptedMeetingDictation;
using testing::ScriptedMeetingWhisper;
using Line = ChunkTranscriber::Line;
using Range = SpeechRegions::Range;
using Strings = std::vector<std::string>;
constexpr SpokenLanguage english = SpokenLanguage::english;
constexpr SpokenLanguage bangla = SpokenLanguage::bangla;

// Converts seconds to a sample index at 16000 samples per second. Adding 0.5 before the cast
// rounds to the nearest sample, so a product that lands a hair below a whole number, as decimals
// such as 14.4 can, doesn't lose one. Expects a time that isn't negative.
std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * 16000 + 0.5); }

// A buffer of `seconds` with speech (a constant level of 0.05) in the given stretches. With the
// finder below, each stretch on the 20 ms grid is exactly one region.
std::vector<float> speech(double seconds, std::initializer_list<std::pair<double, double>> spans) {
  // The buffer starts as silence and the stretches are written over it without a bounds check, so
  // each stretch has to end within `seconds`.
  std::vector<float> out(at(seconds), 0.0f);
  for (const auto& [from, to] : spans) {
    // The end is exclusive: a stretch {1, 3} fills samples 16000 to 47999, exactly 32000 of them,
    // which is what the expected sample counts below rely on.
    for (std::size_t i = at(from); i < at(to); ++i) out[i] = 0.05f;
  }
  return out;
}

// The threshold of 0.01 lies between silence and the 0.05 level of speech(), and the 60 s limit is
// longer than any buffer used here, so a stretch is never split for its length. With no padding
// the region edges equal the stretch edges, which lets the tests compare line times exactly.
SpeechRegions finder(double padding = 0) {
  return SpeechRegions{.threshold = 0.01f,
                       .minPause = 0.3,
                       .minSpeech = 0.1,
                       .maxUtterance = 60,
                       .padding = padding,
                       .padSplits = false};
}

// The track identifier of these tests: English from a mean confidence of 0.6 and 0.8 words/s.
ChunkLanguageID trackID() { return ChunkLanguageID(0.6, 0.8, 0.5, 0.5, 20); }

TimedWord word(std::string text, double start, double end, double confidence) {
  return TimedWord{.text = std::move(text), .start = start, .end = end, .confidence = confidence};
}

// `count` words of one confidence spread over [from, to).
std::vector<TimedWord> wordsOver(int count, double from, double to, double confidence) {
  std::vector<TimedWord> out;
  // The words lie back to back and fill the range: 5 words over [1, 6) last 1 s each, w0 from 1 to
  // 2 and w4 from 5 to 6. The rate is therefore count / (to - from), here 1 word per second.
  const double step = (to - from) / count;
  for (int i = 0; i < count; ++i) {
    out.push_back(
        word("w" + std::to_string(i), from + step * i, from + step * (i + 1), confidence));
  }
  return out;
}

// Chooses what make() hands to the transcriber; the defaults give it all three readers and no
// fixed language. The tests fill it with designated initialisers, which must follow the order of
// declaration, so moving a field breaks their calls.
struct Readers {
  bool whisper = true;
  bool english = true;
  bool pipeline = true;
  // Left empty, the language is worked out from the audio; set, it overrides identification for
  // each region.
  std::optional<SpokenLanguage> fixed;
  SpeechRegions segmenter = finder();
  std::optional<std::string> prompt;
};

class ChunkTranscriberTest : public ::testing::Test {
 protected:
  // The diagnostic counts outlive a single test, and the failure tests expect a count of exactly
  // 1, so counts left by an earlier test in the same process have to go first.
  void SetUp() override { Diagnostics::resetCounts(); }

  // A reader switched off in `readers` becomes a null pointer. The others are shared with the
  // fixture, so a test can queue answers after this call and inspect the recorded calls later. A
  // test that replaces a fixture reader must do so before calling this, or the transcriber keeps
  // the old one.
  std::unique_ptr<ChunkTranscriber> make(const Readers& readers = {}) {
    return std::make_unique<ChunkTranscriber>(
        ChunkTranscriber::Setup{.english = readers.english ? english_ : nullptr,
                                .pipeline = readers.pipeline ? pipeline_ : nullptr,
                                .segmenter = readers.segmenter,
                                .languageID = trackID(),
                                .fixedLanguage = readers.fixed,
                                .whisper = readers.whisper ? whisper_ : nullptr,
                                .whisperPrompt = readers.prompt});
  }

  bool nothingAsked() const {
    return whisper_->calls().empty() && english_->calls().empty() && pipeline_->calls().empty();
  }

  // GoogleTest builds a new fixture for each test, so the scripts start without answers or
  // recorded calls.
  std::shared_ptr<ScriptedMeetingWhisper> whisper_ = std::make_shared<ScriptedMeetingWhisper>();
  std::shared_ptr<ScriptedEnglishRecognizer> english_ =
      std::make_shared<ScriptedEnglishRecognizer>();
  std::shared_ptr<ScriptedMeetingDictation> pipeline_ =
      std::make_shared<ScriptedMeetingDictation>();
};

TEST_F(ChunkTranscriberTest, ABufferWithoutSpeechAsksNobody) {
  auto transcriber = make();
  EXPECT_TRUE(transcriber->transcribe(speech(10, {})).empty());
  // A buffer with no samples at all must end the same way as ten seconds of silence: no regions,
  // hence no lines and no calls.
  EXPECT_TRUE(transcriber->transcribe(std::vector<float>{}).empty());
  EXPECT_TRUE(nothingAsked());
}

TEST_F(ChunkTranscriberTest, FixedBanglaReadsEveryRegionAsADictation) {
  auto transcriber = make({.fixed = bangla});
  pipeline_->answerFinal("আমি যাব");
  pipeline_->answerFinal("  ");  // nothing read: no line
  pipeline_->answerFinal("\nতুমি এসো ");
  // Three regions use up the three queued answers in order. The blank second answer still costs a
  // dictation but leaves no line, and the line breaks and spaces around the third are trimmed. The
  // confidence is 0 because the English recogniser is never asked.
  const auto lines = transcriber->transcribe(speech(12, {{1, 3}, {4, 5}, {7, 10}}));
  EXPECT_EQ(lines,
            (std::vector<Line>{{1, 3, bangla, "আমি যাব", 0}, {7, 10, bangla, "তুমি এসো", 0}}));
  EXPECT_TRUE(whisper_->calls().empty());
  EXPECT_TRUE(english_->calls().empty());
  EXPECT_EQ(pipeline_->calls("begin"), Strings(3, "begin bangla nelva-meeting"));
  const auto dictations = pipeline_->dictations();
  ASSERT_EQ(dictations.size(), 3u);
  // Each dictation gets only the samples of its own region, 32000, 16000 and 48000 here, without
  // the silence in between.
  EXPECT_EQ(dictations[0].size(), at(2));
  EXPECT_EQ(dictations[1].size(), at(1));
  EXPECT_EQ(dictations[2].size(), at(3));
}

// With neither Whisper nor the recogniser there is nothing that could show a region to be English,
// so the undecided case falls to Bangla dictation rather than to no text.
TEST_F(ChunkTranscriberTest, WithoutWhisperOrRecogniserEveryRegionIsBangla) {
  auto transcriber = make({.whisper = false, .english = false});
  pipeline_->answerFinal("এক");
  pipeline_->answerFinal("দুই");
  EXPECT_EQ(transcriber->transcribe(speech(8, {{0, 2}, {4, 6}})),
            (std::vector<Line>{{0, 2, bangla, "এক", 0}, {4, 6, bangla, "দুই", 0}}));
}

// A fixed language isn't traded for the other one: the pipeline is present and could dictate, but
// it is never begun, and the speech yields no line.
TEST_F(ChunkTranscriberTest, FixedEnglishWithoutWhisperOrRecogniserGivesNothing) {
  auto transcriber = make({.whisper = false, .english = false, .fixed = english});
  EXPECT_TRUE(transcriber->transcribe(speech(5, {{1, 3}})).empty());
  EXPECT_TRUE(pipeline_->calls("begin").empty());
}

TEST_F(ChunkTranscriberTest, FixedEnglishTakesAnyWhisperReadingWithAWord) {
  auto transcriber = make({.fixed = english, .prompt = "Quarterly review"});
  // One word in 10 s is far below the 0.5 words per second (5 words) that a reading needs when the
  // language is left open. With English fixed, a single word is enough.
  whisper_->answerEnglish("Okay.");
  const auto lines = transcriber->transcribe(speech(12, {{0, 10}}));
  EXPECT_EQ(lines, (std::vector<Line>{{0, 10, english, "Okay.", 1.0}}))
      << "one word for 10 s is slow, but the language is fixed";
  // A recorded English request shows the sample count and then the prompt; "-" stands there in the
  // tests without a prompt.
  EXPECT_EQ(whisper_->calls(), (Strings{"english 160000 Quarterly review"}));
  EXPECT_TRUE(english_->calls().empty());
  // The pipeline only cleans up the finished English text here. No dictation is begun.
  EXPECT_EQ(pipeline_->calls(), (Strings{"postProcess english Okay."}));
}

TEST_F(ChunkTranscriberTest, LeftToTheVoteEachRegionIsIdentifiedOnItsOwn) {
  auto transcriber = make({.english = false});
  // Only two language answers are queued for three regions, because the 1 s region is not sent for
  // identification. They go to the first region (2 s) and the third (10 s).
  whisper_->answerLanguage("bn");
  whisper_->answerLanguage("en");
  whisper_->answerEnglish("so let us go through the numbers now");
  pipeline_->answerFinal("এক");
  pipeline_->answerFinal("দুই");
  const auto lines = transcriber->transcribe(speech(17, {{0, 2}, {3, 4}, {6, 16}}));
  EXPECT_EQ(lines,
            (std::vector<Line>{{0, 2, bangla, "এক", 0},
                               {3, 4, bangla, "দুই", 0},
                               {6, 16, english, "so let us go through the numbers now", 1.0}}))
      << "the second region is too short to identify; the third is English by 10 of 12 s";
  EXPECT_EQ(whisper_->calls(), (Strings{"language 32000", "language 160000", "english 160000 -"}));
  const MeetingLanguageVote vote = transcriber->vote();
  // The seconds are those of the identified regions, 2 + 10. The 1 s region adds nothing to the
  // vote, though it still gets a line.
  EXPECT_EQ(vote.seconds(), 12);
  // English holds 10 of the 12 s and Whisper has read the third region, yet isEnglish() is still
  // false. Which reader a region gets and what the vote reports are separate answers, so don't
  // derive one from the other.
  EXPECT_FALSE(vote.isEnglish());
}

TEST_F(ChunkTranscriberTest, ABriefChunkIsLeftToTheVoteAndStaysBangla) {
  auto transcriber = make({.english = false});
  // No language answer is queued. With nothing identified the vote stays at its default, and that
  // default leads to Bangla.
  pipeline_->answerFinal("হ্যাঁ");
  EXPECT_EQ(transcriber->transcribe(speech(4, {{1, 2.2}})),
            (std::vector<Line>{{1, 2.2, bangla, "হ্যাঁ", 0}}));
  EXPECT_TRUE(whisper_->calls().empty()) << "1.2 s is below the vote's minimum speech";
}

TEST_F(ChunkTranscriberTest, AnotherLanguageCodeMakesTheChunkBanglaWithoutTheRecogniser) {
  auto transcriber = make();
  // Any code but English settles the matter at once. The region lasts 4 s, a length at which "en"
  // would have needed the recogniser's confirmation, but for "hi" neither the recogniser nor an
  // English reading is requested.
  whisper_->answerLanguage("hi");
  pipeline_->answerFinal("ঠিক আছে");
  EXPECT_EQ(transcriber->transcribe(speech(6, {{1, 5}})),
            (std::vector<Line>{{1, 5, bangla, "ঠিক আছে", 0}}));
  EXPECT_TRUE(english_->calls().empty());
  // The answer is still recorded in the vote, so it weighs on later chunks of the track.
  EXPECT_EQ(transcriber->vote().recent().size(), 1u);
}

TEST_F(ChunkTranscriberTest, TenSecondsNamedEnglishTakeWhisperWithoutTheRecogniser) {
  auto transcriber = make();
  whisper_->answerLanguage("en");
  // The seven words left after cleaning pass the rate check, as 10 s need at least 5. The
  // bracketed notes and the outer white space are gone from the line, and a Whisper line carries
  // confidence 1.0.
  whisper_->answerEnglish(" [music] Thanks everyone for joining the call today. (laughs)\n");
  EXPECT_EQ(
      transcriber->transcribe(speech(12, {{1, 11}})),
      (std::vector<Line>{{1, 11, english, "Thanks everyone for joining the call today.", 1.0}}));
  EXPECT_TRUE(english_->calls().empty());
  EXPECT_EQ(transcriber->vote().seconds(), 10);
  EXPECT_EQ(transcriber->vote().share(), 1.0);
}

TEST_F(ChunkTranscriberTest, BelowEightSecondsTheRecogniserDecidesWhetherWhisperReads) {
  struct Case {
    const char* name;
    std::vector<TimedWord> words;
    bool whisperReads;
  };
  // For a 5 s region that Whisper names English, the recogniser's words must reach a mean
  // confidence of 0.68 and 0.8 words per second. Three words give 3 / 5 = 0.6 per second and fail.
  // The bar of 0.68 is stricter than the 0.6 in trackID(), so the second case is refused although
  // it meets the latter.
  const Case cases[] = {
      {"confident words at 1 per second", wordsOver(5, 1, 6, 0.9), true},
      {"confidence 0.6 is below 0.68", wordsOver(5, 1, 6, 0.6), false},
      {"3 words in 5 s are too slow", wordsOver(3, 1, 6, 0.9), false},
      {"no words", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves answers unused, such as the English reading when Whisper is refused. New
    // readers keep them from being served to the next case, and they must exist before make()
    // copies the pointers.
    whisper_ = std::make_shared<ScriptedMeetingWhisper>();
    english_ = std::make_shared<ScriptedEnglishRecognizer>();
    pipeline_ = std::make_shared<ScriptedMeetingDictation>();
    auto transcriber = make();
    whisper_->answerLanguage("en");
    whisper_->answerEnglish("we can ship it on Monday then");
    english_->answer(c.words);
    pipeline_->answerFinal("আচ্ছা");
    const auto lines = transcriber->transcribe(speech(7, {{1, 6}}));
    // The recogniser hears all 7 s (112000 samples), while Whisper identifies only the 5 s region
    // (80000 samples). Word times are therefore relative to the buffer, not to the region.
    EXPECT_EQ(english_->calls(), (Strings{"recognize 112000"})) << "the whole buffer, once";
    if (c.whisperReads) {
      EXPECT_EQ(lines, (std::vector<Line>{{1, 6, english, "we can ship it on Monday then", 1.0}}));
    } else {
      // Left to the vote: Bangla, with the recogniser's confidence on the line.
      EXPECT_EQ(lines, (std::vector<Line>{
                           {1, 6, bangla, "আচ্ছা", c.words.empty() ? 0.0 : c.words[0].confidence}}));
      // Whisper was asked for the language only. Its queued English reading is never requested.
      EXPECT_EQ(whisper_->calls(), (Strings{"language 80000"}));
    }
  }
}

TEST_F(ChunkTranscriberTest, ASlowWhisperReadingIsRefusedAndTheRegionsAreJudgedOnTheWords) {
  auto transcriber = make();
  // The path runs through every stage: Whisper names English, five words at 0.9 in 5 s confirm it,
  // Whisper's reading turns out too short, and the region is then judged on those same five words.
  whisper_->answerLanguage("en");
  whisper_->answerEnglish("Hello there");  // 2 words for 5 s: fewer than 2.5
  english_->answer({word("hello", 1.2, 1.6, 0.9), word("there", 1.7, 2.0, 0.9),
                    word("how", 2.5, 2.8, 0.9), word("are", 2.9, 3.2, 0.9),
                    word("you", 3.3, 3.8, 0.9)});
  // The added question mark shows that text built from the recogniser's words also goes through
  // the pipeline's clean-up. The line then carries the words' mean confidence, 0.9, instead of
  // Whisper's 1.0.
  pipeline_->setCleanUp([](const std::string& text, SpokenLanguage) { return text + "?"; });
  EXPECT_EQ(transcriber->transcribe(speech(7, {{1, 6}})),
            (std::vector<Line>{{1, 6, english, "hello there how are you?", 0.9}}));
  EXPECT_EQ(english_->calls().size(), 1u) << "the words of the decision are reused";
  // The track identifier hears a region when the words path is taken, so this 5 s region enters
  // its total once even though Whisper was tried first.
  EXPECT_DOUBLE_EQ(transcriber->languageID().heardSeconds(), 5) << "the region was counted";
}

TEST_F(ChunkTranscriberTest, ASpanWhisperCannotReadDropsTheWholeReading) {
  auto transcriber = make({.fixed = english});
  whisper_->answerEnglish("one two");
  // No value means that Whisper failed, which is different from an empty text: it also throws away
  // "one two" from the first span, so one chunk never mixes lines of both readers.
  whisper_->answerEnglish(std::nullopt);
  whisper_->answerEnglish("five six");
  english_->answer(
      {word("one", 0.2, 0.6, 0.7), word("three", 14.5, 15, 0.5), word("five", 29, 29.5, 0.8)});
  // The regions start 14 s apart, so joining two would give 16 s and each stays a span of its own.
  // In the fallback each region has one word in 2 s, and "three" has confidence 0.5. Both are
  // weak, but fixed English keeps them.
  const auto lines = transcriber->transcribe(speech(31, {{0, 2}, {14, 16}, {28, 30}}));
  EXPECT_EQ(whisper_->calls(), (Strings{"english 32000 -", "english 32000 -"}))
      << "the third span is not asked";
  EXPECT_EQ(lines, (std::vector<Line>{{0, 2, english, "one", 0.7},
                                      {14, 16, english, "three", 0.5},
                                      {28, 30, english, "five", 0.8}}));
}

TEST_F(ChunkTranscriberTest, WhisperLinesAreCleanedAndAnEmptyOneDropped) {
  auto transcriber = make({.fixed = english});
  // A reading that cleans to nothing drops only its own line. The second span is still read,
  // unlike after a reading that failed.
  whisper_->answerEnglish("[MUSIC]");
  whisper_->answerEnglish("right, (coughs) let's   start");
  // The clean-up puts spaces around the text, and the expected line has none, so the text is
  // trimmed again after the pipeline has handled it.
  pipeline_->setCleanUp([](const std::string& text, SpokenLanguage) { return "  " + text + " "; });
  EXPECT_EQ(transcriber->transcribe(speech(31, {{0, 2}, {20, 24}})),
            (std::vector<Line>{{20, 24, english, "right, let's start", 1.0}}));
}

TEST_F(ChunkTranscriberTest, WhisperReadsMergedSpansWithTheGapsBetweenThem) {
  auto transcriber = make({.fixed = english});
  whisper_->answerEnglish("first part of it");
  whisper_->answerEnglish("and the rest");
  // The first two regions fit one span of 4 s. Adding the third would stretch it from 0 to 14.4 s,
  // over the 12 s limit, so it is sent alone. Each span gives one line with the span's times, so
  // the first line covers 0 to 4 and not the two regions apart.
  const auto lines = transcriber->transcribe(speech(20, {{0, 1}, {2, 4}, {12.5, 14.4}}));
  EXPECT_EQ(lines, (std::vector<Line>{{0, 4, english, "first part of it", 1.0},
                                      {12.5, 14.4, english, "and the rest", 1.0}}));
  const auto requests = whisper_->englishRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), at(4));
  EXPECT_EQ(requests[0][at(1.5)], 0.0f) << "the gap is sent too";
  EXPECT_EQ(requests[1].size(), at(1.9));
}

// The limit applies to the distance from the start of the first region to the end of the last,
// gaps included, not to the speech in it. Regions 0-1 and 11-12 hold 2 s of speech but make a 12 s
// span.
TEST(ChunkTranscriberSpans, MergesGreedilyUpToTheLongestSpan) {
  const std::size_t twelve = at(12);
  struct Case {
    const char* name;
    std::vector<Range> regions;
    std::vector<Range> expected;
  };
  // The limit is inclusive: 192000 samples join and 192001 do not. It only governs joining, so a
  // single region of 15.625 s is neither cut nor refused.
  const Case cases[] = {
      {"two joined, the third apart",
       {{at(0), at(1)}, {at(2), at(4)}, {at(12.5), at(14.375)}},
       {{at(0), at(4)}, {at(12.5), at(14.375)}}},
      {"a long region stays whole", {{at(0), at(15.625)}}, {{at(0), at(15.625)}}},
      {"exactly the longest joins", {{at(0), at(1)}, {at(11), at(12)}}, {{at(0), at(12)}}},
      {"one sample more does not",
       {{at(0), at(1)}, {at(11), at(12) + 1}},
       {{at(0), at(1)}, {at(11), at(12) + 1}}},
      {"a span begun by a long region takes nothing more",
       {{at(0), at(13)}, {at(13.5), at(14)}},
       {{at(0), at(13)}, {at(13.5), at(14)}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChunkTranscriber::spans(c.regions, twelve), c.expected);
  }
}

TEST_F(ChunkTranscriberTest, WordsGoToTheNearestRegionAndTheEarlierKeepsATie) {
  struct Case {
    const char* name;
    SpeechRegions segmenter;
    std::vector<float> samples;
    std::vector<TimedWord> words;
    std::vector<Line> expected;
  };
  // "tie" runs from 2.25 to 2.75, 0.25 s from the region ending at 2 and from the one starting at
  // 3, and goes to the earlier. These times are exact in binary, so the tie is real. "both" lies
  // inside both padded regions and again goes to the earlier, whose confidence becomes (1.0 + 0.8)
  // / 2 = 0.9. "a" lies outside any region and is still kept.
  const Case cases[] = {
      {"midway between two regions",
       finder(),
       speech(5, {{1, 2}, {3, 4}}),
       {word("tie", 2.25, 2.75, 0.9), word("later", 2.76, 2.8, 0.9), word("in", 3.2, 3.4, 0.9)},
       {{1, 2, english, "tie", 0.9}, {3, 4, english, "later in", 0.9}}},
      {"inside two overlapping regions",
       finder(0.4),  // regions 0.6-2.4 and 2.1-3.9
       speech(5, {{1, 2}, {2.5, 3.5}}),
       {word("a", 0.0, 0.2, 1.0), word("both", 2.15, 2.35, 0.8), word("b", 3.0, 3.2, 0.6),
        word("c", 3.3, 3.5, 0.6)},
       {{0.6, 2.4, english, "a both", 0.9}, {2.1, 3.9, english, "b c", 0.6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    english_ = std::make_shared<ScriptedEnglishRecognizer>();
    auto transcriber = make({.whisper = false, .segmenter = c.segmenter});
    english_->answer(c.words);
    const auto lines = transcriber->transcribe(c.samples);
    // The sizes must match before the loop indexes both lists. The times are compared with a
    // tolerance because padding such as 2.5 - 0.4 need not give the exact double of 2.1.
    ASSERT_EQ(lines.size(), c.expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NEAR(lines[i].start, c.expected[i].start, 1e-9);
      EXPECT_NEAR(lines[i].end, c.expected[i].end, 1e-9);
      EXPECT_EQ(lines[i].text, c.expected[i].text);
      EXPECT_DOUBLE_EQ(lines[i].englishConfidence, c.expected[i].englishConfidence);
    }
  }
}

TEST_F(ChunkTranscriberTest, TheTrackIdentifierJudgesEachRegionOnItsWords) {
  auto transcriber = make({.whisper = false});
  // Both regions hold two words in 2 s, 1 per second, so the rate passes twice and only confidence
  // separates them: 0.9 against 0.3. The second region's words are discarded and its text comes
  // from dictation, but their confidence stays on the line.
  english_->answer({word("okay", 1.1, 1.5, 0.9), word("so", 1.6, 1.8, 0.9),
                    word("ami", 4.2, 4.5, 0.3), word("jabo", 4.6, 4.9, 0.3)});
  pipeline_->answerFinal("আমি যাব");
  EXPECT_EQ(transcriber->transcribe(speech(7, {{1, 3}, {4, 6}})),
            (std::vector<Line>{{1, 3, english, "okay so", 0.9}, {4, 6, bangla, "আমি যাব", 0.3}}));
  const ChunkLanguageID id = transcriber->languageID();
  EXPECT_DOUBLE_EQ(id.heardSeconds(), 4);
  // Confidence is weighted by the length of the region: 2 s at 0.9 and 2 s at 0.3 make 2.4. The
  // Bangla region counts as well as the English one.
  EXPECT_DOUBLE_EQ(id.confidenceSeconds(), 2 * 0.9 + 2 * 0.3);
}

TEST_F(ChunkTranscriberTest, AFailingRecogniserCountsAsNoWords) {
  auto transcriber = make({.whisper = false});
  // The exception stops inside the transcriber and is counted once. With no words the region has
  // confidence 0 and goes to Bangla dictation, so the speech isn't lost.
  english_->answerFailure(std::make_exception_ptr(std::runtime_error("analyser died")));
  pipeline_->answerFinal("কিছু");
  EXPECT_EQ(transcriber->transcribe(speech(4, {{1, 3}})),
            (std::vector<Line>{{1, 3, bangla, "কিছু", 0}}));
  EXPECT_EQ(Diagnostics::count("ChunkTranscriber", "English recognition failed"), 1u);
}

TEST_F(ChunkTranscriberTest, AFailingDictationGivesNoLine) {
  auto transcriber = make({.fixed = bangla});
  // The failure comes at finish, after the audio was fed. It costs only the region being dictated;
  // the next region begins a new dictation and gets its line.
  pipeline_->answerFinishFailure(std::make_exception_ptr(std::runtime_error("finalizer gone")));
  pipeline_->answerFinal("দ্বিতীয়");
  EXPECT_EQ(transcriber->transcribe(speech(6, {{0, 2}, {3, 5}})),
            (std::vector<Line>{{3, 5, bangla, "দ্বিতীয়", 0}}));
  EXPECT_EQ(Diagnostics::count("ChunkTranscriber", "Bangla dictation failed"), 1u);
}

TEST_F(ChunkTranscriberTest, WithoutAPipelineBanglaIsDroppedAndEnglishUncleaned) {
  auto transcriber = make({.whisper = false, .pipeline = false});
  // "ami" at 0.1 makes the second region Bangla, and without a pipeline nobody can read it, so it
  // gives no line. The English line appears as the recogniser's words joined by spaces, since the
  // clean-up needs the pipeline too.
  english_->answer(
      {word("fine", 1.1, 1.5, 0.9), word("thanks", 1.6, 2.0, 0.9), word("ami", 4.2, 4.5, 0.1)});
  EXPECT_EQ(transcriber->transcribe(speech(7, {{1, 3}, {4, 6}})),
            (std::vector<Line>{{1, 3, english, "fine thanks", 0.9}}));
}

TEST_F(ChunkTranscriberTest, EachTrackKeepsItsOwnLanguageState) {
  auto transcriber = make({.english = false});
  const auto tenSeconds = speech(12, {{1, 11}});
  const auto fourSeconds = speech(6, {{1, 5}});
  // The answers are used in the order of the calls below: "en" for them, "bn" for me, "en" for
  // them again.
  for (int i = 0; i < 3; ++i) whisper_->answerLanguage(i == 1 ? "bn" : "en");

  (void)transcriber->transcribe(tenSeconds, MeetingTrack::them);
  EXPECT_EQ(transcriber->vote().seconds(), 10);
  (void)transcriber->transcribe(fourSeconds, MeetingTrack::me);
  EXPECT_EQ(transcriber->vote().seconds(), 4) << "a new track starts from the default vote";
  EXPECT_EQ(transcriber->vote().share(), 0);
  (void)transcriber->transcribe(tenSeconds, MeetingTrack::them);
  // 10 + 10 s. The 4 s of the other track are left out, so its state was put aside and not merged.
  EXPECT_EQ(transcriber->vote().seconds(), 20) << "them carries on from its own vote";

  // set() installs the new identifier and also clears what was stored for each track. If the
  // stored state survived, the next chunk of them would show 30 s rather than 10.
  transcriber->set(ChunkLanguageID(0.9, 1, 0.5, 0.5, 20), std::nullopt);
  EXPECT_EQ(transcriber->vote(), ChunkTranscriber::defaultVote());
  EXPECT_EQ(transcriber->languageID(), ChunkLanguageID(0.9, 1, 0.5, 0.5, 20));
  whisper_->answerLanguage("en");
  (void)transcriber->transcribe(tenSeconds, MeetingTrack::them);
  EXPECT_EQ(transcriber->vote().seconds(), 10) << "every track starts over";
}

TEST_F(ChunkTranscriberTest, ATrackStartsFromTheInitialIdentifier) {
  auto transcriber = make({.whisper = false});
  english_->answer(wordsOver(4, 1, 3, 0.9));
  english_->answer(wordsOver(4, 1, 3, 0.9));
  (void)transcriber->transcribe(speech(4, {{1, 3}}), MeetingTrack::me);
  EXPECT_DOUBLE_EQ(transcriber->languageID().heardSeconds(), 2);
  // The identifier set here belongs to the track in use, me. Changing to them loads that track's
  // own state, which begins from the identifier given at construction, so the 0.1 threshold
  // disappears. The total is 2 s and not 4 because the earlier speech belongs to me.
  transcriber->setLanguageID(ChunkLanguageID(0.1, 0.1, 0.1, 0.1, 1));
  (void)transcriber->transcribe(speech(4, {{1, 3}}), MeetingTrack::them);
  EXPECT_EQ(transcriber->languageID().englishThreshold, 0.6)
      << "a direct assignment does not outlive the per-track exchange";
  EXPECT_DOUBLE_EQ(transcriber->languageID().heardSeconds(), 2);
}

TEST(WhisperText, CleansNotesAndFoldsWhiteSpace) {
  struct Case {
    const char* text;
    const char* cleaned;
    std::size_t words;
  };
  // Notes in round or square brackets go, even across a line break, and the white space left
  // around them folds to a single space. Only runs with letters count as words: "wait... 42 %
  // done" has two, as the number and the sign don't count. Bangla words count like English ones.
  const Case cases[] = {
      {"(soft music) hello   [inaudible]  world\n", "hello world", 2},
      {"[BLANK_AUDIO]", "", 0},
      {"wait... 42 % done", "wait... 42 % done", 2},
      {"a note [that runs\nover a line] ends", "a note ends", 3},
      {"(one)(two)three", "three", 1},
      {"আমি [noise] যাব", "আমি যাব", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WhisperText::clean(c.text), c.cleaned);
    // Counted on the raw text, not the cleaned one, so words() has to leave out the notes by
    // itself.
    EXPECT_EQ(WhisperText::words(c.text), c.words);
  }
}

TEST(ChunkTranscriberBangla, FeedsTenthsOfASecondAndPassesSentenceEnds) {
  ScriptedMeetingDictation pipeline;
  pipeline.answerFinal("একটি বাক্য");
  // 4000 samples are fed as 1600 + 1600 + 800: the last piece is short and is neither padded nor
  // dropped.
  EXPECT_EQ(ChunkTranscriber::bangla(std::vector<float>(4000, 0.0f), pipeline), "একটি বাক্য");
  EXPECT_EQ(pipeline.calls(), (Strings{"begin bangla nelva-meeting", "append 1600", "append 1600",
                                       "append 800", "finish"}));

  ScriptedMeetingDictation empty;
  // With no audio the dictation is still begun and finished, so the two calls stay paired; there
  // is just nothing to append.
  EXPECT_EQ(ChunkTranscriber::bangla({}, empty), "");
  EXPECT_EQ(empty.calls(), (Strings{"begin bangla nelva-meeting", "finish"}));

  // One second of speech, then silence: the sentence ends once 0.5 s of it have passed.
  ScriptedMeetingDictation spoken;
  (void)ChunkTranscriber::bangla(speech(2, {{0, 1}}), spoken);
  const Strings calls = spoken.calls();
  Strings expected{"begin bangla nelva-meeting"};
  for (int i = 0; i < 20; ++i) {
    expected.push_back("append 1600");
    // 2 s make 20 pieces of 0.1 s. Speech fills the first 10, and 5 silent ones make up the 0.5 s,
    // so the end is reported right after the 15th piece, i == 14. The times passed are those of
    // the speech, 0 to 1, not the moment at which the pause was noticed.
    if (i == 14) expected.push_back("sentenceEnded 0.00-1.00");
  }
  expected.push_back("finish");
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace nelva
