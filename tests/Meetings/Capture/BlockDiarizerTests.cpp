/*
 * Tests the diarizer that cuts a track into blocks, asks a speaker model about each and stitches
 * the answers into labels that hold for the whole meeting. A scripted backend replaces the model
 * and records where each block's samples lie, so tests can check both the turns and the exact
 * cuts. Live blocks enter through addBlock, which moves a done point per track; diarize then
 * continues from that point. The last step, finalTurns, merges similar speakers down to a wanted
 * count and renumbers them. Because the done points, voices and model time live in the diarizer,
 * the order of calls matters, and most cases start with a fresh one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "NelvaCore/Meetings/Capture/BlockDiarizer.hpp"
#include "tests/Meetings/Capture/SpeakerTurnPrinting.hpp"

namespace nelva {
namespace {

constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;

// Silence is enough, since the scripted backend never looks at the sample values. Rounding instead
// of truncating keeps a length such as 12.6 s at 201600 samples even if the product falls slightly
// short.
std::vector<float> audio(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(std::llround(seconds * 16000)), 0.0f);
}

// The speaker model, which cannot run here, played from a script: each call takes the next
// reply; once the script is used up every block is one speaker with the voice (1, 0) talking
// from its first sample to its last. Every call is recorded with where its samples lie.
class ScriptedSpeakers final : public SpeakerBlockBackend {
 public:
  // A failing reply still waits for its time before it throws, so a test can check that the time
  // of a failed call is not counted.
  struct Reply {
    LocalDiarization found;
    bool fails = false;
    std::chrono::milliseconds takes{0};
  };
  // Holds the address of the samples and not a copy. The address is only compared with the start
  // of a track, never read, so a call may outlive its block.
  struct Call {
    const float* data = nullptr;
    std::size_t count = 0;
    std::optional<int> speakers;
  };

  // Replies are used up in the order of the model calls, so the script must list them in the order
  // in which the test adds its blocks.
  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.insert(replies_.end(), replies.begin(), replies.end());
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Forwards without a count, so a call through this overload is recorded just like one that asked
  // for no fixed number of speakers.
  LocalDiarization diarize(std::span<const float> samples) override {
    return diarize(samples, std::nullopt);
  }
  LocalDiarization diarize(std::span<const float> samples, std::optional<int> speakers) override {
    // The default segment is as long as the block itself. With the same voice in each block,
    // stitching gives a single speaker, whatever the block length.
    Reply reply{.found = {.segments = {{0, static_cast<double>(samples.size()) / 16000, 0}},
                          .embeddings = {{0, {1, 0}}}}};
    {
      // The lock ends before the sleep, so two threads can be inside the model at once and calls()
      // is not held up. The call is recorded before a possible throw, so failed attempts are
      // counted too.
      std::lock_guard lock(mutex_);
      calls_.push_back({samples.data(), samples.size(), speakers});
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    // Stands for the model's own time, so that the diarizer's clock has something to measure.
    if (reply.takes.count() > 0) std::this_thread::sleep_for(reply.takes);
    if (reply.fails) throw std::runtime_error("the speaker model failed");
    return reply.found;
  }
  // Returns the sample count as the first value, which lets a test see that the samples reached
  // the model unchanged in number.
  std::vector<float> embed(std::span<const float> samples) override {
    return {static_cast<float>(samples.size()), 1};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Call> calls_;
};

// The comparison is exact. It holds for values such as 12.6 because 201600 / 16000 is rounded to
// the same double as the written number.
struct Block {
  double start = 0;
  double end = 0;
  bool operator==(const Block&) const = default;
};

// Where the recorded calls' samples lie in the track, in seconds.
std::vector<Block> blocksIn(const std::vector<ScriptedSpeakers::Call>& calls,
                            const std::vector<float>& track) {
  std::vector<Block> blocks;
  for (const auto& call : calls) {
    // Valid only if the diarizer hands the model a view into the track's own memory. If it copied
    // the samples, or if a test passed a temporary, the subtraction would be meaningless.
    const auto first = static_cast<double>(call.data - track.data());
    blocks.push_back({first / 16000, (first + static_cast<double>(call.count)) / 16000});
  }
  return blocks;
}

std::vector<SpeakerTurn> wholeBlockTurns(const std::vector<Block>& blocks) {
  std::vector<SpeakerTurn> turns;
  // Each block gives its own turn, even where one ends as the next begins: turns of one speaker
  // are not joined across blocks.
  for (const auto& block : blocks) turns.push_back({block.start, block.end, "Speaker 1"});
  return turns;
}

class BlockDiarizerTest : public ::testing::Test {
 protected:
  // Takes whatever backend the fixture holds at that moment. A loop that wants an empty call list
  // must therefore replace the backend before it calls make.
  std::shared_ptr<BlockDiarizer> make(BlockDiarizer::Settings settings) {
    return std::make_shared<BlockDiarizer>(backend, settings);
  }

  std::shared_ptr<ScriptedSpeakers> backend = std::make_shared<ScriptedSpeakers>();
};

TEST_F(BlockDiarizerTest, DiarizeCutsBlocksAndATailShorterThanAQuarterBlockJoinsTheLast) {
  struct Case {
    double seconds;
    std::vector<Block> expected;
  };
  // A quarter of a 3 s block is 0.75 s. At 12.6 s the tail of 0.6 s joins the last block, which
  // becomes 9 to 12.6. At 12.75 s the tail is exactly 0.75 s and stands alone. The 2 s track is
  // one short block, as there is no block before it to join.
  const Case cases[] = {
      {12, {{0, 3}, {3, 6}, {6, 9}, {9, 12}}},
      {12.6, {{0, 3}, {3, 6}, {6, 9}, {9, 12.6}}},
      {12.75, {{0, 3}, {3, 6}, {6, 9}, {9, 12}, {12, 12.75}}},
      {2, {{0, 2}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    backend = std::make_shared<ScriptedSpeakers>();
    auto diarizer = make({.blockSeconds = 3});
    const auto track = audio(c.seconds);
    EXPECT_EQ(diarizer->diarize(track, me), wholeBlockTurns(c.expected));
    EXPECT_EQ(blocksIn(backend->calls(), track), c.expected);
    for (const auto& call : backend->calls()) EXPECT_EQ(call.speakers, std::nullopt);
    EXPECT_DOUBLE_EQ(diarizer->doneUntil(me), c.seconds);
    EXPECT_EQ(diarizer->doneUntil(them), 0);
  }
}

TEST_F(BlockDiarizerTest, DiarizeContinuesAfterTheLiveBlocksAndReturnsEveryTurnOfTheTrack) {
  auto diarizer = make({.blockSeconds = 3});
  const auto track = audio(7);
  // The live blocks are views into the same track, so blocksIn can place their calls next to those
  // that diarize makes later.
  diarizer->addBlock(std::span(track).subspan(0, 48000), 0, me);
  diarizer->addBlock(std::span(track).subspan(48000, 48000), 3, me);
  EXPECT_EQ(diarizer->doneUntil(me), 6);

  const auto turns = diarizer->diarize(track, me);
  EXPECT_EQ(blocksIn(backend->calls(), track), (std::vector<Block>{{0, 3}, {3, 6}, {6, 7}}));
  EXPECT_EQ(turns, wholeBlockTurns({{0, 3}, {3, 6}, {6, 7}}));
  // The done point is at the end of the track, so the stored turns come back without another model
  // call; the count stays at 3.
  EXPECT_EQ(diarizer->diarize(track, me), turns);  // nothing is left to do
  EXPECT_EQ(backend->calls().size(), 3u);
}

TEST_F(BlockDiarizerTest, TheRestOfATrackAfterItsLiveBlocksReadsAsTheWholeTrackWould) {
  struct Case {
    double seconds;
    int liveBlocks;
  };
  // After three live blocks of a 12.6 s track, 3.6 s remain and are read as one block, while 12.75
  // s leaves 3.75 s and gives two. In the 6 s case nothing remains and the tail is empty. In the 5
  // s case there was no live block, so reading starts at 0.
  const Case cases[] = {{7, 2}, {12.6, 3}, {12.75, 3}, {6, 2}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto track = audio(c.seconds);
    backend = std::make_shared<ScriptedSpeakers>();
    // Two diarizers with a backend each get the same live blocks. One is then given the whole
    // track and the other only the tail with its start time, and both must cut and label alike.
    auto whole = make({.blockSeconds = 3});
    auto wholeBackend = backend;
    backend = std::make_shared<ScriptedSpeakers>();
    auto rest = make({.blockSeconds = 3});
    for (int i = 0; i < c.liveBlocks; ++i) {
      const auto block = std::span(track).subspan(static_cast<std::size_t>(i) * 48000, 48000);
      whole->addBlock(block, 3.0 * i, me);
      rest->addBlock(block, 3.0 * i, me);
    }
    const double from = rest->readFrom(me, c.seconds);
    EXPECT_DOUBLE_EQ(from, 3.0 * c.liveBlocks);
    // The tail has to begin exactly at the time that readFrom gave, since that time is passed on
    // as the position of its first sample.
    const auto tail = std::span(track).subspan(static_cast<std::size_t>(from * 16000));
    EXPECT_EQ(rest->diarize(tail, from, me), whole->diarize(track, me));
    EXPECT_EQ(blocksIn(backend->calls(), track), blocksIn(wholeBackend->calls(), track));
    EXPECT_DOUBLE_EQ(rest->doneUntil(me), c.seconds);
  }
}

TEST_F(BlockDiarizerTest, AWholeTrackForTheModelIsReadFromItsStartAndABadStartIsRefused) {
  auto diarizer =
      make({.blockSeconds = 3, .speakerCount = 2, .countTrack = me, .wholeTrackSeconds = 10});
  // 8 s is within the whole-track limit of 10 s, and the count belongs to this track with nothing
  // done yet. The track will go to the model in one piece, so the caller has to supply it from
  // second 0.
  EXPECT_EQ(diarizer->readFrom(me, 8), 0);
  const auto track = audio(8);
  diarizer->diarize(track, 0, me);
  ASSERT_EQ(backend->calls().size(), 1u);
  EXPECT_EQ(backend->calls()[0].speakers, 2);
  for (const double bad :
       {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Uses the other track, which has nothing done, so the refusal can only come from the start
    // time itself.
    EXPECT_THROW(diarizer->diarize(track, bad, them), std::invalid_argument);
  }
}

TEST_F(BlockDiarizerTest, WholeTrackModeNeedsACountTheCountTrackNothingDoneAndAShortTrack) {
  struct Case {
    const char* name;
    BlockDiarizer::Settings settings;
    double seconds;
    bool liveBlockFirst;
    std::optional<int> wholeWith;  // the count of the one call in one piece, if it is one
  };
  const auto settings = [](std::optional<int> count, std::optional<MeetingTrack> countTrack) {
    return BlockDiarizer::Settings{.blockSeconds = 3,
                                   .speakerCount = count,
                                   .countTrack = countTrack,
                                   .wholeTrackSeconds = 10};
  };
  // Each case after the second breaks one condition, except the last, which keeps them all with a
  // count of 0. The limit is inclusive: 10 s goes in one piece and 10.5 s does not. When blocks
  // are used, the count is not passed to the model, because one block need not contain all the
  // speakers.
  const Case cases[] = {
      {"all conditions, exactly the longest whole track", settings(2, me), 10, false, 2},
      {"shorter", settings(2, me), 4, false, 2},
      {"longer than the whole-track limit", settings(2, me), 10.5, false, std::nullopt},
      {"no count", settings(std::nullopt, me), 8, false, std::nullopt},
      {"another count track", settings(2, them), 8, false, std::nullopt},
      {"no count track", settings(2, std::nullopt), 8, false, std::nullopt},
      {"a live block came first", settings(2, me), 8, true, std::nullopt},
      {"a count of 0 is asked as 1", settings(0, me), 8, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<ScriptedSpeakers>();
    auto diarizer = make(c.settings);
    const auto track = audio(c.seconds);
    if (c.liveBlockFirst) diarizer->addBlock(std::span(track).subspan(0, 48000), 0, me);
    diarizer->diarize(track, me);
    const auto calls = backend->calls();
    if (c.wholeWith) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].count, track.size());
      EXPECT_EQ(calls[0].speakers, c.wholeWith);
    } else {
      EXPECT_GT(calls.size(), 1u);
      for (const auto& call : calls) {
        EXPECT_EQ(call.speakers, std::nullopt);
        // The longest block is 3 s plus a tail just short of 0.75 s, so no call may exceed 48000 +
        // 12000 = 60000 samples.
        EXPECT_LE(call.count, 3u * 16000 + 48000 / 4);
      }
    }
  }
}

TEST_F(BlockDiarizerTest, ABlockStartingMoreThanTenMillisecondsBeforeTheDonePointIsIgnored) {
  struct Case {
    double offset;
    bool diarized;
  };
  // The done point is 3. A start of 2.995 is 5 ms early, which is taken as rounding, while 2.98 is
  // 20 ms early and is ignored. A gap is allowed too: a block at 10 moves the done point to 11,
  // and seconds 3 to 10 count as done.
  const Case cases[] = {{2.995, true}, {3, true}, {10, true}, {2.98, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    backend = std::make_shared<ScriptedSpeakers>();
    auto diarizer = make({.blockSeconds = 3});
    const auto block = audio(1);
    diarizer->addBlock(audio(3), 0, them);
    diarizer->addBlock(block, c.offset, them);
    EXPECT_EQ(backend->calls().size(), c.diarized ? 2u : 1u);
    // The done point is set to the block's end, not raised to it.
    EXPECT_DOUBLE_EQ(diarizer->doneUntil(them), c.diarized ? c.offset + 1 : 3);
  }
}

TEST_F(BlockDiarizerTest, EmptySamplesAreIgnored) {
  auto diarizer = make({.blockSeconds = 3});
  // The early return must come before the model call, since a model given no samples has nothing
  // to answer.
  diarizer->addBlock({}, 0, me);
  EXPECT_TRUE(backend->calls().empty());
  EXPECT_EQ(diarizer->doneUntil(me), 0);
  EXPECT_TRUE(diarizer->diarize({}, me).empty());
}

TEST_F(BlockDiarizerTest, AModelErrorInABlockChangesNothingAndALaterBlockIsAccepted) {
  auto diarizer = make({.blockSeconds = 3});
  // The first voice is (0, 1). The second reply throws, so its segments and voice are never
  // returned. The third call finds the script empty and gets the default voice (1, 0).
  backend->script({{.found = {.segments = {{0, 3, 0}}, .embeddings = {{0, {0, 1}}}},
                    .takes = std::chrono::milliseconds(20)},
                   {.found = {.segments = {{0, 3, 0}}, .embeddings = {{0, {1, 0}}}},
                    .fails = true,
                    .takes = std::chrono::milliseconds(5)}});
  diarizer->addBlock(audio(3), 0, me);
  // At least 20 ms, because the first reply sleeps that long. The failed call sleeps 5 ms more,
  // which must not appear in the total checked below.
  const double ms = diarizer->modelMs();
  EXPECT_GE(ms, 20);
  const auto voices = diarizer->speakerEmbeddings();

  EXPECT_THROW(diarizer->addBlock(audio(3), 3, me), std::runtime_error);
  EXPECT_EQ(diarizer->doneUntil(me), 3);
  EXPECT_EQ(diarizer->modelMs(), ms);
  EXPECT_EQ(diarizer->speakerEmbeddings(), voices);
  EXPECT_EQ(diarizer->finalTurns(),
            (std::map<MeetingTrack, std::vector<SpeakerTurn>>{{me, {{0, 3, "Speaker 1"}}}}));

  // Offers the same start again. It is accepted only because the failure left the done point at 3
  // instead of moving it to 6. The new voice is unlike the first, so there are now two speakers.
  diarizer->addBlock(audio(3), 3, me);
  EXPECT_EQ(diarizer->doneUntil(me), 6);
  EXPECT_EQ(diarizer->speakerEmbeddings().size(), 2u);
}

TEST_F(BlockDiarizerTest, DiarizeStopsAtTheFirstModelErrorAndKeepsTheBlocksBeforeIt) {
  auto diarizer = make({.blockSeconds = 3});
  backend->script(
      {{.found = {.segments = {{0, 3, 0}}, .embeddings = {{0, {1, 0}}}}}, {.fails = true}});
  const auto track = audio(9);
  EXPECT_THROW(diarizer->diarize(track, them), std::runtime_error);
  // The first block stays done although diarize threw. A second call can resume at 3 instead of
  // paying for the first block again.
  EXPECT_EQ(diarizer->doneUntil(them), 3);

  EXPECT_EQ(diarizer->diarize(track, them), wholeBlockTurns({{0, 3}, {3, 6}, {6, 9}}));
  // The block from 3 to 6 appears twice: once for the failed attempt and once for the repeat. The
  // block from 0 to 3 is not asked for again.
  EXPECT_EQ(blocksIn(backend->calls(), track),
            (std::vector<Block>{{0, 3}, {3, 6}, {3, 6}, {6, 9}}));
}

TEST_F(BlockDiarizerTest, DiarizeWithoutATrackIsTheCallTrack) {
  auto diarizer = make({.blockSeconds = 3});
  // The tail of 0.5 s is under 0.75 s and joins the only block, so a single turn from 0 to 3.5 is
  // expected.
  const auto track = audio(3.5);
  const SpeakerDiarizer& asDiarizer = *diarizer;
  EXPECT_EQ(asDiarizer.name(), "sherpa-blocks");
  EXPECT_EQ(diarizer->diarize(track), wholeBlockTurns({{0, 3.5}}));
  EXPECT_EQ(diarizer->doneUntil(them), 3.5);
  EXPECT_EQ(diarizer->doneUntil(me), 0);
}

TEST_F(BlockDiarizerTest, EmbedAsksTheModel) {
  auto diarizer = make({});
  EXPECT_EQ(diarizer->embed(audio(0.5)), (std::vector<float>{8000, 1}));
}

TEST_F(BlockDiarizerTest, RefusesABlockLengthThatCannotAdvanceAndKeepsACountOfAtLeastOne) {
  // A length must come to at least one sample. Half a sample, zero or a negative length would
  // never move forward through the track, and NaN or infinity has no sample count at all.
  for (double seconds : {0.0, -3.0, 0.5 / 16000, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(seconds);
    EXPECT_THROW(make({.blockSeconds = seconds}), std::invalid_argument);
  }
  EXPECT_EQ(make({.blockSeconds = 1.0 / 16000})->settings().blockSeconds, 1.0 / 16000);
  EXPECT_THROW(BlockDiarizer(nullptr, {}), std::invalid_argument);
  // A count below 1 is raised to 1 when the diarizer is built, so later code can rely on it.
  EXPECT_EQ(make({.speakerCount = -2})->settings().speakerCount, 1);
  EXPECT_THROW(make({})->addBlock(audio(1), std::numeric_limits<double>::quiet_NaN(), me),
               std::invalid_argument);
}

TEST_F(BlockDiarizerTest, AOneSampleBlockLengthStillWorksThroughATrack) {
  // The smallest length allowed. Ten samples must give ten calls, which shows that the tail rule
  // does not swallow blocks of a single sample.
  auto diarizer = make({.blockSeconds = 1.0 / 16000});
  const auto track = audio(10.0 / 16000);
  diarizer->diarize(track, me);
  EXPECT_EQ(backend->calls().size(), 10u);
  EXPECT_DOUBLE_EQ(diarizer->doneUntil(me), 10.0 / 16000);
}

TEST_F(BlockDiarizerTest, ForRedetectCutsCallsIntoBlocksAndTakesAShortRoomRecordingWhole) {
  struct Case {
    const char* name;
    std::vector<MeetingTrack> tracks;
    std::vector<MeetingTrack> lineTracks;
    std::optional<std::int64_t> storedCount;
    std::optional<MeetingTrack> countTrack;
    std::optional<int> speakerCount;
  };
  // The count track depends on the transcript lines, not only on the recorded tracks. Once the
  // call track has lines, there is no count track, so the whole-track path is off. Otherwise the
  // microphone is assumed to hold everyone. The stored count is 64-bit and is clamped to the range
  // from 1 to the largest int: -4 becomes 1 and 2^40 becomes that maximum.
  const Case cases[] = {
      {"a call with lines on the call track", {me, them}, {me, them}, 3, std::nullopt, 3},
      {"call audio without its lines", {me, them}, {me}, std::nullopt, me, std::nullopt},
      {"microphone only", {me}, {me}, 2, me, 2},
      {"a stored count of 0", {me}, {me}, 0, me, 1},
      {"a negative stored count", {me}, {}, -4, me, 1},
      {"a count beyond int", {me}, {}, std::int64_t{1} << 40, me, std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingRecord record;
    record.tracks = c.tracks;
    for (MeetingTrack track : c.lineTracks) {
      record.lines.push_back(TranscriptLine::make({.track = track, .start = 1, .end = 2}));
    }
    record.speakerCount = c.storedCount;
    const auto diarizer = BlockDiarizer::forRedetect(record, backend);
    EXPECT_EQ(diarizer->settings(), (BlockDiarizer::Settings{.blockSeconds = 300,
                                                             .threshold = 0.6f,
                                                             .speakerCount = c.speakerCount,
                                                             .countTrack = c.countTrack,
                                                             .wholeTrackSeconds = 3600}));
  }
}

using TurnsByTrack = std::map<MeetingTrack, std::vector<SpeakerTurn>>;

LocalDiarization oneVoice(double seconds, std::vector<float> voice) {
  return {.segments = {{0, seconds, 0}}, .embeddings = {{0, std::move(voice)}}};
}

TEST_F(BlockDiarizerTest, FinalTurnsKeepTheStitchedLabelsWhenNothingMayBeMerged) {
  struct Case {
    const char* name;
    std::optional<int> count;
  };
  // The call track's speaker is created first but speaks later than the microphone's: a
  // renumbering would swap the two labels. The two never share a track, so a count of 1 finds
  // no pair to merge.
  const Case cases[] = {{"no count", std::nullopt},
                        {"count equal", 2},
                        {"count above", 5},
                        {"count below, no eligible pair", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_shared<ScriptedSpeakers>();
    // The two voices have a similarity of 0.8, under the threshold of 0.99, so stitching keeps
    // them as two speakers. Labels are given in the order of the addBlock calls, not by time.
    backend->script({{.found = oneVoice(2, {1, 0})}, {.found = oneVoice(2, {0.8f, 0.6f})}});
    auto diarizer = make({.blockSeconds = 3, .threshold = 0.99f, .speakerCount = c.count});
    diarizer->addBlock(audio(2), 10, them);
    diarizer->addBlock(audio(2), 0, me);
    const TurnsByTrack stitched{{them, {{10, 12, "Speaker 1"}}}, {me, {{0, 2, "Speaker 2"}}}};
    EXPECT_EQ(diarizer->finalTurns(), stitched);
    EXPECT_EQ(diarizer->speakerEmbeddings().size(), 2u);
  }
}

TEST_F(BlockDiarizerTest, FinalTurnsMergeTheMostSimilarPairDownToTheCountAndRenumber) {
  // The local numbers are out of time order on purpose: local 1 speaks first and so becomes
  // Speaker 1. The voice (3, 4) is scaled to unit length, (0.6, 0.8), before it is compared.
  backend->script({{.found = {.segments = {{0, 2, 1}, {2, 12, 0}, {12, 15, 2}},
                              .embeddings = {{0, {1, 0}}, {1, {0, 1}}, {2, {3, 4}}}}},
                   {.found = oneVoice(1, {1, 0})}});
  auto diarizer = make({.blockSeconds = 20, .threshold = 0.99f, .speakerCount = 2});
  // Numbered by first start: Speakers 1 (0, 1) for 2 s, 2 (1, 0) for 10 s and 3 (0.6, 0.8) for
  // 3 s. 1 and 3 are the most similar pair (0.8), and 1, with fewer seconds, goes into 3; the
  // survivors are renumbered by first appearance.
  diarizer->addBlock(audio(15), 5, them);
  diarizer->addBlock(audio(1), 30, me);  // matches Speaker 1
  // The block was added at 5, so its times move by 5 s. After the merge, the survivor takes over
  // the turn at 5, which makes it the first to appear and so Speaker 1. The voice (1, 0) first
  // speaks at 7 and stays Speaker 2.
  const TurnsByTrack expected{
      {them, {{5, 7, "Speaker 1"}, {7, 17, "Speaker 2"}, {17, 20, "Speaker 1"}}},
      {me, {{30, 31, "Speaker 2"}}}};
  EXPECT_EQ(diarizer->finalTurns(), expected);

  // Read after finalTurns on purpose: the merge changes the stored voices too, so labels and
  // voices still belong together.
  const auto voices = diarizer->speakerEmbeddings();
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices.at("Speaker 2"), (std::vector<float>{1, 0}));
  // ((0, 1) * 2 + (0.6, 0.8) * 3) / 5 = (0.36, 0.88), then unit length.
  const float length = std::sqrt(0.36f * 0.36f + 0.88f * 0.88f);
  EXPECT_NEAR(voices.at("Speaker 1")[0], 0.36f / length, 1e-6);
  EXPECT_NEAR(voices.at("Speaker 1")[1], 0.88f / length, 1e-6);

  // As finalTurns changes the diarizer's own state, a second call must be harmless. A further
  // merge or a new weighting of the voices would show up here.
  EXPECT_EQ(diarizer->finalTurns(), expected);  // nothing is left to merge
  EXPECT_EQ(diarizer->speakerEmbeddings(), voices);
}

TEST_F(BlockDiarizerTest, SpeakersOfDifferentTracksOnlyAreNeverMerged) {
  struct Case {
    int count;
    TurnsByTrack expected;
  };
  // The microphone's Speaker 1 (1, 0) is most like the call's Speaker 2 (0.8, 0.6), but only the
  // call's 2 and 3 (0.6 to each other) share a track. With a count of 1 merging stops after that
  // one merge, and the turns are renumbered still: the call speaks first.
  const Case cases[] = {
      {2, {{me, {{20, 22, "Speaker 2"}}}, {them, {{0, 8, "Speaker 1"}, {8, 10, "Speaker 1"}}}}},
      {1, {{me, {{20, 22, "Speaker 2"}}}, {them, {{0, 8, "Speaker 1"}, {8, 10, "Speaker 1"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    backend = std::make_shared<ScriptedSpeakers>();
    // The first reply is for the microphone and the second for the call, matching the order of
    // addBlock below. That gives three speakers, one more than the larger of the two counts.
    backend->script({{.found = oneVoice(2, {1, 0})},
                     {.found = {.segments = {{0, 8, 0}, {8, 10, 1}},
                                .embeddings = {{0, {0.8f, 0.6f}}, {1, {0, 1}}}}}});
    auto diarizer = make({.blockSeconds = 20, .threshold = 0.99f, .speakerCount = c.count});
    diarizer->addBlock(audio(2), 20, me);
    diarizer->addBlock(audio(10), 0, them);
    // Both turns of the call now carry one label but stay two turns, 0 to 8 and 8 to 10: merging
    // speakers does not join their turns.
    EXPECT_EQ(diarizer->finalTurns(), c.expected);
    EXPECT_EQ(diarizer->speakerEmbeddings().size(), 2u);
  }
}

TEST_F(BlockDiarizerTest, ASpeakerWithoutTurnsMayMergeWithASpeakerOfEitherTrack) {
  // The call block's local 1 has a voice but no segment: Speaker 3 without turns, 0.8 to the
  // microphone's Speaker 1 and 0.6 to the call's Speaker 2.
  backend->script(
      {{.found = oneVoice(4, {1, 0})},
       {.found = {.segments = {{0, 2, 0}}, .embeddings = {{0, {0, 1}}, {1, {0.8f, 0.6f}}}}}});
  // Three speakers and a count of 2 allow exactly one merge. Speaker 3 shares no track with
  // anyone, having no turns, so a plain test for a shared track would leave nothing for it to
  // merge with.
  auto diarizer = make({.blockSeconds = 20, .threshold = 0.99f, .speakerCount = 2});
  diarizer->addBlock(audio(4), 10, me);
  diarizer->addBlock(audio(2), 0, them);
  EXPECT_EQ(diarizer->finalTurns(),
            (TurnsByTrack{{me, {{10, 14, "Speaker 2"}}}, {them, {{0, 2, "Speaker 1"}}}}));
  const auto voices = diarizer->speakerEmbeddings();
  ASSERT_EQ(voices.size(), 2u);
  // After renumbering, Speaker 1 is the call's speaker, who talks first. Its voice is still
  // exactly (0, 1), which shows that the speaker without turns went to the microphone's speaker,
  // the more similar one.
  EXPECT_EQ(voices.at("Speaker 1"), (std::vector<float>{0, 1}));
}

TEST_F(BlockDiarizerTest, BlocksOfBothTracksMayArriveFromTwoThreadsAtOnce) {
  // Each thread feeds only its own track, so the starts within a track stay in order and no block
  // is ignored. The samples are shared but only read.
  auto diarizer = make({.blockSeconds = 1});
  const auto block = audio(1);
  auto feed = [&](MeetingTrack track) {
    for (int i = 0; i < 20; ++i) diarizer->addBlock(block, i, track);
  };
  std::jthread microphone(feed, me);
  std::jthread call(feed, them);
  // Reads the shared state while both threads write to it. The results are not checked, as they
  // depend on timing; the point is that reading and adding may overlap.
  for (int i = 0; i < 50; ++i) {
    (void)diarizer->speakerEmbeddings();
    (void)diarizer->doneUntil(me);
    (void)diarizer->modelMs();
  }
  // Both threads must have ended before the totals are checked. The lambda refers to local
  // variables, which outlive the threads because a jthread also joins when it is destroyed.
  microphone.join();
  call.join();
  EXPECT_EQ(diarizer->doneUntil(me), 20);
  EXPECT_EQ(diarizer->doneUntil(them), 20);
  const auto turns = diarizer->finalTurns();
  EXPECT_EQ(turns.at(me).size(), 20u);
  EXPECT_EQ(turns.at(them).size(), 20u);
  // Blocks from both tracks carry the same voice, so whichever thread comes first creates the
  // speaker and the other 39 blocks must match it.
  EXPECT_EQ(diarizer->speakerEmbeddings().size(), 1u);
}

TEST(ChannelOnlyDiarizer, FindsNoSpeakers) {
  ChannelOnlyDiarizer channels;
  SpeakerDiarizer& diarizer = channels;
  // The samples are not silent and not empty, so the empty results come from the diarizer itself
  // and not from missing input.
  const std::vector<float> samples(16000, 0.1f);
  EXPECT_EQ(diarizer.name(), "channel-only");
  EXPECT_TRUE(diarizer.diarize(samples).empty());
  EXPECT_TRUE(diarizer.diarize(samples, MeetingTrack::them).empty());
}

}  // namespace
}  // namespace nelva
