/*
 * Checks how relabelling replaces the plain track names "Me" and "Them" as note owners with the
 * speaker label of a transcript line. Each test builds chunk notes, copies them, edits just the
 * owners expected to change and compares the whole result with that copy. An unexpected change in
 * any compared field therefore fails too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/Diarization.hpp"

namespace nelva {
namespace {

TranscriptLine line(MeetingTrack track, double start, const std::string& speaker) {
  return TranscriptLine::make(
      {.track = track, .start = start, .end = start + 2, .speaker = speaker, .text = "words"});
}

// Everything but owner and time is fixed to a non-default value, so a relabelling that dropped or
// reset one of these fields would break the equality checks.
NoteItem item(std::optional<std::string> owner, std::optional<double> time) {
  return NoteItem{.id = "6A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D",
                  .kind = NoteKind::action,
                  .text = "Send the quote",
                  .owner = std::move(owner),
                  .due = "Friday",
                  .time = time,
                  .done = true};
}

const std::vector<TranscriptLine> bothTracks = {
    line(MeetingTrack::me, 0, "Me"),          line(MeetingTrack::them, 2, "Speaker 2"),
    line(MeetingTrack::them, 8, "Speaker 3"), line(MeetingTrack::them, 14, "Speaker 4"),
    line(MeetingTrack::me, 20, "Speaker 1"),
};

struct OwnerCase {
  const char* name;
  std::optional<std::string> owner;
  std::optional<double> time;
  std::optional<std::string> expected;
};

// Distance is measured to a line's start within the owner's track. At 9.9 the remote starts 8 and
// 14 are 1.9 and 4.1 s away, giving "Speaker 3"; at 5 the starts 2 and 8 are both 3 s away.
TEST(DiarizationRelabel, PlainTrackOwnersTakeTheLabelOfTheNearestLineOfTheirTrack) {
  const OwnerCase cases[] = {
      {"nearest start on the remote track", "Them", 7, "Speaker 3"},
      {"lower case counts as the plain label", "them", 9.9, "Speaker 3"},
      {"upper case too", "THEM", 100, "Speaker 4"},
      {"a tie goes to the first line listed", "Them", 5, "Speaker 2"},
      {"a time before every line", "Them", -30, "Speaker 2"},
      {"the microphone track has its own lines", "Me", 12, "Speaker 1"},
      {"exactly at a line's start", "me", 0, "Me"},
      {"no time: left alone", "Them", std::nullopt, "Them"},
      {"another owner: left alone", "Speaker 9", 8, "Speaker 9"},
      {"a name: left alone", "Rahim", 8, "Rahim"},
      {"no owner stays none", std::nullopt, 8, std::nullopt},
      {"a label only containing the plain one", "Them 2", 8, "Them 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChunkNotes> notes = {{.chunk = 1, .items = {item(c.owner, c.time)}}};
    auto expected = notes;
    expected[0].items[0].owner = c.expected;
    EXPECT_EQ(Diarization::relabel(notes, bothTracks), expected);
  }
}

// The ownerless item and the chunk without items must keep their places, since the comparison
// covers the whole list.
TEST(DiarizationRelabel, KeepsEntriesItemsAndEveryOtherField) {
  const std::vector<ChunkNotes> notes = {
      {.chunk = 4,
       .start = 0,
       .end = 30,
       .items = {item("Them", 7), item(std::nullopt, 3), item("Me", 19)},
       .ms = 850},
      {.chunk = 5, .start = 30, .end = 60, .items = {}, .ms = 10},
      {.chunk = 6, .start = 60, .end = 90, .items = {item("them", 15)}, .ms = 20},
  };
  auto expected = notes;
  expected[0].items[0].owner = "Speaker 3";
  expected[0].items[2].owner = "Speaker 1";
  expected[2].items[0].owner = "Speaker 4";
  EXPECT_EQ(Diarization::relabel(notes, bothTracks), expected);
}

// With no line on the remote track "Them" has nothing to take, and it must not borrow the
// microphone's label.
TEST(DiarizationRelabel, TrackWithoutLinesLeavesItsOwnersAlone) {
  const std::vector<TranscriptLine> micOnly = {line(MeetingTrack::me, 0, "Speaker 1")};
  const std::vector<ChunkNotes> notes = {{.items = {item("Them", 1), item("Me", 1)}}};
  auto expected = notes;
  expected[0].items[1].owner = "Speaker 1";
  EXPECT_EQ(Diarization::relabel(notes, micOnly), expected);
  EXPECT_EQ(Diarization::relabel(notes, {}), notes);
}

// Both starts are 3 s from the note, so list position decides; sorting the lines by time first
// would give "Earlier".
TEST(DiarizationRelabel, TieGoesToTheFirstListedLineEvenWhenLinesAreNotInTimeOrder) {
  const std::vector<TranscriptLine> unsorted = {line(MeetingTrack::them, 8, "Later"),
                                                line(MeetingTrack::them, 2, "Earlier")};
  const std::vector<ChunkNotes> notes = {{.items = {item("Them", 5)}}};
  EXPECT_EQ(Diarization::relabel(notes, unsorted)[0].items[0].owner, "Later");
}

}  // namespace
}  // namespace nelva
