// The after-meeting transcript pass over a real chunk store and dictation pipeline, with scripted
// recognisers in place of the speech models (which cannot run here).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptImprover.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using Stretch = TranscriptImprover::Stretch;

class ScriptedBangla : public AfterCallBanglaEngine {
 public:
  bool installed = true;
  // Unset stands for an engine without modes. It feeds both `label` and `hasMode`, so the two
  // cannot disagree.
  std::optional<std::string> mode;
  bool fails = false;
  std::string text = "নতুন কথা";
  std::vector<std::size_t> requests;  // sample counts
  // Counted and not just flagged, so that a test can demand exactly one release per run.
  int shutdowns = 0;

  bool isInstalled() const override { return installed; }
  std::string label() const override {
    return "indic-transcribe-core" + (mode ? " (" + *mode + ")" : std::string());
  }
  bool hasMode() const override { return mode.has_value(); }
  std::string transcribe(std::span<const float> samples) override {
    // Recorded before the failure is thrown, so a failed attempt shows up in `requests` too.
    requests.push_back(samples.size());
    if (fails) throw std::runtime_error("model exploded");
    return text;
  }
  void shutdown() override { ++shutdowns; }
};

class ScriptedLongPass : public LongPassEngine {
 public:
  bool fails = false;
  // Each token is a text with its start in seconds. A leading "▁" marks the start of a word and
  // becomes a space between words in the finished line.
  std::vector<PassToken> tokens{{"▁দ্বিতীয়", 0.1}, {"▁পাঠ", 0.4}};
  // The tokens of the first requests, one list per request; `tokens` after them.
  std::vector<std::vector<PassToken>> perCall;
  // Full copies, because the samples belong to the caller and tests look at them after the call.
  std::vector<std::vector<float>> heard;

  std::vector<PassToken> longPass(std::span<const float> samples) override {
    heard.emplace_back(samples.begin(), samples.end());
    if (fails) throw std::runtime_error("sidecar timed out");
    // This request is already in `heard`, so the first one finds a size of 1 and takes
    // `perCall[0]`. Once the lists run out, `tokens` answers.
    return heard.size() <= perCall.size() ? perCall[heard.size() - 1] : tokens;
  }
};

class ScriptedWhisper : public MeetingWhisper {
 public:
  // The language heard and the text written are set apart, so a case can have Whisper hear English
  // and still write no words.
  std::optional<std::string> heardLanguage = "en";
  std::optional<std::string> text = "(laughs) send the report";
  int calls = 0;

  std::optional<std::string> language(std::span<const float>) override {
    ++calls;
    return heardLanguage;
  }
  std::optional<std::string> english(std::span<const float>) override { return text; }
  std::optional<std::string> english(std::span<const float>,
                                     const std::optional<std::string>&) override {
    return text;
  }
};

class ScriptedEnglish : public EnglishChunkRecognizing {
 public:
  // The default confidence of 0.9 is high enough for the words to be accepted; a test lowers it to
  // have them refused.
  std::vector<TimedWord> words{{"send", 0, 0.5, 0.9}, {"the", 0.5, 1, 0.9}, {"report", 1, 2, 0.9}};
  bool fails = false;
  int calls = 0;

  std::vector<TimedWord> recognize(std::span<const float>) override {
    ++calls;
    if (fails) throw std::runtime_error("no model");
    return words;
  }
};

// The word `word` every half second from `from` to `to` (seconds from the stretch's start).
std::vector<PassToken> wordsBetween(double from, double to, const std::string& word) {
  std::vector<PassToken> tokens;
  // `to` is included. Steps of 0.5 are exact in binary, so no rounding error builds up and the end
  // is not missed: 0.5 to 4.5 gives nine words.
  for (double time = from; time <= to; time += 0.5) tokens.push_back({"▁" + word, time});
  return tokens;
}

// Audible samples everywhere (a square wave of RMS 0.1).
std::vector<float> speech(double seconds) {
  // 16,000 samples make a second, the rate the other sample positions here rely on too, so
  // `speech(6)` holds 96,000. A fraction of a sample is cut off.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.1f : -0.1f;
  return samples;
}

TranscriptLine line(MeetingTrack track, double start, double end, SpokenLanguage language,
                    std::string text, std::string speaker, std::int64_t chunk) {
  return testing::trackLine(track, start, end, language, std::move(text), std::move(speaker),
                            chunk);
}

constexpr auto bn = SpokenLanguage::bangla;
constexpr auto en = SpokenLanguage::english;

class TranscriptImproverTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  // Built from `folder`, so it must be declared after it. Members are destroyed in reverse order,
  // which also keeps the folder alive as long as the store.
  ChunkStore store{folder.path()};
  std::shared_ptr<DictationPipeline> pipeline = DictationPipeline::make({});
  // Shared with the improver under test, so a test can change the script between two runs and read
  // afterwards what was asked.
  std::shared_ptr<ScriptedLongPass> zipformer = std::make_shared<ScriptedLongPass>();
  std::shared_ptr<ScriptedBangla> core = std::make_shared<ScriptedBangla>();

  void storeAudio(std::map<MeetingTrack, std::vector<float>> tracks) {
    // One chunk starting at 0, so a time in the meeting times 16,000 is the sample's position in
    // the track.
    store.write(MeetingChunk{.index = 0, .start = 0, .tracks = std::move(tracks)});
  }

  // The default covers the remote track alone. A test with lines on `me` has to pass its tracks,
  // as these are what the improver goes through.
  static MeetingRecord record(std::vector<TranscriptLine> lines,
                              std::vector<MeetingTrack> tracks = {MeetingTrack::them},
                              double duration = 20) {
    MeetingRecord r;
    r.id = makeUUID();
    r.lines = std::move(lines);
    r.tracks = std::move(tracks);
    r.duration = duration;
    return r;
  }
};

TEST_F(TranscriptImproverTest, NothingToImproveWithoutLiveBangla) {
  TranscriptImprover improver(zipformer, pipeline, core);
  auto dictated = line(MeetingTrack::me, 0, 2, bn, "লেখা", "Me", 0);
  dictated.dictated = true;
  // Three records without live Bangla: no lines, English only, and Bangla that was dictated and so
  // does not count as meeting speech.
  const std::vector<std::vector<TranscriptLine>> cases = {
      {},
      {line(MeetingTrack::me, 0, 2, en, "hello", "Me", 0)},
      {dictated},
  };
  for (const auto& lines : cases) {
    // The result is unset, not an empty list, which tells "nothing to do" from a finished pass. No
    // engine was used, so none is shut down either.
    EXPECT_FALSE(improver.improve(record(lines), store));
  }
  EXPECT_TRUE(core->requests.empty());
  EXPECT_TRUE(zipformer->heard.empty());
  EXPECT_EQ(core->shutdowns, 0);

  // One live Bangla line and no audio: a list all the same, and the engine is freed.
  const auto lone = line(MeetingTrack::them, 0, 2, bn, "একা", "Them", 0);
  // Without audio the live line comes back unchanged. The shutdown belongs to the run and not to a
  // request, so it happens although the engine read nothing.
  EXPECT_EQ(improver.improve(record({lone}), store), std::vector{lone});
  EXPECT_EQ(core->shutdowns, 1);
}

TEST_F(TranscriptImproverTest, ShortBanglaLinesOfEnglishSpeakersAreHeardAgainAsEnglish) {
  // Long enough to cover the candidate line, which starts at 20 s and ends at 23 s at the latest.
  storeAudio({{MeetingTrack::them, speech(40)}});
  struct Case {
    const char* name;
    std::string speaker = "Speaker 1";
    double englishSeconds = 8;
    double lineSeconds = 2;
    std::optional<double> confidence = 0.45;
    std::optional<std::string> heardLanguage = "en";
    std::optional<std::string> whisperText = "(laughs) send the report";
    bool fixed = true;
  };
  // The defaults describe a line that is rewritten, and the other rows change what they check.
  // Needed are 10 s of speech by the speaker, a line shorter than 3 s, a confidence of at least
  // 0.45 and a speaker label other than "Them". The lengths keep the English share at 80 percent
  // or just above: 8 of 10, 7.92 of 9.9 and 12 of 15. The 9.9 s row thus fails by its total, and
  // the 3 s row by the line's length.
  const Case cases[] = {
      {.name = "ten seconds, eight of them English"},
      {.name = "9.9 seconds of speech",
       .englishSeconds = 7.92,
       .lineSeconds = 1.98,
       .fixed = false},
      {.name = "the remote side's label", .speaker = "Them", .fixed = false},
      {.name = "a line of exactly 3 s", .englishSeconds = 12, .lineSeconds = 3, .fixed = false},
      {.name = "a line of 2.99 s", .englishSeconds = 12, .lineSeconds = 2.99},
      {.name = "no confidence", .confidence = std::nullopt, .fixed = false},
      {.name = "too little confidence", .confidence = 0.449, .fixed = false},
      {.name = "Whisper hears Bangla", .heardLanguage = "bn", .fixed = false},
      {.name = "Whisper hears nothing", .heardLanguage = std::nullopt, .fixed = false},
      {.name = "Whisper writes no words", .whisperText = "[music]", .fixed = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recogniser outlives the rows, so what it heard in the previous one has to go.
    zipformer->heard.clear();
    // With no tokens the Bangla pass yields no new lines and the live ones stay, which is why a
    // refused candidate can be expected back word for word.
    zipformer->tokens.clear();  // the Bangla pass finds nothing to change
    auto whisper = std::make_shared<ScriptedWhisper>();
    whisper->heardLanguage = c.heardLanguage;
    whisper->text = c.whisperText;
    auto english = std::make_shared<ScriptedEnglish>();
    // No Bangla engine, so a pass over the track would have to show up in `zipformer->heard`.
    TranscriptImprover improver(zipformer, pipeline, nullptr);
    improver.autoWhisper = whisper;
    improver.autoEnglish = english;  // never asked while Whisper is there

    const auto said = line(MeetingTrack::them, 0, c.englishSeconds, en, "we ship", c.speaker, 0);
    auto candidate =
        line(MeetingTrack::them, 20, 20 + c.lineSeconds, bn, "সেন্ড দ্য রিপোর্ট", c.speaker, 1);
    candidate.englishConfidence = c.confidence;
    const auto result = improver.improve(record({said, candidate}), store);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0], said);
    // Language and text are what changes. Times, speaker, chunk and even the English confidence
    // stay those of the live line.
    auto expected = candidate;
    if (c.fixed) {
      // Whisper's "(laughs)" is a sound note and is removed before the text is used. "[music]" in
      // the last row consists of nothing else, so no words remain and the line is left alone.
      expected.language = en;
      expected.text = "send the report";
    }
    EXPECT_EQ((*result)[1], expected);
    EXPECT_EQ(zipformer->heard.empty(), c.fixed);  // no Bangla left on the track: no pass
    EXPECT_EQ(english->calls, 0);
  }
}

TEST_F(TranscriptImproverTest, WithoutWhisperTheEnglishRecogniserDecides) {
  storeAudio({{MeetingTrack::them, speech(30)}});
  zipformer->tokens.clear();
  struct Case {
    const char* name;
    double confidence;
    bool fails;
    bool fixed;
  };
  // Without Whisper, the words' own confidence decides: 0.9 is accepted and 0.5 is not. A
  // recogniser that throws costs just this line its rewrite, and the run still returns a list.
  const Case cases[] = {
      {"confident words", 0.9, false, true},
      {"unsure words", 0.5, false, false},
      {"a failing recogniser", 0.9, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto english = std::make_shared<ScriptedEnglish>();
    for (auto& word : english->words) word.confidence = c.confidence;
    english->fails = c.fails;
    TranscriptImprover improver(zipformer, pipeline, nullptr);
    improver.autoEnglish = english;
    auto candidate = line(MeetingTrack::them, 20, 22, bn, "সেন্ড দ্য রিপোর্ট", "Speaker 1", 1);
    // Above the 0.45 needed, and the speaker has 10 s of English out of 12 s, so the line reaches
    // the recogniser in each row.
    candidate.englishConfidence = 0.6;
    const auto result = improver.improve(
        record({line(MeetingTrack::them, 0, 10, en, "we ship", "Speaker 1", 0), candidate}), store);
    ASSERT_TRUE(result);
    EXPECT_EQ(english->calls, 1);
    EXPECT_EQ((*result)[1].language, c.fixed ? en : bn);
    EXPECT_EQ((*result)[1].text, c.fixed ? "send the report" : "সেন্ড দ্য রিপোর্ট");
  }
}

TEST_F(TranscriptImproverTest, AFailingBanglaEngineHandsEveryTrackToTheZipformer) {
  storeAudio({{MeetingTrack::me, speech(6)}, {MeetingTrack::them, speech(6)}});
  core->fails = true;
  // The tracks are heard in the record's order, so the first list answers for `me` and the second
  // for `them`. Different words show that neither track got the other's text.
  zipformer->perCall = {wordsBetween(0.5, 4.5, "আমার"), wordsBetween(0.5, 4.5, "ওদের")};
  TranscriptImprover improver(zipformer, pipeline, core);
  const auto r = record({line(MeetingTrack::me, 0.5, 5, bn, "পুরোনো আমার", "Me", 0),
                         line(MeetingTrack::them, 0.5, 5, bn, "পুরোনো ওদের", "Them", 0)},
                        {MeetingTrack::me, MeetingTrack::them}, 6);
  ::testing::internal::CaptureStderr();
  // Runs while stderr is captured, since the fallback is reported there. One message for two
  // tracks shows that the engine is given up for the rest of the run.
  const auto result = improver.improve(r, store);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors,
            "[transcript-pass] indic-transcribe-core failed (model exploded); using the "
            "Zipformer\n");
  EXPECT_EQ(core->requests.size(), 1u);  // tried once, on the first track
  EXPECT_EQ(zipformer->heard.size(), 2u);
  // An engine that failed is still shut down, and just once.
  EXPECT_EQ(core->shutdowns, 1);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].track, MeetingTrack::me);
  // Comparing the start is enough to tell whose words these are; the rest repeats the same word.
  EXPECT_EQ((*result)[0].text.substr(0, std::string("আমার").size()), "আমার");
  EXPECT_EQ((*result)[1].track, MeetingTrack::them);
  EXPECT_EQ((*result)[1].text.substr(0, std::string("ওদের").size()), "ওদের");
  EXPECT_EQ((*result)[1].speaker, "Them");
}

TEST_F(TranscriptImproverTest, TheNewLinesLoseTheirEchoesAndAreJoined) {
  storeAudio({{MeetingTrack::me, speech(6)}, {MeetingTrack::them, speech(6)}});
  // The microphone heard the call again; on the call, a pause of half a second splits a line.
  auto call = wordsBetween(0.5, 2.0, "ঠিক");
  for (const auto& token : wordsBetween(3.0, 4.5, "আছে")) call.push_back(token);
  auto echo = call;
  // `me` is heard first and gets the echo. Same words at the same times on both tracks is what
  // marks the microphone's copy.
  zipformer->perCall = {echo, call};
  TranscriptImprover improver(zipformer, pipeline, nullptr);
  const auto result =
      improver.improve(record({line(MeetingTrack::me, 0.5, 5, bn, "পুরোনো", "Me", 0),
                               line(MeetingTrack::them, 0.5, 5, bn, "পুরোনো", "Them", 0)},
                              {MeetingTrack::me, MeetingTrack::them}, 6),
                       store);
  ASSERT_TRUE(result);
  // Four lines shrink to one: the two on `me` are dropped as echoes, and the two on `them` are
  // joined across the pause.
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].track, MeetingTrack::them);
  EXPECT_EQ((*result)[0].text, "ঠিক ঠিক ঠিক ঠিক আছে আছে আছে আছে");
  EXPECT_DOUBLE_EQ((*result)[0].start, 0.5);
  // The last word starts at 4.5 and is given 0.4 s, so the line ends at 4.9 and not at the live
  // line's 5.
  EXPECT_DOUBLE_EQ((*result)[0].end, 4.9);
}

TEST_F(TranscriptImproverTest, TheBanglaEngineReadsTheTrackWhenInstalled) {
  storeAudio({{MeetingTrack::them, speech(6)}});
  // Other words than the engine's, so the text shows which of the two read the track.
  zipformer->tokens = wordsBetween(0.5, 4.5, "দ্বিতীয়");
  TranscriptImprover improver(zipformer, pipeline, core);
  const auto result =
      improver.improve(record({line(MeetingTrack::them, 0.5, 5, bn, "পুরোনো", "Them", 0)}), store);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].text, "নতুন কথা");
  EXPECT_EQ(core->requests.size(), 1u);
  EXPECT_TRUE(zipformer->heard.empty());
  EXPECT_EQ(core->shutdowns, 1);

  // Not installed: the Zipformer reads, and the engine is still shut down.
  core->installed = false;
  // The same improver is used again, so whether the engine is installed is asked in each run and
  // not once at construction. `shutdowns` is not reset, hence the 2 below.
  core->requests.clear();
  const auto fallback =
      improver.improve(record({line(MeetingTrack::them, 0.5, 5, bn, "পুরোনো", "Them", 0)}), store);
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->size(), 1u);
  EXPECT_EQ((*fallback)[0].text.substr(0, std::string("দ্বিতীয়").size()), "দ্বিতীয়");
  EXPECT_TRUE(core->requests.empty());
  EXPECT_EQ(core->shutdowns, 2);
}

TEST_F(TranscriptImproverTest, AZipformerFailureIsThrownAfterTheEngineIsFreed) {
  storeAudio({{MeetingTrack::them, speech(6)}});
  zipformer->fails = true;
  // Sends the track to the Zipformer, whose failure has no further recogniser to fall back on and
  // so reaches the caller. The engine must be freed on that way out too.
  core->installed = false;
  TranscriptImprover improver(zipformer, pipeline, core);
  const auto r = record({line(MeetingTrack::them, 0.5, 5, bn, "পুরোনো", "Them", 0)});
  EXPECT_THROW(improver.improve(r, store), std::runtime_error);
  EXPECT_EQ(core->shutdowns, 1);
  TranscriptImprover withoutEngine(zipformer, pipeline, nullptr);
  // Freeing must also cope with having no engine: the recogniser's own exception has to come
  // through.
  EXPECT_THROW(withoutEngine.improve(r, store), std::runtime_error);
}

TEST_F(TranscriptImproverTest, ATrackNeedsMoreThanOneSecondOfAudio) {
  // 16,000 samples are exactly one second and are not heard; one sample more is. The limit itself
  // is excluded.
  for (const std::size_t count : {std::size_t{16'000}, std::size_t{16'001}}) {
    SCOPED_TRACE(count);
    // A new folder per row, so no chunk of the first row can lengthen the second one's track.
    testing::TemporaryFolder otherFolder;
    ChunkStore shortStore(otherFolder.path());
    shortStore.write(MeetingChunk{.tracks = {{MeetingTrack::them, speech(1.0)}}});
    if (count == 16'001) {
      auto samples = speech(1.0);
      samples.push_back(0.1f);
      shortStore.write(MeetingChunk{.tracks = {{MeetingTrack::them, samples}}});
    }
    zipformer->heard.clear();
    TranscriptImprover improver(zipformer, pipeline, nullptr);
    // A track too short to be heard is no failure, and the run still gives a list.
    ASSERT_TRUE(improver.improve(
        record({line(MeetingTrack::them, 0, 1, bn, "ছোট", "Them", 0)}, {MeetingTrack::them}, 1),
        shortStore));
    EXPECT_EQ(zipformer->heard.empty(), count == 16'000);
  }
}

TEST_F(TranscriptImproverTest, DictatedSpeechIsSilencedBeforeTheTrackIsHeard) {
  storeAudio({{MeetingTrack::me, speech(4)}});
  // At 16,000 samples a second this covers samples 20,000 to 40,000, the end not included.
  auto dictated = line(MeetingTrack::me, 1.25, 2.5, bn, "লেখা", "Me", 0);
  dictated.dictated = true;
  TranscriptImprover improver(zipformer, pipeline, nullptr);
  ASSERT_TRUE(improver.improve(
      record({line(MeetingTrack::me, 0, 4, bn, "বলা", "Me", 0), dictated}, {MeetingTrack::me}, 4),
      store));
  ASSERT_EQ(zipformer->heard.size(), 1u);  // the gap is bridged: one region from 0
  // The dictated part is overwritten with zeros, not cut out, so later speech keeps its time. As
  // the region starts at 0, positions here equal those in the track, and the samples on either
  // side of the stretch must still be audible.
  const auto& heard = zipformer->heard[0];
  ASSERT_GT(heard.size(), 40'000u);
  EXPECT_NE(heard[19'999], 0.0f);
  EXPECT_TRUE(std::all_of(heard.begin() + 20'000, heard.begin() + 40'000,
                          [](float s) { return s == 0.0f; }));
  EXPECT_NE(heard[40'000], 0.0f);
}

TEST_F(TranscriptImproverTest, TheBanglaEngineHearsBanglaSpansWithoutEnglishCutAtSpeakers) {
  auto samples = speech(10);
  samples.resize(12 * 16000, 0.0f);
  // Found with the same windows the pass uses, so the expected lengths below follow the real
  // region edges instead of repeating their margins as numbers.
  const auto regions = TranscriptImprover::coreWindows.regions(samples);
  ASSERT_EQ(regions.size(), 1u);
  const double lo = static_cast<double>(regions[0].lower) / 16000;
  const double hi = static_cast<double>(regions[0].upper) / 16000;
  ASSERT_LT(lo, 0.5);
  ASSERT_GT(hi, 10);

  // One text for three hyphen cases: before a Bangla ending it is removed, after a Latin letter it
  // stays, and between two numbers it stays while the Latin digits become Bangla ones.
  core->text = "আমরা ১০-টা A-১ ১০-20";
  TranscriptImprover improver(zipformer, pipeline, core);
  // The speakers change between the end of the English line at 6 and the next start at 6.5, so the
  // cut falls midway, at 6.25.
  const std::vector<TranscriptLine> live = {
      line(MeetingTrack::me, 0, 4, bn, "এক", "Speaker 1", 0),
      line(MeetingTrack::me, 4.5, 6, en, "english part", "Speaker 1", 0),
      line(MeetingTrack::me, 6.5, 10, bn, "দুই", "Speaker 2", 0),
  };
  const auto lines = improver.corePass(*core, samples, live);
  // The English line leaves lo..4.5 and 6..; the speaker cut at 6.25 leaves 6..6.25 too short.
  ASSERT_EQ(core->requests.size(), 2u);
  // The first request runs from the region's start to 4.5 s, sample 72,000. The second runs from
  // 6.25 s, sample 100,000, to the region's end.
  EXPECT_EQ(core->requests[0], static_cast<std::size_t>(4.5 * 16000) - regions[0].lower);
  EXPECT_EQ(core->requests[1], regions[0].upper - static_cast<std::size_t>(6.25 * 16000));
  ASSERT_EQ(lines.size(), 2u);
  // New lines take the times of the span that was read, not of the live lines: the one from 0 to 4
  // now reaches to 4.5.
  EXPECT_DOUBLE_EQ(lines[0].start, lo);
  EXPECT_DOUBLE_EQ(lines[0].end, 4.5);
  EXPECT_DOUBLE_EQ(lines[1].start, 6.25);
  EXPECT_DOUBLE_EQ(lines[1].end, hi);
  EXPECT_EQ(lines[0].text, "আমরা ১০টা A-১ ১০-২০");

  // A region with English only, or spans that only touch a Bangla line, ask nothing.
  core->requests.clear();
  const auto none =
      improver.corePass(*core, samples,
                        {line(MeetingTrack::me, 0, 10.4, en, "all english", "Speaker 1", 0),
                         line(MeetingTrack::me, 10.4, 11, bn, "পরে", "Speaker 1", 0)});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(core->requests.empty());

  // An empty reading gives no line.
  core->text = "";
  EXPECT_TRUE(improver.corePass(*core, samples, live).empty());
}

TEST_F(TranscriptImproverTest, TheZipformerPassKeepsItsHyphensAndDropsEmptyLines) {
  auto samples = speech(3);
  // The same "১০-টা" loses its hyphen in the Bangla engine's pass; that clean-up does not belong
  // to this one.
  zipformer->tokens = {{"▁১০-টা", 0.2}, {"▁কথা", 0.5}};
  TranscriptImprover improver(zipformer, pipeline, nullptr);
  const auto lines = improver.zipformerPass(samples);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "১০-টা কথা");
  EXPECT_DOUBLE_EQ(lines[0].start, 0.2);
  // The last token starts at 0.5 and is given 0.4 s.
  EXPECT_DOUBLE_EQ(lines[0].end, 0.9);
  // A bare word mark leaves no text once it is turned into a space and trimmed, so the line is
  // dropped.
  zipformer->tokens = {{"▁", 0.2}};
  EXPECT_TRUE(improver.zipformerPass(samples).empty());
  EXPECT_TRUE(improver.zipformerPass(std::vector<float>(32000, 0.0f)).empty());
}

TEST_F(TranscriptImproverTest, TheEngineWithAModeListensInLongerRegions) {
  EXPECT_EQ(TranscriptImprover(zipformer, pipeline, nullptr).recogniserWindows.minPause, 0.8);
  EXPECT_EQ(TranscriptImprover(zipformer, pipeline, core).recogniserWindows.minPause, 0.8);
  core->mode = "mixed";
  // The pause is chosen in the constructor from `hasMode`, so a new improver is built after the
  // mode is set. At 3.0 s instead of 0.8, shorter pauses no longer end a region.
  EXPECT_EQ(TranscriptImprover(zipformer, pipeline, core).recogniserWindows.minPause, 3.0);
  // The Bangla engine may be null, but the Zipformer may not, as it is what the pass falls back
  // on.
  EXPECT_THROW(TranscriptImprover(nullptr, pipeline, core), std::invalid_argument);
}

TEST(TranscriptImproverEngines, TheAfterCallEngineIsReadFromTheModelFolder) {
  testing::TemporaryFolder models;
  // The folder's name becomes the engine's label, and a mode is added in brackets.
  const auto folder = models.path() / "indic-transcribe-flex";
  std::filesystem::create_directories(folder);
  auto flex = std::make_shared<IndicTranscribeEngine>(IndicTranscribeEngine::Configuration{
      .modelDirectory = folder, .python = "python3", .mode = "mixed"});
  const auto engine = afterCallEngine(flex);
  ASSERT_TRUE(engine);
  EXPECT_FALSE(engine->isInstalled());
  EXPECT_EQ(engine->label(), "indic-transcribe-flex (mixed)");
  EXPECT_TRUE(engine->hasMode());
  // The same engine object turns from not installed to installed, so the folder is looked at on
  // each question. Here the file's presence is enough, whatever it contains.
  testing::writeFile(folder / "model.safetensors", "weights");
  EXPECT_TRUE(engine->isInstalled());
  engine->shutdown();  // nothing loaded: nothing to end

  auto core = std::make_shared<IndicTranscribeEngine>(IndicTranscribeEngine::Configuration{
      .modelDirectory = models.path() / "indic-transcribe-core", .python = "python3"});
  EXPECT_FALSE(afterCallEngine(core)->hasMode());
  EXPECT_EQ(afterCallEngine(core)->label(), "indic-transcribe-core");
  // A null engine gives a null adapter instead of a wrapper around nothing, so a simple null check
  // tells whether there is one.
  EXPECT_FALSE(afterCallEngine(nullptr));
  EXPECT_FALSE(longPassEngine(nullptr));
}

TEST(TranscriptImproverPieces, CutsAroundExcludedStretches) {
  struct Case {
    const char* name;
    Stretch range;
    std::vector<Stretch> excluded;
    std::vector<Stretch> pieces;
  };
  // In the first row the stretches are unordered and overlap. Taken by start they are 2-3, 2.5-6
  // and 9.8-12: the piece 0-2 comes first, the two overlapping ones move the position on to 6,
  // then 6-9.8 follows and the last stretch covers the rest. A piece of exactly 0.5 is kept, one
  // of 0.4 is not.
  const Case cases[] = {
      {"the worked example", {0, 10}, {{9.8, 12}, {2, 3}, {2.5, 6}}, {{0, 2}, {6, 9.8}}},
      {"nothing excluded", {0, 10}, {}, {{0, 10}}},
      {"too short", {0, 0.4}, {}, {}},
      {"a gap of exactly the minimum", {0, 10}, {{0.5, 9.5}}, {{0, 0.5}, {9.5, 10}}},
      {"outside the range", {0, 10}, {{12, 15}}, {{0, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptImprover::pieces(c.range, c.excluded, 0.5), c.pieces);
  }
}

}  // namespace
}  // namespace nelva
