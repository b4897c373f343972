/*
 * Checks how ChunkCutter turns 16 kHz audio, appended block by block to one or more tracks, into
 * consecutive chunks that hold the same stretch of each track. The tests build synthetic signals,
 * pass them through append and flush, and compare indexes, times and samples. They cover best
 * cuts, which take the quietest window between a minimum and a maximum length, and the pause cuts
 * of live pieces, which need speech followed by a pause on both tracks. PauseFeed drives the two
 * tracks in step and records when each live piece comes out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "NelvaCore/Meetings/Capture/ChunkCutter.hpp"
#include "tests/Support/SyntheticAudio.hpp"

namespace nelva {
namespace {

constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;

// Rounds to the nearest sample, so a time such as 58.45 s, which has no exact binary form, does
// not lose one to truncation.
std::size_t samples(double seconds) { return static_cast<std::size_t>(seconds * 16000 + 0.5); }

std::vector<float> zeros(double seconds) { return std::vector<float>(samples(seconds), 0.0f); }

// Frames well above the quiet level of live pieces (RMS 0.05).
std::vector<float> loud(double seconds) { return std::vector<float>(samples(seconds), 0.05f); }

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Uniform noise that makes every 200 ms window loud, with silent windows cut into it.
std::vector<float> noiseWithSilences(double seconds, std::initializer_list<double> centres) {
  // The fixed seed gives each call the same noise, so two tracks of equal length differ only where
  // their silences lie.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> amplitude(-0.1f, 0.1f);
  std::vector<float> out(samples(seconds));
  for (float& s : out) s = amplitude(random);
  for (const double centre : centres) {
    // A silence spans 3200 samples around its centre. The index is not checked, so a centre must
    // lie at least 0.1 s from either end.
    for (std::size_t i = samples(centre - 0.1); i < samples(centre + 0.1); ++i) out[i] = 0;
  }
  return out;
}

// The span borrows from `all`, which must outlive it. `from` must not exceed the size, or the
// unsigned subtraction wraps.
std::span<const float> part(const std::vector<float>& all, std::size_t from, std::size_t count) {
  return std::span<const float>(all).subspan(from, std::min(count, all.size() - from));
}

TEST(ChunkCutter, ZerosOnBothTracksCutAtTheTargetOnceTheSecondTrackIsFull) {
  ChunkCutter cutter({me, them}, 30, 25, 35);
  EXPECT_TRUE(cutter.append(zeros(35), me).empty());
  // Every window is equally quiet here, so the tie goes to the 30 s target and 5 s stay pending.
  const auto chunks = cutter.append(zeros(35), them);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].index, 0);
  EXPECT_EQ(chunks[0].start, 0);
  EXPECT_EQ(chunks[0].duration(), 30.0);
  ASSERT_EQ(chunks[0].tracks.size(), 2u);
  EXPECT_EQ(chunks[0].tracks.at(me).size(), samples(30));
  EXPECT_EQ(chunks[0].tracks.at(them).size(), samples(30));
  EXPECT_EQ(cutter.pendingDuration(), 5.0);
}

TEST(ChunkCutter, LivePiecesOfSilenceAreBestCutsBecauseNothingWasHeard) {
  auto cutter = ChunkCutter::livePieces({me, them});
  EXPECT_TRUE(cutter.append(zeros(10), me).empty());
  // No speech came before this silence, so it does not count as a pause. The piece is a best cut
  // at 8 s.
  const auto pieces = cutter.append(zeros(10), them);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].duration(), 8.0);
  EXPECT_EQ(cutter.pendingDuration(), 2.0);
}

TEST(ChunkCutter, OneLongAppendGivesConsecutiveChunksOfTheSameAudio) {
  const auto audio = testing::speechLike(samples(71), 3);
  ChunkCutter cutter({me}, 30, 25, 35);
  const auto chunks = cutter.append(audio, me);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].index, 0);
  EXPECT_EQ(chunks[1].index, 1);
  EXPECT_EQ(chunks[1].start, chunks[0].end());
  std::size_t offset = 0;
  for (const auto& chunk : chunks) {
    SCOPED_TRACE(chunk.index);
    // A best cut lies at the centre of a window inside the searched range.
    EXPECT_GE(chunk.duration(), 25.1);
    EXPECT_LE(chunk.duration(), 34.9);
    const auto& track = chunk.tracks.at(me);
    EXPECT_TRUE(std::equal(track.begin(), track.end(), audio.begin() + offset));
    offset += track.size();
  }
  // Two chunks of at most 34.9 s leave at least 71 - 69.8 = 1.2 s, and two of at least 25.1 s
  // leave at most 20.8 s, too little for a third search.
  EXPECT_GE(cutter.pendingDuration(), 1.2);
  EXPECT_LE(cutter.pendingDuration(), 20.8);
  const auto rest = cutter.flush();
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(
      std::equal(rest->tracks.at(me).begin(), rest->tracks.at(me).end(), audio.begin() + offset));
  EXPECT_EQ(offset + rest->tracks.at(me).size(), audio.size());
}

TEST(ChunkCutter, TheBestCutIsTheQuietestWindowAndTheTargetBreaksTies) {
  struct Case {
    const char* name;
    std::initializer_list<double> silences;
    double expected;
  };
  // The 36 s of audio allow one search, from 25 s to 35 s. In the second case both windows are
  // silent, and 31 s wins because it is 1 s from the target while 26 s is 4 s away.
  const Case cases[] = {
      {"one silence", {27.0}, 27.0},
      {"the one nearer the target", {26.0, 31.0}, 31.0},
      {"at the start of the range", {25.1}, 25.1},
      {"silence outside the range is not searched", {24.0, 34.0}, 34.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto audio = noiseWithSilences(36, c.silences);
    ChunkCutter cutter({me}, 30, 25, 35);
    const auto chunks = cutter.append(audio, me);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].tracks.at(me).size(), samples(c.expected));
  }
}

TEST(ChunkCutter, EveryTrackCountsTowardsTheQuietestWindow) {
  // Each track is silent where the other is loud, except at 29 s.
  auto first = noiseWithSilences(36, {26.0, 29.0});
  auto second = noiseWithSilences(36, {29.0, 32.0});
  ChunkCutter cutter({me, them}, 30, 25, 35);
  cutter.append(first, me);
  // At 26 s the second track is loud and at 32 s the first is, which leaves 29 s as the one window
  // silent on both.
  const auto chunks = cutter.append(second, them);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].tracks.at(me).size(), samples(29));
}

TEST(ChunkCutter, ChunksFollowEachOtherWithoutGapOrOverlap) {
  // The chunk that starts at 30 s is searched from 55 s to 65 s, so the second silence ends it at
  // 58.45 s, after 28.45 s.
  const auto audio = noiseWithSilences(100, {30.0, 58.45});
  ChunkCutter cutter({me}, 30, 25, 35);
  std::vector<MeetingChunk> chunks;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    for (auto& c : cutter.append(part(audio, at, 1600), me)) chunks.push_back(std::move(c));
  }
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].duration(), 30.0);
  EXPECT_DOUBLE_EQ(chunks[1].duration(), 28.45);
  EXPECT_DOUBLE_EQ(chunks[2].start, 58.45);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].index, static_cast<std::int64_t>(i));
    if (i > 0) {
      EXPECT_DOUBLE_EQ(chunks[i].start, chunks[i - 1].end());
    }
  }
}

TEST(ChunkCutter, TheBlockSizeDoesNotChangeBestCuts) {
  const auto mic = testing::speechLike(samples(100), 1);
  const auto call = testing::speechLike(samples(100), 2);
  // Includes the flushed rest in the result. The loop reads `call` at the offsets of `mic`, so
  // both must have the same length.
  auto cutAll = [&](std::size_t block) {
    ChunkCutter cutter({me, them}, 30, 25, 35);
    std::vector<MeetingChunk> chunks;
    for (std::size_t at = 0; at < mic.size(); at += block) {
      for (auto& c : cutter.append(part(mic, at, block), me)) chunks.push_back(std::move(c));
      for (auto& c : cutter.append(part(call, at, block), them)) chunks.push_back(std::move(c));
    }
    if (auto last = cutter.flush()) chunks.push_back(std::move(*last));
    return chunks;
  };
  const auto whole = cutAll(mic.size());
  // Two chunks take at most 69.8 s of the 100 s, so at least a third follows, cut or flushed.
  ASSERT_GE(whole.size(), 3u);
  for (const std::size_t block : {std::size_t{1000}, std::size_t{16000}, std::size_t{77777}}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(cutAll(block), whole);
  }
}

TEST(ChunkCutter, ATrackWithoutAudioHoldsBackEveryCutUntilTheFlushPadsIt) {
  ChunkCutter cutter({me, them}, 30, 25, 35);
  const auto audio = testing::speechLike(samples(100), 4);
  for (std::size_t at = 0; at < audio.size(); at += 16000) {
    EXPECT_TRUE(cutter.append(part(audio, at, 16000), me).empty());
  }
  // Pending time counts only what both tracks have reached, so it stays 0 although one of them
  // holds 100 s.
  EXPECT_EQ(cutter.pendingDuration(), 0);
  const auto chunk = cutter.flush();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->tracks.at(me), audio);
  EXPECT_EQ(chunk->tracks.at(them), std::vector<float>(audio.size(), 0.0f));
}

TEST(ChunkCutter, FlushWithNothingPendingGivesNothingAndTheIndexesCarryOn) {
  ChunkCutter cutter({me}, 30, 25, 35);
  // An empty flush uses up no index, so the first real chunk still gets 0.
  EXPECT_FALSE(cutter.flush().has_value());
  cutter.append(loud(1), me);
  const auto first = cutter.flush();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 0);
  EXPECT_FALSE(cutter.flush().has_value());
  cutter.append(loud(2), me);
  const auto second = cutter.flush();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->index, 1);
  EXPECT_EQ(second->start, 1.0);
  EXPECT_EQ(second->duration(), 2.0);
}

TEST(ChunkCutter, AudioOfATrackTheCutterDoesNotHaveIsDropped) {
  ChunkCutter cutter({me}, 30, 25, 35);
  EXPECT_TRUE(cutter.append(loud(40), them).empty());
  EXPECT_EQ(cutter.pendingDuration(), 0);
  EXPECT_FALSE(cutter.flush().has_value());
}

TEST(ChunkCutter, ARangeTooShortToSearchCutsAtTheTarget) {
  // The range is 0.1 s long, narrower than one 0.2 s window, so there is nothing to compare. 31 s
  // gives six chunks of 5 s and leaves 1 s.
  ChunkCutter cutter({me}, 5, 5, 5.1);
  const auto chunks = cutter.append(testing::speechLike(samples(31), 5), me);
  ASSERT_EQ(chunks.size(), 6u);
  for (const auto& chunk : chunks) EXPECT_EQ(chunk.duration(), 5.0);
}

TEST(ChunkCutter, ARepeatedTrackIsRefused) {
  EXPECT_THROW(ChunkCutter({me, me}, 30, 25, 35), std::invalid_argument);
}

TEST(ChunkCutter, SettingsWithoutALengthStillEndAndLoseNothing) {
  struct Case {
    const char* name;
    double target, minimum, maximum;
    double seconds;
  };
  // Without a length every sample is a chunk of its own, so those feeds are short.
  const Case cases[] = {
      {"all zero", 0, 0, 0, 0.1},
      {"negative", -1, -5, -2, 0.1},
      {"not numbers", NAN, NAN, NAN, 0.1},
      {"a target beyond the maximum", 40, 1, 1.1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto audio = testing::speechLike(samples(c.seconds), 6);
    ChunkCutter cutter({me}, c.target, c.minimum, c.maximum);
    std::vector<float> out;
    for (const auto& chunk : cutter.append(audio, me)) {
      // A chunk of zero length would take nothing from the pending audio, and cutting could go on
      // forever.
      EXPECT_GT(chunk.duration(), 0);
      out.insert(out.end(), chunk.tracks.at(me).begin(), chunk.tracks.at(me).end());
    }
    if (auto last = cutter.flush()) {
      out.insert(out.end(), last->tracks.at(me).begin(), last->tracks.at(me).end());
    }
    EXPECT_EQ(out, audio);
  }
}

// Live pieces: blocks of 0.1 s go to `me`, then the same time to `them`.
struct PauseFeed {
  ChunkCutter cutter = ChunkCutter::livePieces({me, them});
  // Keeps counting over later calls of feed, so cut times run from the first block ever fed.
  std::size_t fed = 0;

  // Feeds both tracks block by block; the cuts with the time (seconds) both tracks had reached.
  std::vector<std::pair<double, MeetingChunk>> feed(const std::vector<float>& mic,
                                                    const std::vector<float>& call) {
    std::vector<std::pair<double, MeetingChunk>> cuts;
    for (std::size_t at = 0; at < mic.size(); at += 1600) {
      // Adds a full block even when the last one is shorter, so times are exact only for inputs
      // that are a multiple of 0.1 s.
      fed += 1600;
      // A piece that comes out before `them` has caught up is marked with -1, which matches no
      // expected time.
      for (auto& c : cutter.append(part(mic, at, 1600), me)) cuts.emplace_back(-1, std::move(c));
      for (auto& c : cutter.append(part(call, at, 1600), them)) {
        cuts.emplace_back(double(fed) / 16000, std::move(c));
      }
    }
    return cuts;
  }
};

TEST(ChunkCutter, APauseCutFallsInTheMiddleOfThePauseBothTracksShare) {
  struct Case {
    const char* name;
    std::vector<float> mic, call;
    double at;        // seconds both tracks have reached when the piece comes out
    double duration;  // seconds of the piece
  };
  // A pause cut waits until both tracks have been quiet for 0.6 s and falls in the middle of that
  // pause: quiet from 2.0 s to 2.6 s cuts at 2.3 s. After speech until 1.0 s the middle would
  // first be 1.3 s, so the cut waits until 2.0 s, when the middle reaches the shortest length of
  // 1.5 s.
  const Case cases[] = {
      {"speech until 2 s: the pause from 2.0 s to 2.6 s", joined({loud(2.0), zeros(2.0)}),
       zeros(4.0), 2.6, 2.3},
      {"speech until 1 s: the middle waits for the shortest piece", joined({loud(1.0), zeros(3.0)}),
       zeros(4.0), 2.0, 1.5},
      {"the other track speaks on until 2.4 s", joined({loud(2.0), zeros(2.0)}),
       joined({zeros(2.0), loud(0.4), zeros(1.6)}), 3.0, 2.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PauseFeed live;
    const auto cuts = live.feed(c.mic, c.call);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_DOUBLE_EQ(cuts[0].first, c.at);
    EXPECT_EQ(cuts[0].second.duration(), c.duration);
  }
}

TEST(ChunkCutter, AfterAPauseCutOnlyNewSpeechAllowsTheNext) {
  PauseFeed live;
  ASSERT_EQ(live.feed(joined({loud(2.0), zeros(2.0)}), zeros(4.0)).size(), 1u);  // 0 to 2.3 s

  // Nothing is heard after the cut, so only a best cut comes next: an 8 s piece once both
  // tracks hold 10 s again.
  const auto later = live.feed(zeros(9.0), zeros(9.0));
  // The first cut left 1.7 s, so 10 s are reached after 8.3 s more, at 4 + 8.3 = 12.3 s. The piece
  // runs from 2.3 s to 10.3 s.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_DOUBLE_EQ(later[0].first, 12.3);
  EXPECT_EQ(later[0].second.duration(), 8.0);

  const auto again = live.feed(joined({loud(2.0), zeros(1.0)}), zeros(3.0));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].second.start, 10.3);
  EXPECT_EQ(again[0].second.duration(), 5.0);  // 2.7 s left over, 2 s of speech, 0.3 s of pause
}

TEST(ChunkCutter, APauseShorterThanTheSettingGivesNoPauseCut) {
  struct Case {
    double pause;
    std::size_t cuts;
  };
  // The feed stops at 9.5 s, short of the 10 s at which a best cut would come, so a cut seen here
  // is a pause cut.
  for (const Case c : {Case{0.58, 0}, Case{0.6, 1}}) {
    SCOPED_TRACE(c.pause);
    PauseFeed live;
    const auto mic = joined({loud(3.0), zeros(c.pause), loud(9.5 - 3.0 - c.pause)});
    const auto cuts = live.feed(mic, zeros(9.5));
    ASSERT_EQ(cuts.size(), c.cuts);
    if (c.cuts == 1) {
      EXPECT_EQ(cuts[0].second.duration(), 3.3);
    }
  }
}

}  // namespace
}  // namespace nelva
