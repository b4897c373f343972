/*
 * Checks the steps that turn what Google Meet recorded into speaker names for a meeting. A meeting
 * code is found in the calendar link or other texts, a conference record is matched to the
 * recording by overlap, participants' names are cleaned, and transcript entries become caption
 * turns on the recording's clock. The last tests cover the status line for that work and whether
 * the user is offered to connect or retry. Tables of cases drive much of it, with a SCOPED_TRACE
 * naming the case that failed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/MeetNaming.hpp"

namespace nelva {
namespace {

using Kind = MeetParticipant::Kind;

// Times are written as offsets in seconds from this instant, so t0 + 1800 is half an hour later.
const Date t0 = *Date::fromISO8601("2026-03-11T09:30:00Z");

// The record gets a calendar event even when the link is empty. An event without a link and no
// event at all are different cases, and the second needs calendar.reset().
MeetingRecord meetingWith(std::optional<MeetingLink> link) {
  MeetingRecord record{
      .id = "4F1C0E7A-3B55-4D0B-9C61-2E8F5A7B9D10", .title = "Sync", .startedAt = t0};
  record.calendar =
      CalendarEventInfo{.id = "e1", .title = "Sync", .start = t0, .end = t0 + 1800, .link = link};
  return record;
}

TEST(MeetCode, FindsTheFirstCodeStandingAlone) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> code;
  };
  // A code is groups of three, four and three letters, returned in lower case. A letter touching
  // either end rules it out, while a digit does not, as in 1abc-defg-hij2. In abcd-efgh-ijk the
  // tail bcd-efgh-ijk has a letter before it, so the search moves on to pqr-stuv-wxy and stops
  // there, before klm-nopq-rst.
  const Case cases[] = {
      {"https://meet.google.com/abc-defg-hij?authuser=0", "abc-defg-hij"},
      {"Design review – ABC-DEFG-HIJ – Google Meet", "abc-defg-hij"},
      {"xabc-defg-hij", std::nullopt},
      {"abcd-defg-hij", std::nullopt},
      {"abc-defg-hijk", std::nullopt},
      {"abc-defg-hi", std::nullopt},
      {"1abc-defg-hij2", "abc-defg-hij"},
      {"first abcd-efgh-ijk then pqr-stuv-wxy and klm-nopq-rst", "pqr-stuv-wxy"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(MeetCode::find(c.text), c.code);
  }
}

TEST(MeetCode, TheGoogleMeetLinkOfTheCalendarWinsOverFurtherTexts) {
  // The first text has no code and the last two have different ones, so the result shows that the
  // texts are tried in order.
  const std::vector<std::string> seen{"no code here", "Meet – pqr-stuv-wxy", "klm-nopq-rst"};
  struct Case {
    const char* what;
    std::optional<MeetingLink> link;
    std::vector<std::string> seenIn;
    std::optional<std::string> code;
  };
  // A link supplies the code only when its platform is Google Meet. The Zoom address contains
  // something shaped like a code and is still passed over for the texts, as is a Meet link without
  // a code.
  const Case cases[] = {
      {"meet link",
       MeetingLink{MeetingPlatform::googleMeet, "https://meet.google.com/abc-defg-hij"}, seen,
       "abc-defg-hij"},
      {"meet link without code",
       MeetingLink{MeetingPlatform::googleMeet, "https://meet.google.com/lookup/x"}, seen,
       "pqr-stuv-wxy"},
      {"another platform", MeetingLink{MeetingPlatform::zoom, "https://zoom.us/j/abc-defg-hij"},
       seen, "pqr-stuv-wxy"},
      {"no link", std::nullopt, seen, "pqr-stuv-wxy"},
      {"nothing", std::nullopt, {"none", "here"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MeetCode::of(meetingWith(c.link), c.seenIn), c.code);
  }
  // Without a calendar event the texts are still searched, just as for an event without a link.
  MeetingRecord noCalendar = meetingWith(std::nullopt);
  noCalendar.calendar.reset();
  EXPECT_EQ(MeetCode::of(noCalendar, seen), "pqr-stuv-wxy");
}

TEST(MeetMatcher, TheLargestOverlapWinsWhenItIsLongEnough) {
  // A missing end stands for a conference that is still running.
  auto record = [](const char* name, double from, std::optional<double> to) {
    return MeetConferenceRecord{
        .name = name, .start = t0 + from, .end = to ? std::optional<Date>(t0 + *to) : std::nullopt};
  };
  struct Case {
    const char* what;
    std::vector<MeetConferenceRecord> records;
    double recordingStart, recordingEnd, now;
    std::optional<std::string> best;
  };
  // The results fit a minimum overlap of half the recording, capped at 60 s: 15 s for a 30 s
  // recording, 60 s for two hours. A record without an end is measured up to now, so against a 100
  // s recording it overlaps 80 s when now is 80, which is enough, and 40 s when now is 40, which
  // is not. The zero-length recording has no overlap to offer and matches nothing.
  const Case cases[] = {
      {"30 s recording, 15 s overlap", {record("a", 15, 100)}, 0, 30, 200, "a"},
      {"30 s recording, 14.9 s overlap", {record("a", 15.1, 100)}, 0, 30, 200, std::nullopt},
      {"2 h recording, 60 s overlap", {record("a", 7140, 9000)}, 0, 7200, 9000, "a"},
      {"2 h recording, 59 s overlap", {record("a", 7141, 9000)}, 0, 7200, 9000, std::nullopt},
      {"zero-length recording needs half a second",
       {record("a", -10, 0.5)},
       0,
       0,
       10,
       std::nullopt},
      {"equal overlaps: the earlier in the list",
       {record("b", 0, 100), record("a", 0, 100)},
       0,
       100,
       200,
       "b"},
      {"the larger overlap", {record("a", 0, 40), record("b", 30, 100)}, 0, 100, 200, "b"},
      {"a running record is measured up to now", {record("a", 0, std::nullopt)}, 0, 100, 80, "a"},
      {"a running record seen too early", {record("a", 0, std::nullopt)}, 0, 100, 40, std::nullopt},
      {"apart", {record("a", 200, 300)}, 0, 100, 400, std::nullopt},
      {"none", {}, 0, 100, 200, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto best =
        MeetMatcher::best(c.records, t0 + c.recordingStart, t0 + c.recordingEnd, t0 + c.now);
    // Names are compared because best() may return no record; both sides are then nullopt.
    EXPECT_EQ(best ? std::optional<std::string>(best->name) : std::nullopt, c.best);
  }
}

TEST(MeetNaming, CandidatesAreCleanedDistinctAndNotTheUser) {
  const std::string long80(80, 'a');
  // One role suffix is removed and the rest trimmed, so Tanvir keeps his inner (host), while
  // (speaker) is not treated as a role. Names equal apart from case count once, with the first
  // spelling kept. Phone callers, the user, and names left empty after cleaning, such as (guest),
  // are dropped. The limit of 80 applies after the suffix is gone, so p/7 passes and p/8 is its
  // duplicate.
  const std::vector<MeetParticipant> people{
      {.name = "p/1", .displayName = "Nadia Islam (Host)", .kind = Kind::signedIn},
      {.name = "p/2", .displayName = "nadia islam", .kind = Kind::anonymous},
      {.name = "p/3", .displayName = "Phone Caller", .kind = Kind::phone},
      {.name = "p/4", .displayName = "RAFI uddin", .kind = Kind::signedIn},
      {.name = "p/5", .displayName = " \n Tanvir (host) (Presenting)\n", .kind = Kind::signedIn},
      {.name = "p/6", .displayName = "(guest)", .kind = Kind::anonymous},
      {.name = "p/7", .displayName = long80 + " (Host)", .kind = Kind::anonymous},
      {.name = "p/8", .displayName = long80, .kind = Kind::anonymous},
      {.name = "p/9", .displayName = "", .kind = Kind::signedIn},
      {.name = "p/10", .displayName = "Mim (Co-Host)", .kind = Kind::anonymous},
      {.name = "p/11", .displayName = "Joy (speaker)", .kind = Kind::anonymous},
      {.name = "p/12", .displayName = "\u09B0\u09BE\u0995\u09BF\u09AC", .kind = Kind::anonymous},
  };
  EXPECT_EQ(MeetNaming::candidates(people, {"Rafi Uddin"}),
            (std::vector<std::string>{"Nadia Islam", "Tanvir (host)", long80, "Mim",
                                      "Joy (speaker)", "\u09B0\u09BE\u0995\u09BF\u09AC"}));
  // With no user names given, the participant left out above comes back in second place, in the
  // spelling Meet gave.
  EXPECT_EQ(MeetNaming::candidates(people, {}).at(1), "RAFI uddin");
}

TEST(MeetNaming, ALimitOfEightyCharactersCountsWhatUsersSee) {
  // 80 Bangla conjunct syllables: far more than 80 bytes and scalars, but 80 characters.
  std::string eighty;
  // Each syllable is three code points and nine bytes in UTF-8, so the name has 240 code points
  // and 720 bytes but 80 visible characters.
  for (int i = 0; i < 80; ++i) eighty += "\u0995\u09CD\u09B7";
  // The second name is one character over the limit and is dropped whole, not shortened to 80.
  const std::vector<MeetParticipant> people{
      {.name = "p/1", .displayName = eighty, .kind = Kind::anonymous},
      {.name = "p/2", .displayName = eighty + "\u0995", .kind = Kind::anonymous},
  };
  EXPECT_EQ(MeetNaming::candidates(people, {}), (std::vector<std::string>{eighty}));
}

TEST(MeetNaming, TurnsOnTheRecordingClock) {
  // The recording starts at t0 + 100 and is paused from t0 + 200 to t0 + 260.
  const MeetingClock clock{.start = t0 + 100, .pauses = {{t0 + 200, t0 + 260}}};
  // The id p/1 appears twice and the first entry wins, so Shadowed turns up in no turn.
  const std::vector<MeetParticipant> people{
      {.name = "p/1", .displayName = "Nadia (Host)", .kind = Kind::signedIn},
      {.name = "p/1", .displayName = "Shadowed", .kind = Kind::signedIn},
      {.name = "p/2", .displayName = "Caller", .kind = Kind::phone},
      {.name = "p/3", .displayName = "rafi", .kind = Kind::signedIn},
      {.name = "p/4", .displayName = "  ", .kind = Kind::anonymous},
      {.name = "p/5", .displayName = "Guest", .kind = Kind::anonymous},
  };
  // Offsets here are wall-clock seconds from t0, not positions in the recording, which begins at
  // 100.
  auto entry = [](const char* who, double from, double to) {
    return MeetTranscriptEntry{.participant = who, .text = "…", .start = t0 + from, .end = t0 + to};
  };
  // A moment maps to its offset minus 100, and minus a further 60 once the pause is over: 300
  // becomes 140. An entry whose end has no place in the recording is dropped. When only the start
  // has none, it is set to the mapped end minus the entry's length: 230 to 270 ends at 110 and
  // lasts 40, so it starts at 70. A start below zero is cut to 0.
  const std::vector<MeetTranscriptEntry> entries{
      entry("p/1", 95, 103),   // starts before the recording: 0 to 3
      entry("p/5", 110, 120),  // plain: 10 to 20
      entry("p/2", 120, 130),  // phone
      entry("p/3", 130, 140),  // the user
      entry("p/4", 140, 150),  // no name
      entry("p/9", 150, 160),  // unknown participant
      entry("p/5", 40, 90),    // wholly before the recording
      entry("p/5", 190, 230),  // ends inside the pause
      entry("p/5", 230, 270),  // starts inside the pause: ends at 110, 40 s long: 70 to 110
      entry("p/1", 101, 300),  // long: from 1 to 140
      entry("p/5", 80, 101),   // starts before: ends at 1, length 21, cut at 0
      entry("p/1", 100, 100.5),
  };
  // Turns keep the order of the entries and are not sorted by start, so 70 comes before 1.
  // Overlapping turns are kept side by side.
  const std::vector<CaptionTurn> expected{
      {.start = 0, .end = 3, .name = "Nadia", .platform = MeetingPlatform::googleMeet},
      {.start = 10, .end = 20, .name = "Guest", .platform = MeetingPlatform::googleMeet},
      {.start = 70, .end = 110, .name = "Guest", .platform = MeetingPlatform::googleMeet},
      {.start = 1, .end = 140, .name = "Nadia", .platform = MeetingPlatform::googleMeet},
      {.start = 0, .end = 1, .name = "Guest", .platform = MeetingPlatform::googleMeet},
      {.start = 0, .end = 0.5, .name = "Nadia", .platform = MeetingPlatform::googleMeet},
  };
  EXPECT_EQ(MeetNaming::turns(entries, people, clock, {"Rafi"}), expected);
}

TEST(MeetNamesStatus, Lines) {
  struct Case {
    MeetNamesStatus status;
    std::string line;
    bool final;
  };
  // Only a count of one takes the singular; zero is plural. Waiting is the one status here that is
  // not final, so a failed read is final too.
  const Case cases[] = {
      {MeetNamesStatus::waiting(), "Names from Google Meet: waiting for Meet's transcript", false},
      {MeetNamesStatus::applied(1), "Names from Google Meet: applied (1 speaker)", true},
      {MeetNamesStatus::applied(0), "Names from Google Meet: applied (0 speakers)", true},
      {MeetNamesStatus::applied(12), "Names from Google Meet: applied (12 speakers)", true},
      {MeetNamesStatus::noTranscript(),
       "Names from Google Meet: no transcript (transcription was off, or your Google plan can't "
       "make transcripts)",
       true},
      {MeetNamesStatus::notYours(),
       "Names from Google Meet: not your meeting (Google shares transcripts only with the "
       "organizer)",
       true},
      {MeetNamesStatus::failed("Not connected."),
       "Names from Google Meet: could not read (Not connected.)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(line(c.status), c.line);
    EXPECT_EQ(isFinal(c.status), c.final);
  }
}

TEST(MeetNamesOffer, OnlyAReadyMeetCallWithACodeAndNoUsableNamesIsOffered) {
  const MeetingLink meet{MeetingPlatform::googleMeet, "https://meet.google.com/abc-defg-hij"};
  struct Case {
    const char* what;
    MeetingStatus status;
    std::optional<MeetingPlatform> platform;
    std::optional<MeetingLink> link;
    std::optional<MeetNamesStatus> names;
    // The offer for the same record with the account connected and without it.
    MeetNamesOffer connected, unconnected;
  };
  using O = MeetNamesOffer;
  // Being final does not decide the offer: failed and notYours are final and still offered, while
  // applied and noTranscript are final and not. The rows after those each break one other
  // condition: the meeting is not ready, there is no link to take a code from, or the link belongs
  // to another platform.
  const Case cases[] = {
      {"failed",
       MeetingStatus::ready,
       {},
       meet,
       MeetNamesStatus::failed("x"),
       O::retry,
       O::connect},
      {"not yours",
       MeetingStatus::ready,
       {},
       meet,
       MeetNamesStatus::notYours(),
       O::retry,
       O::connect},
      {"never tried", MeetingStatus::ready, {}, meet, std::nullopt, O::retry, O::connect},
      {"waiting", MeetingStatus::ready, {}, meet, MeetNamesStatus::waiting(), O::none, O::none},
      {"applied", MeetingStatus::ready, {}, meet, MeetNamesStatus::applied(2), O::none, O::none},
      {"no transcript",
       MeetingStatus::ready,
       {},
       meet,
       MeetNamesStatus::noTranscript(),
       O::none,
       O::none},
      {"still writing notes",
       MeetingStatus::writingNotes,
       {},
       meet,
       std::nullopt,
       O::none,
       O::none},
      {"a Meet call whose calendar has no Meet code", MeetingStatus::ready,
       MeetingPlatform::googleMeet, std::nullopt, std::nullopt, O::none, O::none},
      {"a zoom link",
       MeetingStatus::ready,
       {},
       MeetingLink{MeetingPlatform::zoom, "https://zoom.us/j/abc-defg-hij"},
       std::nullopt,
       O::none,
       O::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The platform stays unset in the offered rows, so the calendar link alone is enough to make
    // them Meet calls.
    MeetingRecord record = meetingWith(c.link);
    record.status = c.status;
    record.platform = c.platform;
    record.meetNames = c.names;
    EXPECT_EQ(meetNamesOffer(record, true), c.connected);
    EXPECT_EQ(meetNamesOffer(record, false), c.unconnected);
  }
}

// Either sign is enough, and neither overrules the other: a Meet link still counts when the
// platform says Zoom. The link needs no valid code here, unlike for the offer above.
TEST(MeetNamesOffer, AGoogleMeetCallByPlatformOrByCalendarLink) {
  MeetingRecord record = meetingWith(std::nullopt);
  EXPECT_FALSE(isGoogleMeetCall(record));
  record.platform = MeetingPlatform::googleMeet;
  EXPECT_TRUE(isGoogleMeetCall(record));
  record = meetingWith(MeetingLink{MeetingPlatform::googleMeet, "https://meet.google.com/x"});
  EXPECT_TRUE(isGoogleMeetCall(record));
  record.platform = MeetingPlatform::zoom;
  EXPECT_TRUE(isGoogleMeetCall(record));
  record = meetingWith(MeetingLink{MeetingPlatform::teams, "https://teams.microsoft.com/x"});
  EXPECT_FALSE(isGoogleMeetCall(record));
}

}  // namespace
}  // namespace nelva
