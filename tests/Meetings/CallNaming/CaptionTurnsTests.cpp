/*
 * Checks how raw bridge messages are turned into the named turns and the participant list that
 * naming works on. First comes the cleaning of a single name: trimming, the length limit and the
 * removal of a role suffix. The tests of turns then send caption messages through merging by id,
 * filtering of the user's own names, mapping from wall-clock milliseconds to meeting seconds, and
 * sorting. The last tests cover the participant list, where the same kinds of name are cleaned and
 * left out. Message times are written in meeting seconds and converted by the builders, so the
 * expected values can be read directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/CallNaming/CaptionNaming.hpp"

namespace nelva {
namespace {

// ---- clean

std::string repeated(const std::string& piece, int times) {
  // Repeats whole pieces, not bytes, so a character made of several code points can be counted out
  // just like a plain letter.
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// An expected value of nullopt means that no usable name is left. Missing, blank and role-only
// inputs all end there, so callers never receive an empty name.
struct CleanCase {
  const char* name;
  std::optional<std::string> input;
  std::optional<std::string> expected;
};

TEST(CaptionNamingClean, GivesTheNameFitForUse) {
  // The limit of 80 counts characters as a reader sees them. The Bangla conjunct is three code
  // points and nine UTF-8 bytes, yet 80 of them still pass. The limit applies before the role is
  // removed: 75 letters plus the 7 characters of " (Host)" make 82 and are refused, though 75
  // would be left.
  const CleanCase cases[] = {
      {"no name", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only whitespace", " \t\n ", std::nullopt},
      {"trimmed at both ends", "  Ana Ruiz \n", "Ana Ruiz"},
      {"case is kept", "ANA ruiz", "ANA ruiz"},
      {"a role suffix goes with the spaces before it", "Ana Ruiz  (Host)", "Ana Ruiz"},
      {"the role is matched in any case", "Ana (CO-HOST)", "Ana"},
      {"without a space", "Ana(external)", "Ana"},
      {"every role", "A (guest)", "A"},
      {"presenting", "A (Presenting)", "A"},
      {"organizer", "A (Organizer)", "A"},
      {"unverified", "A (unverified)", "A"},
      {"a no-break space before the role", "Ana\u00A0(Host)", "Ana"},
      {"trailing blanks are trimmed before the suffix is looked for", "Ana (Host)  ", "Ana"},
      {"only the last suffix goes", "Ana (Host) (Guest)", "Ana (Host)"},
      {"a role not at the end stays", "Ana (Host) Ruiz", "Ana (Host) Ruiz"},
      {"another word in brackets stays", "Ana (Sales)", "Ana (Sales)"},
      {"only a role is no name", "(Host)", std::nullopt},
      {"only a role after blanks is no name", "  (co-host) ", std::nullopt},
      {"80 characters", repeated("a", 80), repeated("a", 80)},
      {"81 characters", repeated("a", 81), std::nullopt},
      {"the length is checked before the suffix goes", repeated("a", 75) + " (Host)", std::nullopt},
      {"80 Bangla conjuncts are 80 characters", repeated("ক্ষ", 80), repeated("ক্ষ", 80)},
      {"81 Bangla conjuncts are too many", repeated("ক্ষ", 81), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CaptionNaming::clean(c.input), c.expected);
  }
}

// ---- turns

// Meeting second 0 of the clock below: 2026-03-05T10:20:00Z.
constexpr double clockStartUnix = 1772706000;
// Has no pauses, so a meeting second is simply the wall-clock time minus the start. Tests that use
// this clock can ignore the pause rules.
const MeetingClock plainClock{.start = Date::fromUnixSeconds(clockStartUnix)};

// Bridge times (milliseconds since 1970) of a meeting second.
double ms(double meetingSecond) { return (clockStartUnix + meetingSecond) * 1000; }

// Takes the times in meeting seconds and stores bridge milliseconds. A missing start or end stays
// missing instead of becoming 0, because the code under test must tell the two apart.
BridgeMessage caption(std::optional<std::string> id, std::optional<std::string> name,
                      std::optional<double> start, std::optional<double> end,
                      std::optional<std::string> platform = std::nullopt) {
  return BridgeMessage{.kind = BridgeMessage::Kind::caption,
                       .platform = std::move(platform),
                       .id = std::move(id),
                       .name = std::move(name),
                       .text = "hello",
                       .start = start ? std::optional<double>(ms(*start)) : std::nullopt,
                       .end = end ? std::optional<double>(ms(*end)) : std::nullopt};
}

// The function returns void because ASSERT can only be used in such functions. A failed size check
// leaves just this helper, which keeps the loop from reading past the end.
void expectTurns(const std::vector<CaptionTurn>& actual, const std::vector<CaptionTurn>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("turn " + std::to_string(i));
    // Times pass through seconds since 1970. Near 1.77e9, neighbouring doubles lie about 2.4e-7 s
    // apart, so a time such as 14.5 may come back slightly off and exact equality would be too
    // strict.
    EXPECT_NEAR(actual[i].start, expected[i].start, 1e-6);
    EXPECT_NEAR(actual[i].end, expected[i].end, 1e-6);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].platform, expected[i].platform);
  }
}

TEST(CaptionNamingTurns, StartsOneSecondEarlierAndKeepsTheEnd) {
  // Only the start is moved by the lag; moving the end as well would cut the turn short. The
  // platform text "meet" must come out as the Google Meet value.
  expectTurns(CaptionNaming::turns({caption("c1", "Ana", 10, 12.5, "meet")}, plainClock, {}),
              {{10 - CaptionNaming::lag, 12.5, "Ana", MeetingPlatform::googleMeet}});
}

TEST(CaptionNamingTurns, LaterVersionsOfACaptionReplaceItWholeAtThePlaceOfTheFirst) {
  // c1 first appears before c2; its last version starts with c2, and the stable sort keeps c1
  // (placed where it first appeared) ahead.
  const std::vector<BridgeMessage> messages = {
      caption("c1", "Ana", 5, 6, "meet"),
      caption("c2", "Bo", 12, 14, "zoom"),
      caption("c1", "Ana Ruiz (Host)", 12, 13),
  };
  // The last version of c1 has no platform, and the turn has none either: nothing is carried over
  // from the version it replaces. Both starts become 12 - 1 = 11, so the order between the two
  // rests on the stable sort alone.
  expectTurns(CaptionNaming::turns(messages, plainClock, {}),
              {{11, 13, "Ana Ruiz", std::nullopt}, {11, 14, "Bo", MeetingPlatform::zoom}});
}

TEST(CaptionNamingTurns, CaptionsWithoutIdNeverMerge) {
  // The two messages are equal in every field, so nothing but the missing id keeps them apart.
  const std::vector<BridgeMessage> messages = {caption(std::nullopt, "Ana", 10, 12),
                                               caption(std::nullopt, "Ana", 10, 12)};
  expectTurns(CaptionNaming::turns(messages, plainClock, {}),
              {{9, 12, "Ana", std::nullopt}, {9, 12, "Ana", std::nullopt}});
}

TEST(CaptionNamingTurns, ARealIdThatLooksLikeAPositionKeepsItsOwnCaption) {
  // The caption without an id sits at position 1 (positions count every kind); a caption whose
  // real id is "#1" must not merge with it, in either order.
  const BridgeMessage hello{.kind = BridgeMessage::Kind::hello};
  const std::vector<BridgeMessage> idFirst = {caption("#1", "Bo", 20, 22),
                                              caption(std::nullopt, "Ana", 10, 12)};
  const std::vector<BridgeMessage> positionFirst = {hello, caption(std::nullopt, "Ana", 10, 12),
                                                    caption("#1", "Bo", 20, 22)};
  // One expected list serves both message orders because turns are sorted by start: 9 comes before
  // 19.
  const std::vector<CaptionTurn> both = {{9, 12, "Ana", std::nullopt},
                                         {19, 22, "Bo", std::nullopt}};
  expectTurns(CaptionNaming::turns(idFirst, plainClock, {}), both);
  expectTurns(CaptionNaming::turns(positionFirst, plainClock, {}), both);
}

TEST(CaptionNamingTurns, TheUsersOwnCaptionsGiveNoTurn) {
  // A name is compared whole, without regard to case and after its role is removed. "Rahim" is
  // only part of the user's name and "Youssef" only begins with "You", so both stay. The Bangla
  // word in caption 4 means "you".
  const std::vector<BridgeMessage> messages = {
      caption("1", "You", 1, 2),         caption("2", "You (Presenting)", 1, 2),
      caption("3", "ME", 1, 2),          caption("4", "আপনি", 1, 2),
      caption("5", "rahim uddin", 1, 2), caption("6", "Rahim Uddin (Host)", 1, 2),
      caption("7", "Rahim", 3, 4),       caption("8", "Youssef", 5, 6),
  };
  expectTurns(CaptionNaming::turns(messages, plainClock, {"RAHIM UDDIN"}),
              {{2, 4, "Rahim", std::nullopt}, {4, 6, "Youssef", std::nullopt}});
}

TEST(CaptionNamingTurns, CaptionsWithoutAUsableNameOrTimesGiveNoTurn) {
  // Each message but the last fails for one reason. The participants message has a name and both
  // times, so only its kind keeps it out. The last name has exactly 80 characters and must pass,
  // which shows that the filter does not drop everything.
  const std::vector<BridgeMessage> messages = {
      caption("1", std::nullopt, 1, 2),
      caption("2", "(Host)", 1, 2),
      caption("3", std::string(81, 'a'), 1, 2),
      caption("4", "Ana", std::nullopt, 2),
      caption("5", "Ana", 1, std::nullopt),
      BridgeMessage{
          .kind = BridgeMessage::Kind::participants, .name = "Bo", .start = ms(1), .end = ms(2)},
      caption("6", std::string(80, 'b'), 1, 2),
  };
  expectTurns(CaptionNaming::turns(messages, plainClock, {}),
              {{0, 2, std::string(80, 'b'), std::nullopt}});
}

TEST(CaptionNamingTurns, ZeroLengthAndBackwardCaptionsLastOneSecond) {
  // An end before the start is first raised to the start, and then the start moves one second
  // earlier. For 20 to 15 this gives 20 to 20 and then 19 to 20.
  const std::vector<BridgeMessage> messages = {caption("equal", "Ana", 10, 10),
                                               caption("backward", "Bo", 20, 15)};
  expectTurns(CaptionNaming::turns(messages, plainClock, {}),
              {{9, 10, "Ana", std::nullopt}, {19, 20, "Bo", std::nullopt}});
}

TEST(CaptionNamingTurns, CaptionsAroundTheMeetingStartAndPauses) {
  // Paused from second 20 to second 30 of wall-clock time.
  const MeetingClock paused{.start = plainClock.start,
                            .pauses = {{plainClock.start + 20, plainClock.start + 30}}};
  struct Case {
    const char* name;
    double start;
    double end;
    std::optional<CaptionTurn> expected;
  };
  // The end decides whether a turn exists: if it falls in the pause or not after second 0, there
  // is none. From 25.5 to 32 the moved start of 24.5 lies in the pause, so the length of 7.5 s is
  // counted back from the mapped end: 32 - 10 = 22 and 22 - 7.5 = 14.5. From 40 to 42 both ends
  // shift: 39 - 10 = 29 and 42 - 10 = 32.
  const Case cases[] = {
      {"the moved start lies before the meeting", 0.5, 3, CaptionTurn{0, 3, "Ana"}},
      {"wholly before the meeting", -5, -2, std::nullopt},
      {"ending exactly at the start, zero length", 0, 0, std::nullopt},
      {"ending inside a pause", 15, 25, std::nullopt},
      {"starting inside a pause keeps its length back from its end", 25.5, 32,
       CaptionTurn{14.5, 22, "Ana"}},
      {"after a pause, shifted by it", 40, 42, CaptionTurn{29, 32, "Ana"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto turns = CaptionNaming::turns({caption("c", "Ana", c.start, c.end)}, paused, {});
    if (c.expected) {
      expectTurns(turns, {*c.expected});
    } else {
      EXPECT_TRUE(turns.empty());
    }
  }
}

TEST(CaptionNamingTurns, SortedByStartWhateverTheMessageOrder) {
  const std::vector<BridgeMessage> messages = {
      caption("a", "Cy", 30, 31), caption("b", "Ana", 10, 11), caption(std::nullopt, "Bo", 20, 21)};
  expectTurns(
      CaptionNaming::turns(messages, plainClock, {}),
      {{9, 11, "Ana", std::nullopt}, {19, 21, "Bo", std::nullopt}, {29, 31, "Cy", std::nullopt}});
}

// ---- participants

BridgeMessage participantsMessage(std::optional<std::vector<std::string>> names,
                                  std::optional<std::string> selfName = std::nullopt) {
  // Names of nullopt stand for a message that carries no list, which is not the same input as an
  // empty list.
  return BridgeMessage{.kind = BridgeMessage::Kind::participants,
                       .names = std::move(names),
                       .selfName = std::move(selfName)};
}

TEST(CaptionNamingParticipants, OnlyTheLastListCounts) {
  EXPECT_EQ(CaptionNaming::participants({participantsMessage(std::vector<std::string>{"A", "B"}),
                                         participantsMessage(std::vector<std::string>{"C"})},
                                        {}),
            std::vector<std::string>{"C"});
  // The last participants message counts even without a list. It must not fall back to A and B
  // from the earlier one.
  EXPECT_TRUE(CaptionNaming::participants({participantsMessage(std::vector<std::string>{"A", "B"}),
                                           participantsMessage(std::nullopt)},
                                          {})
                  .empty());
  EXPECT_TRUE(CaptionNaming::participants({caption("c", "Ana", 1, 2)}, {}).empty());
}

TEST(CaptionNamingParticipants, LeavesOutTheUserAndRepeatedNames) {
  // "Rahim Uddin" is left out because of the selfName in the first message, although the list of
  // that message is ignored; "zed" and "NADIA" remove their names whatever the case. "Ana (Host)"
  // and "BO" repeat earlier names once cleaned, and the first spelling is the one kept.
  const std::vector<BridgeMessage> messages = {
      participantsMessage(std::vector<std::string>{"Old"}, "Rahim Uddin"),
      caption("c", "Cy", 1, 2),
      participantsMessage(
          std::vector<std::string>{"ana", "Rahim Uddin", "Ana (Host)", "You", "আপনি", "  Bo  ", "",
                                   "(Guest)", "BO", "Nadia", "Zed"},
          "zed"),
  };
  EXPECT_EQ(CaptionNaming::participants(messages, {"NADIA"}),
            (std::vector<std::string>{"ana", "Bo"}));
}

}  // namespace
}  // namespace nelva
