/*
 * Feeds LiveChunker short blocks of silence, steady levels or speech-like sound and checks what
 * comes out and when. Blocks go in one track at a time through appendLive, which returns cuts: a
 * cut holds either a piece, or a closed chunk that joins the pieces before it. The plain append
 * and flush calls give closed chunks alone. Both tracks share one timeline, so a track that falls
 * too far behind is padded with silence. Levels, pausing and the final flush are checked on the
 * same object as the audio goes in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "NelvaCore/Meetings/Capture/LiveChunker.hpp"
#include "tests/Support/SyntheticAudio.hpp"

namespace nelva {
namespace {

constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;
const std::vector<float> silentBlock(1600, 0.0f);  // 0.1 s

struct Emitted {
  double at;  // seconds both tracks had reached
  LiveCut cut;
};

// Feeds the same block to me and then them until both reach `seconds`.
std::vector<Emitted> feedBoth(LiveChunker& live, double seconds,
                              const std::vector<float>& block = silentBlock) {
  std::vector<Emitted> out;
  // The small margin keeps a rounding error in the elapsed time from adding one block too many.
  while (live.elapsed() + 1e-9 < seconds) {
    // elapsed() follows the longer track, so it moves on with me's block. The tracks are level
    // again after them's block, which is when the loop looks at the time.
    for (const MeetingTrack track : {me, them}) {
      for (auto& cut : live.appendLive(block, track)) out.push_back({live.elapsed(), cut});
    }
  }
  return out;
}

TEST(LiveChunker, PiecesOfSilenceAreGroupedIntoAChunkOfAtLeastTheMinimum) {
  LiveChunker live({me, them});
  const auto out = feedBoth(live, 36);
  ASSERT_EQ(out.size(), 5u);
  // Each 8 s piece is given out once 2 s more have been heard: the first ends at 8 and comes at
  // 10, the second ends at 16 and comes at 18.
  const double pieceTimes[] = {10, 18, 26, 34};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto* piece = std::get_if<LiveCut::Piece>(&out[i].cut.value);
    ASSERT_NE(piece, nullptr);
    EXPECT_NEAR(out[i].at, pieceTimes[i], 1e-9);
    EXPECT_EQ(piece->piece.index, i);
    EXPECT_EQ(piece->piece.duration(), 8.0);
    EXPECT_EQ(piece->chunk, 0);
    EXPECT_EQ(out[i].cut.closedChunk(), nullptr);
  }
  // The chunk follows its last piece in the same run of cuts. Three pieces make only 24 s and do
  // not close it; the fourth brings it to 32.
  const MeetingChunk* chunk = out[4].cut.closedChunk();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->index, 0);
  EXPECT_EQ(chunk->start, 0);
  EXPECT_EQ(chunk->duration(), 32.0);

  // Feeding goes on from 36 s with the same chunker. The piece from 32 to 40 comes at 42 and
  // already carries the number of the next chunk.
  const auto next = feedBoth(live, 42);
  ASSERT_EQ(next.size(), 1u);
  const auto* piece = std::get_if<LiveCut::Piece>(&next[0].cut.value);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->chunk, 1);
  EXPECT_EQ(piece->piece.start, 32.0);
}

TEST(LiveChunker, AGroupedChunkHoldsItsPiecesOneAfterAnother) {
  LiveChunker live({me, them});
  std::vector<MeetingChunk> pieces;
  std::vector<MeetingChunk> chunks;
  const auto mic = testing::speechLike(40 * 16000, 1);
  const auto call = testing::speechLike(40 * 16000, 2);
  for (std::size_t at = 0; at < mic.size(); at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, mic.size() - at);
    for (const MeetingTrack track : {me, them}) {
      const auto& source = track == me ? mic : call;
      for (auto& cut : live.appendLive(std::span(source).subspan(at, n), track)) {
        if (auto* chunk = cut.closedChunk()) {
          chunks.push_back(*chunk);
        } else {
          pieces.push_back(std::get<LiveCut::Piece>(cut.value).piece);
        }
      }
    }
  }
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_GE(chunks[0].duration(), 25.0);
  std::vector<float> joinedMic;
  for (const auto& piece : pieces) {
    // Later pieces belong to the chunk that is still open, so joining stops at the closed chunk's
    // end. The margin allows for rounding in the times.
    if (piece.end() > chunks[0].end() + 1e-9) break;
    joinedMic.insert(joinedMic.end(), piece.tracks.at(me).begin(), piece.tracks.at(me).end());
  }
  EXPECT_EQ(joinedMic, chunks[0].tracks.at(me));
  // The chunk starts at 0, so its samples can be compared with the source from the beginning:
  // nothing may be lost, repeated or altered.
  EXPECT_TRUE(
      std::equal(chunks[0].tracks.at(them).begin(), chunks[0].tracks.at(them).end(), call.begin()));
}

TEST(LiveChunker, WithoutPiecesTheCutterClosesChunksItself) {
  LiveChunker live({me, them}, std::nullopt, false);
  const auto out = feedBoth(live, 36);
  ASSERT_EQ(out.size(), 1u);
  // Without pieces the cut in steady silence falls at 30 s and is given out at 35, against 32 and
  // 34 in the grouped case.
  EXPECT_NEAR(out[0].at, 35, 1e-9);
  ASSERT_NE(out[0].cut.closedChunk(), nullptr);
  EXPECT_EQ(out[0].cut.closedChunk()->duration(), 30.0);
}

// Only me is fed. At 3.0 s the gap is not yet more than three, at 3.1 them is filled to 2.6. The
// gap is then 0.5 and grows again until 5.7, where them is filled to 5.2.
TEST(LiveChunker, ATrackMoreThanThreeSecondsBehindIsPaddedToHalfASecondBehind) {
  LiveChunker live({me, them});
  struct Step {
    double me;
    double them;
  };
  std::vector<Step> changes;
  std::int64_t lastThem = 0;
  for (int block = 1; block <= 60; ++block) {
    live.appendLive(silentBlock, me);
    if (live.totals().at(them) != lastThem) {
      lastThem = live.totals().at(them);
      changes.push_back({live.totals().at(me) / 16000.0, lastThem / 16000.0});
    }
    EXPECT_DOUBLE_EQ(live.elapsed(), block * 0.1);
  }
  ASSERT_GE(changes.size(), 2u);
  EXPECT_NEAR(changes[0].me, 3.1, 1e-9);
  EXPECT_NEAR(changes[0].them, 2.6, 1e-9);
  EXPECT_NEAR(changes[1].me, 5.7, 1e-9);
  EXPECT_NEAR(changes[1].them, 5.2, 1e-9);
}

TEST(LiveChunker, ASkewSettingBelowHalfASecondPadsToThatSetting) {
  struct Case {
    double maxSkew;
    double lead;       // seconds me runs ahead in one block
    double themAfter;  // seconds of them afterwards
  };
  // The gap left after padding is the smaller of the setting and 0.5 s, and never below zero: 0.3
  // ahead with 0.2 allowed leaves them at 0.1, while -1 acts like 0 and brings them fully level at
  // 0.25.
  const Case cases[] = {{0.2, 0.3, 0.1}, {0, 0.1, 0.1}, {-1, 0.25, 0.25}, {0.5, 0.6, 0.1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxSkew);
    LiveChunker live({me, them});
    live.maxSkew = c.maxSkew;
    live.appendLive(std::vector<float>(std::size_t(c.lead * 16000), 0.0f), me);
    EXPECT_EQ(live.totals().at(them), std::int64_t(c.themAfter * 16000 + 0.5));
  }
}

TEST(LiveChunker, PausedAudioIsLeftOut) {
  LiveChunker live({me, them});
  live.appendLive(std::vector<float>(1600, 0.1f), me);
  // Taking the levels clears the sound heard before the pause, so the level read at the end could
  // only come from the paused blocks.
  live.takeLevels();
  live.paused = true;
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(live.appendLive(std::vector<float>(1600, 0.5f), me).empty());
  }
  // The 20 s fed while paused count for neither track: me keeps its first 1600 samples, and them
  // is not padded to catch up.
  EXPECT_EQ(live.totals().at(me), 1600);
  EXPECT_EQ(live.totals().at(them), 0);
  EXPECT_DOUBLE_EQ(live.elapsed(), 0.1);
  EXPECT_EQ(live.takeLevels().at(me), 0.0f);
}

TEST(LiveChunker, LevelsAreTheRootMeanSquareSinceTheLastCall) {
  LiveChunker live({me, them});
  live.appendLive(std::vector<float>(1600, 0.3f), them);
  live.takeLevels();
  // No sound came between the two calls, so the level is 0 and not a division by zero.
  const auto none = live.takeLevels();
  EXPECT_EQ(none.at(me), 0.0f);
  EXPECT_EQ(none.at(them), 0.0f);
  live.appendLive(std::vector<float>(1600, 0.1f), me);
  const auto levels = live.takeLevels();
  // A single-precision running sum of 1600 squares: equal to about five digits.
  EXPECT_NEAR(levels.at(me), 0.1f, 1e-5);
  EXPECT_EQ(levels.at(them), 0.0f);
  // Padding adds silence to a track's audio but nothing to its level.
  live.appendLive(std::vector<float>(1600, 0.3f), them);
  live.appendLive(std::vector<float>(16000 * 4, 0.2f), me);
  // me has 65600 samples by now, and them is padded to half a second, or 8000 samples, behind it:
  // 57600, of which only 1600 were really heard.
  EXPECT_EQ(live.totals().at(them), 16000 * 4 + 1600 - 8000);
  // If the padding counted, the level would fall to 0.05, since 1600 samples of 0.3 would be
  // spread over 57600.
  EXPECT_NEAR(live.takeLevels().at(them), 0.3f, 3e-5);
}

TEST(LiveChunker, FlushLiveGivesTheLastPieceAndAChunkOfEverythingHeld) {
  LiveChunker live({me, them});
  EXPECT_EQ(feedBoth(live, 12).size(), 1u);  // the 8 s piece at 10 s
  const auto last = live.flushLive();
  // The remaining 4 s come out as a piece first, then the chunk of 8 + 4 s, although that is
  // shorter than a chunk normally gets. A second flush finds nothing.
  ASSERT_EQ(last.size(), 2u);
  const auto* piece = std::get_if<LiveCut::Piece>(&last[0].value);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->piece.duration(), 4.0);
  EXPECT_EQ(piece->chunk, 0);
  ASSERT_NE(last[1].closedChunk(), nullptr);
  EXPECT_EQ(last[1].closedChunk()->duration(), 12.0);
  EXPECT_EQ(last[1].closedChunk()->index, 0);
  EXPECT_TRUE(live.flushLive().empty());
}

TEST(LiveChunker, FlushWithoutPiecesPadsTheShorterTrack) {
  LiveChunker live({me, them}, std::nullopt, false);
  live.append(std::vector<float>(16000, 0.25f), them);
  // me leads by 2 s, which is within the allowed gap, so the silence is added by the flush and not
  // by this append.
  live.append(std::vector<float>(3 * 16000, 0.5f), me);
  const auto chunk = live.flush();
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->duration(), 3.0);
  const auto& call = chunk->tracks.at(them);
  ASSERT_EQ(call.size(), 3u * 16000);
  EXPECT_EQ(call[16000 - 1], 0.25f);
  EXPECT_TRUE(std::all_of(call.begin() + 16000, call.end(), [](float s) { return s == 0; }));
  EXPECT_FALSE(live.flush().has_value());
}

TEST(LiveChunker, AppendReturnsOnlyClosedChunks) {
  LiveChunker live({me, them});
  std::vector<MeetingChunk> closed;
  for (int i = 0; i < 400; ++i) {
    for (const MeetingTrack track : {me, them}) {
      for (auto& chunk : live.append(silentBlock, track)) closed.push_back(std::move(chunk));
    }
  }
  // 40 s go in and the pieces among the cuts are dropped. Only the first 32 s have closed; the
  // rest is still held.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].duration(), 32.0);
}

TEST(LiveChunker, AudioOfAnotherTrackOrAnEmptyBlockChangesNothing) {
  // This chunker knows only the me track. Sound for them is ignored and creates no new entry in
  // the totals, however long it is.
  LiveChunker live({me});
  EXPECT_TRUE(live.appendLive(std::vector<float>(16000 * 20, 0.1f), them).empty());
  EXPECT_TRUE(live.appendLive({}, me).empty());
  EXPECT_EQ(live.totals().size(), 1u);
  EXPECT_EQ(live.elapsed(), 0);
  EXPECT_TRUE(live.flushLive().empty());
}

}  // namespace
}  // namespace nelva
