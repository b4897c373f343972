/*
 * Exercises the rules that turn speaker turns into labels: giving transcript lines the speaker who
 * overlaps them most, picking the microphone owner by voiceprint or by share of talk, and folding
 * minor microphone speakers into the main one. The cases are tables of small hand-checked turns,
 * many set exactly on a threshold so that a changed comparison shows up. The last test covers the
 * JSON form of a turn.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/DiarizationRules.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerTurnJson.hpp"
#include "tests/Meetings/Capture/SpeakerTurnPrinting.hpp"

namespace nelva {
namespace {

constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;

TranscriptLine line(MeetingTrack track, double start, double end, const std::string& speaker) {
  return TranscriptLine::make(
      {.track = track, .start = start, .end = end, .speaker = speaker, .text = "words"});
}

// Overlap is summed per label before labels are compared. In the first row "Speaker 2" gets 1 s
// from 9-11 and 0.5 s from 13.5-20, and its 1.5 s beats the single 1.2 s of "Speaker 1". A label
// needs an overlap above zero, otherwise the line keeps the one it has.
TEST(DiarizationApply, EachLineOfTheTrackTakesTheLabelWithTheMostOverlap) {
  struct Case {
    const char* name;
    std::vector<SpeakerTurn> turns;
    std::string expected;
  };
  // The line runs from 10 to 14 s and shows "Them".
  const Case cases[] = {
      {"summed overlaps beat one longer turn",
       {{9, 11, "Speaker 2"}, {10.5, 11.7, "Speaker 1"}, {13.5, 20, "Speaker 2"}},
       "Speaker 2"},
      {"the longest single overlap", {{0, 10.5, "Speaker 1"}, {11, 12, "Speaker 3"}}, "Speaker 3"},
      {"a turn that only touches the line counts for nothing",
       {{14, 20, "Speaker 1"}, {5, 10, "Speaker 2"}},
       "Them"},
      {"a turn that ends before it starts overlaps nothing", {{13, 11, "Speaker 4"}}, "Them"},
      {"no turn near the line", {{30, 40, "Speaker 1"}}, "Them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TranscriptLine> lines = {line(them, 10, 14, "Them")};
    const auto result = Diarization::apply(c.turns, lines, them);
    auto expected = lines;
    expected[0].speaker = c.expected;
    EXPECT_EQ(result, expected);
  }
}

// Only the displayed speaker is rewritten: the first line still carries "Speaker 2" as its
// diarizedSpeaker afterwards. The remote line overlaps the same turn and must not take its label.
TEST(DiarizationApply, LinesOfTheOtherTrackAndDiarizedSpeakersStayAsTheyWere) {
  auto owned = line(me, 0, 4, "Me");
  owned.diarizedSpeaker = "Speaker 2";
  const std::vector<TranscriptLine> lines = {owned, line(them, 0, 4, "Them"), line(me, 5, 8, "Me")};
  const std::vector<SpeakerTurn> turns = {{0, 8, "Speaker 5"}};
  auto expected = lines;
  expected[0].speaker = "Speaker 5";
  expected[2].speaker = "Speaker 5";
  EXPECT_EQ(Diarization::apply(turns, lines, me), expected);

  EXPECT_EQ(Diarization::apply({}, lines, me), lines);
  EXPECT_TRUE(Diarization::apply(turns, {}, me).empty());
}

// An expected nullopt means that no owner is chosen; the flag in an OwnerMatch tells a sure match
// from an unsure one.
struct OwnerCase {
  const char* name;
  std::vector<SpeakerTurn> turns;
  std::optional<std::vector<float>> voiceprint;
  std::optional<OwnerMatch> expected;
};

void expectOwners(const std::vector<OwnerCase>& cases) {
  // Against the voiceprint (1, 0): (3, 4) is 0.6 exactly, (4, 3) 0.8, (5, 12) 0.38, (7, 24) 0.28.
  const std::map<std::string, std::vector<float>> embeddings = {
      {"A", {3, 4}}, {"B", {7, 24}}, {"C", {5, 12}}, {"D", {4, 3}}, {"Short", {1, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Diarization::owner(c.turns, embeddings, c.voiceprint, 0.6f, 0.6), c.expected);
  }
}

TEST(DiarizationOwner, AVoiceprintDecidesAloneWhenOneIsGiven) {
  const std::vector<float> print = {2, 0};  // normalised before it is compared
  // Talk time plays no part here: "A" wins with 1 s against 30 s for "B". Below the threshold only
  // a lone speaker can still be taken, from half of it, 0.3, upwards: "C" at 0.38 passes and "B"
  // at 0.28 does not. With a second speaker present, the same "C" yields nothing.
  expectOwners({
      {"no turns", {}, print, std::nullopt},
      {"a similarity equal to the threshold is sure",
       {{0, 10, "B"}, {10, 30, "B"}, {30, 31, "A"}},
       print,
       OwnerMatch{"A", true}},
      {"the most similar wins however little it spoke",
       {{0, 100, "A"}, {100, 101, "D"}},
       print,
       OwnerMatch{"D", true}},
      {"a lone speaker below the threshold is taken unsure",
       {{0, 10, "C"}},
       print,
       OwnerMatch{"C", false}},
      {"a lone speaker below half the threshold is not", {{0, 10, "B"}}, print, std::nullopt},
      {"a lone speaker without an embedding is taken unsure",
       {{0, 10, "Nobody"}},
       print,
       OwnerMatch{"Nobody", false}},
      {"a lone speaker whose embedding has another length is taken unsure",
       {{0, 10, "Short"}},
       print,
       OwnerMatch{"Short", false}},
      {"two speakers below the threshold give nothing, however much one talked",
       {{0, 1000, "C"}, {1000, 1001, "B"}},
       print,
       std::nullopt},
  });
}

TEST(DiarizationOwner, WithoutAVoiceprintTheDominantShareDecides) {
  const std::optional<std::vector<float>> none, empty(std::vector<float>{});
  // An empty voiceprint has to behave like an absent one and leave the decision to talk time.
  for (const auto& voiceprint : {none, empty}) {
    SCOPED_TRACE(voiceprint ? "an empty voiceprint" : "no voiceprint");
    // The share is the label's seconds over those of all turns, so 7 of 10 s gives 0.7. Reaching
    // 0.6 names an owner, but 0.7 is still unsure while 0.8 is sure. Turns without length add up
    // to zero talk and give no owner.
    expectOwners({
        {"one speaker is sure", {{0, 5, "Z"}}, voiceprint, OwnerMatch{"Z", true}},
        {"0.7 of the talk, unsure",
         {{0, 3, "B"}, {3, 10, "A"}},
         voiceprint,
         OwnerMatch{"A", false}},
        {"0.8 of the talk, sure", {{0, 2, "B"}, {2, 10, "A"}}, voiceprint, OwnerMatch{"A", true}},
        {"0.6 of the talk reaches the share",
         {{0, 4, "B"}, {4, 10, "A"}},
         voiceprint,
         OwnerMatch{"A", false}},
        {"0.59 of the talk does not", {{0, 41, "B"}, {41, 100, "A"}}, voiceprint, std::nullopt},
        {"no talk time at all", {{5, 5, "A"}, {3, 3, "B"}}, voiceprint, std::nullopt},
    });
  }
}

// The share required is lowered to 0.5 because two equal speakers could not reach 0.6. "C" is
// listed first, so the result also shows that list order does not break the tie.
TEST(DiarizationOwner, EqualTalkRanksByLabelForTheShare) {
  // Only the first-ranked label's share counts: "B" before "C" at equal time.
  const std::vector<SpeakerTurn> turns = {{0, 10, "C"}, {10, 20, "B"}};
  EXPECT_EQ(Diarization::owner(turns, {}, std::nullopt, 0.6f, 0.5), (OwnerMatch{"B", false}));
}

// "B" keeps its label with a quarter of the talk, or with at least 60 s and a tenth of it. So 25
// of 100 s stays although it is under 60 s, 70 of 400 s stays at 0.175, and 60 of 660 s folds at
// about 0.09.
TEST(DiarizationFoldMicNoise, SmallMicrophoneSpeakersOfACallFoldIntoTheMainOne) {
  struct Case {
    const char* name;
    double a;  // seconds of "A"
    double b;  // seconds of "B"
    bool bSurvives;
  };
  const Case cases[] = {
      {"a sixth of the talk and 20 s", 100, 20, false},
      {"70 s and a share of 0.175", 330, 70, true},
      {"a third of the talk", 60, 30, true},
      {"exactly a quarter", 75, 25, true},
      {"60 s but less than a tenth", 600, 60, false},
      {"59 s and a share of 0.15", 334.3, 59, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The talk of "A" is split around "B", so its turns must be summed before the shares are
    // right. Folding changes the label alone: three turns go in and three come out, with
    // neighbours of one speaker left unmerged.
    const std::vector<SpeakerTurn> turns = {
        {0, c.a / 2, "A"}, {c.a / 2, c.a / 2 + c.b, "B"}, {1000, 1000 + c.a / 2, "A"}};
    auto expected = turns;
    if (!c.bSurvives) expected[1].speaker = "A";
    EXPECT_EQ(Diarization::foldMicNoise(turns, true, 60, 0.1, 0.25), expected);
    // With the flag off, nothing folds, however small the speaker.
    EXPECT_EQ(Diarization::foldMicNoise(turns, false, 60, 0.1, 0.25), turns);
  }
}

// "Speaker 1" and "Speaker 2" tie at 5 s, so the label order makes "Speaker 1" the main one
// although it is listed second. "Speaker 3" has 0.5 of 10.5 s and folds into it. Turns of zero
// length leave no total to take shares of.
TEST(DiarizationFoldMicNoise, EqualTalkMakesTheFirstLabelMainAndSilenceChangesNothing) {
  const std::vector<SpeakerTurn> equal = {
      {0, 5, "Speaker 2"}, {5, 10, "Speaker 1"}, {10, 10.5, "Speaker 3"}};
  auto expected = equal;
  expected[2].speaker = "Speaker 1";
  EXPECT_EQ(Diarization::foldMicNoise(equal, true, 60, 0.1, 0.25), expected);

  const std::vector<SpeakerTurn> silent = {{3, 3, "Speaker 1"}, {4, 4, "Speaker 2"}};
  EXPECT_EQ(Diarization::foldMicNoise(silent, true, 60, 0.1, 0.25), silent);
}

// A null value is refused just like a missing key, so no field falls back to a default. JSON has
// no number for infinity, which is why such a turn must fail when encoded.
TEST(SpeakerTurnJson, RoundTripsAndNeedsEveryKey) {
  const SpeakerTurn turn{.start = 12.5, .end = 15, .speaker = "Speaker 2"};
  const Json json = turn;
  EXPECT_EQ(json, Json::parse(R"({"start": 12.5, "end": 15, "speaker": "Speaker 2"})"));
  EXPECT_EQ(json.get<SpeakerTurn>(), turn);
  for (const char* key : {"start", "end", "speaker"}) {
    SCOPED_TRACE(key);
    Json missing = json;
    missing.erase(key);
    EXPECT_THROW(missing.get<SpeakerTurn>(), JsonDecodingError);
    Json null = json;
    null[key] = nullptr;
    EXPECT_THROW(null.get<SpeakerTurn>(), JsonDecodingError);
  }
  EXPECT_THROW(Json(SpeakerTurn{.start = std::numeric_limits<double>::infinity()}),
               JsonEncodingError);
}

}  // namespace
}  // namespace nelva
