/*
 * Exercises how caption turns, each a name with a start and end in meeting seconds, become speaker
 * names in a meeting record. Small builders make lines, turns, notes and suggestions with fixed
 * ids, so a test can build an expected record and compare it whole. The tests of matches check the
 * overlap arithmetic that yields one candidate per remote label. Those of apply check the step
 * from a candidate to a name, a suggestion or nothing, and the line-by-line path for lines that
 * say "Them". Those of nameLines check relabelling of single lines and the follow-up in notes and
 * suggestions. Both apply and nameLines change the record passed in, so tests copy it first where
 * they must show that nothing else moved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/CallNaming/CaptionNaming.hpp"

namespace nelva {
namespace {

// The id, chunk and text are the same for each line, so lines differ only in track, times and
// speaker. Nothing here may look a line up by its id.
TranscriptLine line(MeetingTrack track, double start, double end, const std::string& speaker) {
  return TranscriptLine::make({.id = "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B",
                               .chunk = 1,
                               .track = track,
                               .start = start,
                               .end = end,
                               .speaker = speaker,
                               .text = "words"});
}

TranscriptLine them(double start, double end, const std::string& speaker) {
  return line(MeetingTrack::them, start, end, speaker);
}

TranscriptLine me(double start, double end) { return line(MeetingTrack::me, start, end, "Me"); }

CaptionTurn turn(double start, double end, const std::string& name) {
  return CaptionTurn{.start = start, .end = end, .name = name};
}

// The kind is fixed to an action and the id is shared. Only the text, owner and time matter to the
// renaming: the time is what links an owner of "Them" to the line spoken at that second.
NoteItem item(const std::string& text, std::optional<std::string> owner,
              std::optional<double> time) {
  return NoteItem{.id = "6A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D",
                  .kind = NoteKind::action,
                  .text = text,
                  .owner = std::move(owner),
                  .time = time};
}

// The default source is voice, while applyDefault passes captions. A suggestion that was there
// before the call can so be told from one that the call added.
SpeakerSuggestion suggestion(const std::string& speaker, const std::string& name,
                             SpeakerNameSource source = SpeakerNameSource::voice,
                             double confidence = 0.7) {
  return {.speaker = speaker, .name = name, .source = source, .confidence = confidence};
}

// Dereferencing the parsed date is allowed only because the text is a fixed, valid ISO 8601 time.
// The optional fields that are not set here, such as speakerSuggestions, start out absent.
MeetingRecord recordWith(std::vector<TranscriptLine> lines) {
  return MeetingRecord{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                       .title = "Weekly sync",
                       .startedAt = *Date::fromISO8601("2026-03-05T10:20:00Z"),
                       .lines = std::move(lines)};
}

// ---- matches

TEST(CaptionNamingMatches, OnePerRemoteLabelWithTheNameThatOverlapsMost) {
  // The lines are out of time and label order on purpose, since the result must come sorted by
  // label as text.
  const std::vector<TranscriptLine> lines = {them(10, 20, "Speaker 2"), them(0, 10, "Speaker 1"),
                                             me(0, 30), them(20, 25, "Speaker 3"),
                                             them(30, 40, "Speaker 10")};
  // Speaker 1 (0 to 10) gets 6 s of Ana and 4 s of Bo, so Ana has 6 / 10 = 0.6. Speaker 10 (30 to
  // 40) gets 1 s and then 5 s of Dee, as the second turn is cut off at 40. Its share is 1 although
  // only 6 of its 10 s are covered: the share is measured against the captioned seconds, not the
  // length of the line.
  const std::vector<CaptionTurn> turns = {
      turn(0, 6, "Ana"),  turn(6, 10, "Bo"),   turn(12, 15, "Bo"), turn(15, 18, "Al"),
      turn(26, 29, "Cy"), turn(30, 31, "Dee"), turn(35, 45, "Dee")};
  // Speaker 2 has 3 s of Bo and 3 s of Al: Al comes first in text order. Speaker 3 overlaps
  // nothing. The microphone line overlaps everyone but is not looked at. "Speaker 10" sorts
  // before "Speaker 2".
  const std::vector<CaptionNaming::Match> expected = {
      {.speaker = "Speaker 1", .name = "Ana", .share = 0.6, .seconds = 6},
      {.speaker = "Speaker 10", .name = "Dee", .share = 1, .seconds = 6},
      {.speaker = "Speaker 2", .name = "Al", .share = 0.5, .seconds = 3},
  };
  EXPECT_EQ(CaptionNaming::matches(lines, turns), expected);
}

TEST(CaptionNamingMatches, SumsOverEveryLineOfALabel) {
  // Ana's one turn from 0 to 7 also spans the gap between the first two lines, which must not
  // count: she gets 2 + 2 = 4 s, not 7. Bo gets 1 s, so the share is 4 / 5 = 0.8.
  const std::vector<TranscriptLine> lines = {them(0, 2, "S"), them(5, 7, "S"), them(9, 10, "S")};
  const std::vector<CaptionTurn> turns = {turn(0, 7, "Ana"), turn(9, 10, "Bo")};
  const auto found = CaptionNaming::matches(lines, turns);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Ana");
  EXPECT_DOUBLE_EQ(found[0].seconds, 4);
  EXPECT_DOUBLE_EQ(found[0].share, 0.8);
}

TEST(CaptionNamingMatches, NoTurnsOrNoOverlapGiveNoMatch) {
  EXPECT_TRUE(CaptionNaming::matches({them(0, 5, "S")}, {}).empty());
  // The line ends at 5 and the turn starts at 5. Touching ends are an overlap of zero seconds and
  // must not produce a match with a share of 0.
  EXPECT_TRUE(CaptionNaming::matches({them(0, 5, "S")}, {turn(5, 9, "Ana")}).empty());
  EXPECT_TRUE(CaptionNaming::matches({me(0, 5)}, {turn(0, 5, "Ana")}).empty());
}

// ---- apply

constexpr double nameShare = 0.6;
// Lower limit for the share of a name that is only suggested. It is inclusive, as is the limit for
// naming: the cases below take exactly 0.35 and exactly 0.6.
constexpr double suggestShare = 0.35;
// Overlap a name needs before it is written to speakerNames. With this value the cases below still
// suggest a name at 1 s and drop it at 0.9 s.
constexpr double minSeconds = 2.0;

// Returns only the matches that became names. Suggestions are seen in the record itself, which is
// changed in place.
std::vector<CaptionNaming::Match> applyDefault(const std::vector<CaptionTurn>& turns,
                                               MeetingRecord& record) {
  return CaptionNaming::apply(turns, record, nameShare, suggestShare, minSeconds,
                              SpeakerNameSource::captions);
}

// Each case isolates one limit. A name needs both its share and its seconds: 1.5 s of Ana alone
// has a share of 1 and still is only suggested. Two cases also carry a tie: with 1 s each, Ana
// wins over Bo though Bo spoke first, and with 3.5 s each, Bo wins over Cy, in text order.
TEST(CaptionNamingApply, NamesOrSuggestsAtTheThresholds) {
  struct Case {
    const char* name;
    // The order of the pairs is the order of speaking, which is why this is a vector and not a
    // map.
    std::vector<std::pair<std::string, double>> seconds;  // back-to-back turns over one line
    std::optional<std::string> named;
    std::optional<SpeakerSuggestion> suggested;
  };
  const Case cases[] = {
      {"share 0.6 with 3 s is named", {{"Ana", 3}, {"Bo", 2}}, "Ana", std::nullopt},
      {"share 1 with exactly 2 s is named", {{"Ana", 2}}, "Ana", std::nullopt},
      {"share 0.59 is only suggested",
       {{"Ana", 5.9}, {"Bo", 4.1}},
       std::nullopt,
       suggestion("Speaker 1", "Ana", SpeakerNameSource::captions, 0.59)},
      {"1.5 s is only suggested",
       {{"Ana", 1.5}},
       std::nullopt,
       suggestion("Speaker 1", "Ana", SpeakerNameSource::captions, 1)},
      {"share 0.5 with 1 s is suggested",
       {{"Bo", 1}, {"Ana", 1}},
       std::nullopt,
       suggestion("Speaker 1", "Ana", SpeakerNameSource::captions, 0.5)},
      {"share exactly 0.35 is suggested",
       {{"Ana", 3}, {"Bo", 3.5}, {"Cy", 3.5}},
       std::nullopt,
       suggestion("Speaker 1", "Bo", SpeakerNameSource::captions, 0.35)},
      {"share 0.3 gives nothing",
       {{"Ana", 3}, {"Bo", 3}, {"Cy", 3}, {"Dee", 1}},
       std::nullopt,
       std::nullopt},
      {"0.9 s gives nothing", {{"Ana", 0.9}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double total = 0;
    std::vector<CaptionTurn> turns;
    // The turns are laid end to end from 0 and the line is made just as long, so a name's share is
    // its seconds divided by the total. For 5.9 and 4.1 that is 5.9 / 10 = 0.59.
    for (const auto& [name, seconds] : c.seconds) {
      turns.push_back(turn(total, total + seconds, name));
      total += seconds;
    }
    // The microphone line covers the same seconds and would match equally well, so an extra name
    // for "Me" would show up in the checks. The remote label must not be "Them", which would take
    // the line-by-line path instead.
    MeetingRecord record = recordWith({them(0, total, "Speaker 1"), me(0, total)});
    const auto named = applyDefault(turns, record);
    if (c.named) {
      // A failed ASSERT returns from the whole test, not just from this case. That is needed
      // before indexing, since named[0] on an empty vector is undefined.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_EQ(named[0].speaker, "Speaker 1");
      EXPECT_EQ(named[0].name, *c.named);
      EXPECT_EQ(record.speakerNames, (std::map<std::string, std::string>{{"Speaker 1", *c.named}}));
    } else {
      EXPECT_TRUE(named.empty());
      EXPECT_TRUE(record.speakerNames.empty());
    }
    if (c.suggested) {
      ASSERT_TRUE(record.speakerSuggestions.has_value());
      ASSERT_EQ(record.speakerSuggestions->size(), 1u);
      const auto& s = record.speakerSuggestions->front();
      EXPECT_EQ(s.speaker, c.suggested->speaker);
      EXPECT_EQ(s.name, c.suggested->name);
      EXPECT_EQ(s.source, SpeakerNameSource::captions);
      // The share comes from sums and differences of values such as 5.9 that have no exact binary
      // form, so it is compared with a tolerance.
      EXPECT_NEAR(s.confidence, c.suggested->confidence, 1e-9);
    } else {
      // Absent is asked for, not merely empty: a record without suggestions holds no list at all.
      EXPECT_FALSE(record.speakerSuggestions.has_value());
    }
  }
}

TEST(CaptionNamingApply, PassesOverNamedLabelsAndRebuildsTheSuggestions) {
  MeetingRecord record =
      recordWith({them(0, 10, "Speaker 1"), them(10, 20, "Speaker 2"), them(20, 30, "Speaker 3"),
                  them(30, 40, "Speaker 4"), me(0, 40)});
  // Speaker 4 has a name before the call. Cy covers all 10 s of its line, so without the check for
  // an existing name Zed would be overwritten.
  record.speakerNames = {{"Speaker 4", "Zed"}};
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{suggestion("Speaker 1", "Old guess"),
                                                             suggestion("Speaker 2", "Voice guess"),
                                                             suggestion("Speaker 4", "Other")};
  // Bo covers 1.5 s of Speaker 2's line, below the 2 s needed for a name, so Speaker 2 must end up
  // with a suggestion and no name.
  const std::vector<CaptionTurn> turns = {turn(0, 10, "Ana"), turn(10, 11.5, "Bo"),
                                          turn(20, 30, "Ana"), turn(30, 40, "Cy")};
  const auto named = applyDefault(turns, record);

  // Two labels may take one name; the named label already had one and is passed over.
  const std::vector<CaptionNaming::Match> expected = {
      {.speaker = "Speaker 1", .name = "Ana", .share = 1, .seconds = 10},
      {.speaker = "Speaker 3", .name = "Ana", .share = 1, .seconds = 10}};
  EXPECT_EQ(named, expected);
  EXPECT_EQ(record.speakerNames,
            (std::map<std::string, std::string>{
                {"Speaker 1", "Ana"}, {"Speaker 3", "Ana"}, {"Speaker 4", "Zed"}}));
  ASSERT_TRUE(record.speakerSuggestions.has_value());
  // The old guess for Speaker 1 goes because this call named that label. The guesses for Speaker 2
  // and Speaker 4 stay in their old order, and the new one is appended. One label may thus hold
  // two suggestions from different sources.
  EXPECT_EQ(*record.speakerSuggestions,
            (std::vector<SpeakerSuggestion>{
                suggestion("Speaker 2", "Voice guess"), suggestion("Speaker 4", "Other"),
                suggestion("Speaker 2", "Bo", SpeakerNameSource::captions, 1)}));
}

TEST(CaptionNamingApply, StoresNoSuggestionsAsAbsent) {
  MeetingRecord record = recordWith({them(0, 10, "Speaker 1")});
  // Starts from a list that is present but empty. The turn at 20 to 30 misses the line, so nothing
  // is found, yet the call still rewrites the empty list as absent.
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{};
  applyDefault({turn(20, 30, "Ana")}, record);
  EXPECT_FALSE(record.speakerSuggestions.has_value());

  // Here the list empties during the call: its one entry belongs to Speaker 1, which gets named.
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{suggestion("Speaker 1", "Guess")};
  applyDefault({turn(0, 10, "Ana")}, record);
  EXPECT_FALSE(record.speakerSuggestions.has_value());
  EXPECT_EQ(record.speakerNames.at("Speaker 1"), "Ana");
}

TEST(CaptionNamingApply, GivesTheSuggestionsTheCallersSource) {
  MeetingRecord record = recordWith({them(0, 10, "Speaker 1")});
  // 1.5 s is too little for a name but enough for a suggestion, so the source passed in must
  // appear in the record.
  CaptionNaming::apply({turn(0, 1.5, "Ana")}, record, nameShare, suggestShare, minSeconds,
                       SpeakerNameSource::googleMeet);
  ASSERT_TRUE(record.speakerSuggestions.has_value());
  EXPECT_EQ(record.speakerSuggestions->at(0).source, SpeakerNameSource::googleMeet);
}

TEST(CaptionNamingApply, NoTurnsChangeNothing) {
  MeetingRecord record = recordWith({them(0, 10, "Speaker 1")});
  // The empty list is what makes this test sharp. Without turns the call must return before it
  // touches the suggestions; if it ran on, the list would turn from empty to absent and the
  // comparison would fail.
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{};
  const MeetingRecord before = record;
  EXPECT_TRUE(applyDefault({}, record).empty());
  EXPECT_EQ(record, before);
}

TEST(CaptionNamingApply, AnUnsplitRemoteTrackIsNamedLineByLine) {
  // With "Them" on the remote lines, one label may stand for several people, so one name for the
  // label would be wrong. The names go into the lines instead, and the returned list of named
  // labels stays empty.
  MeetingRecord record =
      recordWith({me(0, 4), them(0, 4, "Them"), them(10, 14, "Them"), them(20, 30, "Them")});
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{suggestion("Them", "Guess")};
  // An owner of "Them" is resolved through the item's time: second 11 falls in the line from 10 to
  // 14, second 29 in the line from 20 to 30.
  record.chunkNotes = {{.chunk = 0,
                        .items = {item("Ask the price", "Them", 11), item("Mine", "Me", 1),
                                  item("Later", "Them", 29)}}};
  const std::vector<CaptionTurn> turns = {turn(0, 4, "Ana"), turn(10, 11.5, "Bo"),
                                          turn(20, 30, "Ana")};
  const MeetingRecord before = record;

  EXPECT_TRUE(applyDefault(turns, record).empty());
  // The expected record is the untouched copy plus the wanted edits, so a change to some other
  // field fails the comparison too. The suggestion for "Them" stays although no line says "Them"
  // any more; nameLines would have dropped it.
  MeetingRecord expected = before;
  expected.lines[1].speaker = "Ana";  // wholly covered
  // 1.5 s of 4 s reaches the 30 % cover: Bo.
  expected.lines[2].speaker = "Bo";
  expected.lines[3].speaker = "Ana";
  expected.chunkNotes[0].items[0].owner = "Bo";
  expected.chunkNotes[0].items[1].owner = "Me";  // the microphone's line still says "Me"
  expected.chunkNotes[0].items[2].owner = "Ana";
  EXPECT_EQ(record, expected);  // names and suggestions untouched
}

TEST(CaptionNamingApply, AnUnsplitRemoteTrackWithoutCoverStaysAsItWas) {
  MeetingRecord record = recordWith({them(0, 10, "Them"), me(0, 10)});
  record.chunkNotes = {{.items = {item("Ask", "Them", 1)}}};
  const MeetingRecord before = record;
  // 2.9 s of a 10 s line is 29 %, just under the 30 % cover. The owner in the notes must stay
  // "Them" as well, since the line at second 1 got no name.
  EXPECT_TRUE(applyDefault({turn(0, 2.9, "Ana")}, record).empty());
  EXPECT_EQ(record, before);
}

// ---- nameLines

TEST(CaptionNamingNameLines, WritesCaptionNamesIntoLinesAndFollowsInTheNotes) {
  MeetingRecord record = recordWith({
      them(0, 10, "Speaker 1"),    // Ana
      them(10, 20, "Speaker 1"),   // Ana
      them(20, 30, "Speaker 1"),   // Bo
      them(30, 40, "Speaker 2"),   // Bo
      them(40, 50, "Speaker 2"),   // no cover
      them(50, 60, "Speaker 3"),   // named already
      them(60, 70, "Ana"),         // carries a caption name already
      me(0, 70),                   // never relabelled
      them(70, 80, "Speaker 10"),  // Cy
  });
  record.speakerNames = {{"Speaker 3", "Zed"}};
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{
      suggestion("Speaker 1", "X"), suggestion("Speaker 2", "Y"), suggestion("Speaker 9", "Z")};
  // "Speaker 1" is also the beginning of "Speaker 10". Replacing it as plain text would turn
  // "Speaker 10" into "Ana0", so the labels must be matched whole.
  record.chunkNotes = {
      {.chunk = 0,
       .items = {item("Speaker 1 and Speaker 10 agree with Speaker 2", "Speaker 1", std::nullopt),
                 item("Call back", "Them", 31)}}};
  record.notes = {MeetingNotes{.title = "Speaker 10 call",
                               .actions = {item("Speaker 1 sends it", "Speaker 10", 5)}}};
  const std::vector<CaptionTurn> turns = {turn(0, 20, "Ana"), turn(20, 40, "Bo"),
                                          turn(50, 80, "Ana"), turn(70, 80, "Cy")};

  // The count is of lines whose label really changed: three of Speaker 1, the first of Speaker 2
  // and the one of Speaker 10. The line that already said Ana is not counted.
  EXPECT_EQ(CaptionNaming::nameLines(turns, record, 0.3), 5u);

  std::vector<std::string> speakers;
  for (const auto& l : record.lines) speakers.push_back(l.speaker);
  // "Speaker 10" has equal cover from Ana and Cy: Ana comes first in text order.
  EXPECT_EQ(speakers, (std::vector<std::string>{"Ana", "Ana", "Bo", "Bo", "Speaker 2", "Speaker 3",
                                                "Ana", "Me", "Ana"}));
  // Two of three lines of Speaker 1 said Ana (at least 60 %); one of two of Speaker 2 said Bo
  // (not enough); Speaker 10's one line said Ana.
  EXPECT_EQ(record.chunkNotes[0].items[0].text, "Ana and Ana agree with Speaker 2");
  EXPECT_EQ(record.chunkNotes[0].items[0].owner, "Ana");
  // This owner never named a numbered label, so the vote among a label's lines cannot help; only
  // the item's time leads to a name.
  EXPECT_EQ(record.chunkNotes[0].items[1].owner, "Bo");  // the line at 31 s now says Bo
  EXPECT_EQ(record.notes[0].title, "Ana call");
  EXPECT_EQ(record.notes[0].actions[0].text, "Ana sends it");
  EXPECT_EQ(record.notes[0].actions[0].owner, "Ana");
  // Only suggestions of labels some line still carries stay; speakerNames is not touched.
  EXPECT_EQ(record.speakerSuggestions,
            (std::optional<std::vector<SpeakerSuggestion>>{{suggestion("Speaker 2", "Y")}}));
  EXPECT_EQ(record.speakerNames, (std::map<std::string, std::string>{{"Speaker 3", "Zed"}}));
}

TEST(CaptionNamingNameLines, CoverNeededForLongAndShortLines) {
  struct Case {
    const char* name;
    double lineEnd;  // the line starts at 0
    double turnEnd;  // the turn starts at 0
    bool relabelled;
  };
  const Case cases[] = {
      {"10 s line covered 3 s", 10, 3, true},
      {"10 s line covered 2.9 s", 10, 2.9, false},
      {"0.05 s line covered 0.031 s", 0.05, 0.031, true},
      // 0.02 s would be 30 % of the line itself, but short lines are measured against 0.1 s.
      {"0.05 s line covered 0.02 s", 0.05, 0.02, false},
      {"0.1 s line covered 0.031 s", 0.1, 0.031, true},
      {"0.2 s line covered 0.05 s", 0.2, 0.05, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingRecord record = recordWith({them(0, c.lineEnd, "Speaker 1")});
    EXPECT_EQ(CaptionNaming::nameLines({turn(0, c.turnEnd, "Ana")}, record, 0.3),
              c.relabelled ? 1u : 0u);
    EXPECT_EQ(record.lines[0].speaker, c.relabelled ? "Ana" : "Speaker 1");
  }
}

TEST(CaptionNamingNameLines, NothingRelabelledChangesNothing) {
  MeetingRecord record = recordWith({them(0, 10, "Speaker 1"), me(0, 10)});
  // No line carries Speaker 7, so the clean-up of suggestions would remove this entry. It must run
  // only after at least one line was relabelled; Ana's 1 s of 10 is too little for that.
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{suggestion("Speaker 7", "Gone")};
  record.chunkNotes = {{.items = {item("Speaker 1 asks", "Them", 1)}}};
  const MeetingRecord before = record;
  EXPECT_EQ(CaptionNaming::nameLines({turn(0, 1, "Ana")}, record, 0.3), 0u);
  EXPECT_EQ(record, before);
  EXPECT_EQ(CaptionNaming::nameLines({}, record, 0.3), 0u);
  EXPECT_EQ(record, before);
}

TEST(CaptionNamingNameLines, RenamesPrefixLabelsInTheNotesByTheirOwnNames) {
  // "Guest" is a prefix of "Guest 2". Renaming the short label first and as plain text would give
  // "Ana 2 agreed with Ana" and lose Bo.
  MeetingRecord record = recordWith({them(0, 10, "Guest"), them(10, 20, "Guest 2"), me(0, 20)});
  record.chunkNotes = {{.items = {item("Guest 2 agreed with Guest", "Guest 2", std::nullopt)}}};
  EXPECT_EQ(CaptionNaming::nameLines({turn(0, 10, "Ana"), turn(10, 20, "Bo")}, record, 0.3), 2u);
  EXPECT_EQ(record.chunkNotes[0].items[0].text, "Bo agreed with Ana");
  EXPECT_EQ(record.chunkNotes[0].items[0].owner, "Bo");
}

TEST(CaptionNamingNameLines, DropsSuggestionsThatNoLineCarriesAndStoresNoneAsAbsent) {
  MeetingRecord record = recordWith({them(0, 10, "Speaker 1")});
  // The only suggestion belongs to the label that disappears. The emptied list must be stored as
  // absent, as apply does.
  record.speakerSuggestions = std::vector<SpeakerSuggestion>{suggestion("Speaker 1", "X")};
  EXPECT_EQ(CaptionNaming::nameLines({turn(0, 10, "Ana")}, record, 0.3), 1u);
  EXPECT_FALSE(record.speakerSuggestions.has_value());
}

}  // namespace
}  // namespace nelva
