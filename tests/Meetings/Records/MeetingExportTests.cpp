#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "tests/Meetings/Records/MeetingExportSample.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using exportsample::dhaka;
using exportsample::sample;

TEST(MeetingExportTest, MarkdownWithTranscript) {
  const MeetingRecord record = sample();
  const MeetingRecord before = record;
  EXPECT_EQ(MeetingExport::markdown(record, std::nullopt, true, dhaka()),
            "# Pricing call\n"
            "\n"
            "_Mon 5 Jan 2026 · 10:00 · 30 min · Google Meet · Me, Client · Invited: Nadia_\n"
            "\n"
            "## Summary\n"
            "\n"
            "- Client wants a discount [00:12]\n"
            "\n"
            "## Decisions\n"
            "\n"
            "- Keep the price\n"
            "\n"
            "## Action items\n"
            "\n"
            "- [ ] Send the file · Client · Friday [02:05]\n"
            "- [x] Book the room\n"
            "\n"
            "## Open questions\n"
            "\n"
            "- Mail rahim_uddin@example.com - see https://x.example/a_b\n"
            "\n"
            "## Transcript\n"
            "\n"
            "**[00:05] Me:** Good morning everyone  \n"
            "**[00:12] Client:** আমরা দাম নিয়ে কথা বলব  \n"
            "**[1:02:05] Client:** ঠিক আছে, শুক্রবার পাঠাবো  \n"
            "\n"
            "---\n"
            "Recorded and written on this Mac with Quennavale.\n");
  EXPECT_EQ(record, before);
}

TEST(MeetingExportTest, MarkdownOfTheBanglaNotesWithoutTranscript) {
  EXPECT_EQ(MeetingExport::markdown(sample(), NotesLanguage::bangla, false, dhaka()),
            "# Pricing call\n"
            "\n"
            "_Mon 5 Jan 2026 · 10:00 · 30 min · Google Meet · Me, Client · Invited: Nadia_\n"
            "\n"
            "## সারসংক্ষেপ\n"
            "\n"
            "- Client ছাড় চান [00:12]\n"
            "\n"
            "## করণীয়\n"
            "\n"
            "- [ ] ফাইল পাঠানো · Client · শুক্রবার\n"
            "\n"
            "\n"
            "---\n"
            "Recorded and written on this Mac with Quennavale.\n");
}

TEST(MeetingExportTest, PlainTextReplacesOnlyTheDocumentsOwnMarks) {
  MeetingRecord record = sample();
  record.title = "my_notes # plan - draft";
  EXPECT_EQ(MeetingExport::plainText(record, std::nullopt, dhaka()),
            "my_notes # plan - draft\n"
            "\n"
            "Mon 5 Jan 2026 · 10:00 · 30 min · Google Meet · Me, Client · Invited: Nadia\n"
            "\n"
            "Summary\n"
            "\n"
            "• Client wants a discount [00:12]\n"
            "\n"
            "Decisions\n"
            "\n"
            "• Keep the price\n"
            "\n"
            "Action items\n"
            "\n"
            "☐ Send the file · Client · Friday [02:05]\n"
            "☑ Book the room\n"
            "\n"
            "Open questions\n"
            "\n"
            "• Mail rahim_uddin@example.com - see https://x.example/a_b\n"
            "\n"
            "\n"
            "---\n"
            "Recorded and written on this Mac with Quennavale.\n");
}

TEST(MeetingExportTest, PlainTextOfAMeetingWithoutNotesKeepsNoticeAndFooter) {
  MeetingRecord record = sample();
  record.notes.clear();
  record.title.clear();
  record.tracks = {MeetingTrack::me};
  record.lines.clear();
  record.calendar.reset();
  record.platform.reset();
  EXPECT_EQ(MeetingExport::plainText(record, std::nullopt, dhaka()),
            "Meeting\n"
            "\n"
            "Mon 5 Jan 2026 · 10:00 · 30 min\n"
            "\n"
            "> Only your side was recorded.\n"
            "\n"
            "\n"
            "---\n"
            "Recorded and written on this Mac with Quennavale.\n");
}

// The title line and the date line of the Markdown document.
std::string head(const MeetingRecord& record) {
  const std::string text = MeetingExport::markdown(record, std::nullopt, false, dhaka());
  return text.substr(0, text.find("\n\n", text.find("\n\n") + 2));
}

TEST(MeetingExportTest, TheDateLineCountsWholeMinutesAndNamesWhoWasThere) {
  struct Case {
    std::string name;
    double duration;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"89 s", 89, "_Mon 5 Jan 2026 · 10:00 · 1 min_"},
      {"90 s", 90, "_Mon 5 Jan 2026 · 10:00 · 2 min_"},
      {"none", 0, "_Mon 5 Jan 2026 · 10:00 · 0 min_"},
      {"a day", 86400, "_Mon 5 Jan 2026 · 10:00 · 1440 min_"},
      {"not a number", std::nan(""), "_Mon 5 Jan 2026 · 10:00 · 0 min_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingRecord record{.id = makeUUID(),
                         .title = "T",
                         .startedAt = exportsample::start,
                         .duration = c.duration,
                         .tracks = {MeetingTrack::me, MeetingTrack::them}};
    EXPECT_EQ(head(record), "# T\n\n" + c.expected);
  }

  MeetingRecord record{.id = makeUUID(),
                       .title = "T",
                       .startedAt = exportsample::start,
                       .duration = 1770,
                       .tracks = {MeetingTrack::them},
                       .platform = MeetingPlatform::slack};
  record.lines = {exportsample::line(1, MeetingTrack::them, "Speaker 1", "hi")};
  record.callParticipants = {{"Asha", "asha"}};
  record.callPeer = "Bilal";
  EXPECT_EQ(head(record),
            "# T\n\n_Mon 5 Jan 2026 · 10:00 · 30 min · Slack huddle · Speaker 1 · Invited: Asha, "
            "Bilal_");

  // The zone and the locale of the calendar decide the wording.
  const auto tokyo = ZonedCalendar::make("Asia/Tokyo", "en_US");
  const std::string text = MeetingExport::markdown(record, std::nullopt, false, *tokyo);
  EXPECT_NE(text.find("_Mon 5 Jan 2026 · 13:00 · 30 min"), std::string::npos) << text;
}

TEST(MeetingExportTest, TitlesAndNotices) {
  struct Case {
    std::string name;
    std::string title;
    std::optional<std::string> notesTitle;
    std::vector<MeetingTrack> tracks;
    bool roomSpeaker;
    std::string expected;
  };
  const std::string date = "_Mon 5 Jan 2026 · 10:00 · 0 min";
  const std::vector<Case> cases = {
      {"the record's title",
       "Standup",
       "Kickoff",
       {MeetingTrack::me, MeetingTrack::them},
       false,
       "# Standup\n\n"},
      {"the notes' title",
       "",
       "Kickoff",
       {MeetingTrack::me, MeetingTrack::them},
       false,
       "# Kickoff\n\n"},
      {"the notes' empty title", "", "", {MeetingTrack::me, MeetingTrack::them}, false, "# \n\n"},
      {"no notes",
       "",
       std::nullopt,
       {MeetingTrack::me, MeetingTrack::them},
       false,
       "# Meeting\n\n"},
      {"the microphone alone",
       "M",
       std::nullopt,
       {MeetingTrack::me},
       false,
       "# M\n\n> Only your side was recorded.\n\n"},
      {"people in the room",
       "M",
       std::nullopt,
       {MeetingTrack::me},
       true,
       "# M\n\n> In person: everyone was recorded on one mic.\n\n"},
      {"people in the room on a call",
       "M",
       std::nullopt,
       {MeetingTrack::me, MeetingTrack::them},
       true,
       "# M\n\n> In person: everyone was recorded on one mic.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeetingRecord record{
        .id = makeUUID(), .title = c.title, .startedAt = exportsample::start, .tracks = c.tracks};
    if (c.notesTitle) {
      record.notes = {MeetingNotes{.title = *c.notesTitle, .language = NotesLanguage::english}};
    }
    if (c.roomSpeaker) {
      record.lines = {exportsample::line(1, MeetingTrack::me, "Speaker 1", "hello")};
    }
    std::string text = MeetingExport::markdown(record, std::nullopt, false, dhaka());
    // Without the date line, which holds the speakers.
    const std::size_t dateStart = text.find(date);
    ASSERT_NE(dateStart, std::string::npos) << text;
    text.erase(dateStart, text.find("\n\n", dateStart) + 2 - dateStart);
    EXPECT_EQ(text, c.expected + "\n---\nRecorded and written on this Mac with Quennavale.\n");
  }
}

TEST(MeetingExportTest, ItemsShowOwnerAndDueOnlyForActions) {
  MeetingRecord record = sample();
  NoteItem decision{.id = makeUUID(),
                    .kind = NoteKind::decision,
                    .text = "Go ahead",
                    .owner = "Speaker 2",
                    .due = "Monday",
                    .time = 3725.9};
  NoteItem owned{
      .id = makeUUID(), .kind = NoteKind::action, .text = "Check", .owner = "", .due = ""};
  NoteItem dueOnly{.id = makeUUID(), .kind = NoteKind::action, .text = "Pay", .due = "soon"};
  record.notes = {MeetingNotes{
      .language = NotesLanguage::english, .decisions = {decision}, .actions = {owned, dueOnly}}};
  const std::string text = MeetingExport::markdown(record, std::nullopt, false, dhaka());
  EXPECT_NE(text.find("## Decisions\n\n- Go ahead [1:02:05]\n\n"), std::string::npos) << text;
  // Present but empty texts still count.
  EXPECT_NE(text.find("## Action items\n\n- [ ] Check ·  · \n- [ ] Pay · soon\n\n"),
            std::string::npos)
      << text;
}

TEST(MeetingExportTest, TranscriptStampsAndDictatedLines) {
  MeetingRecord record = sample();
  record.notes.clear();
  record.lines = {exportsample::line(-3, MeetingTrack::me, "Me", "early")};
  record.lines.push_back(exportsample::line(59.99, MeetingTrack::them, "Them", "later"));
  std::string text = MeetingExport::markdown(record, std::nullopt, true, dhaka());
  EXPECT_NE(text.find("## Transcript\n\n**[00:00] Me:** early  \n**[00:59] Them:** later  \n\n"),
            std::string::npos)
      << text;

  for (auto& each : record.lines) each.dictated = true;
  text = MeetingExport::markdown(record, std::nullopt, true, dhaka());
  EXPECT_EQ(text.find("## Transcript"), std::string::npos) << text;
  EXPECT_EQ(text.find("early"), std::string::npos);
}

TEST(MeetingExportTest, FollowUpMailInEnglish) {
  EXPECT_EQ(MeetingExport::followUp(sample()),
            "Hi everyone,\n"
            "\n"
            "Here are the notes and next steps from our meeting.\n"
            "\n"
            "Summary\n"
            "• Client wants a discount\n"
            "\n"
            "Decisions\n"
            "• Keep the price\n"
            "\n"
            "Action items\n"
            "• Send the file · Client · Friday\n"
            "\n"
            "Open questions\n"
            "• Mail rahim_uddin@example.com - see https://x.example/a_b\n"
            "\n"
            "Please let me know if anything needs correcting.\n"
            "\n"
            "Thanks");
}

TEST(MeetingExportTest, FollowUpMailInTheRecordsNotesLanguage) {
  MeetingRecord record = sample();
  record.notesLanguage = NotesLanguage::bangla;
  EXPECT_EQ(MeetingExport::followUp(record),
            "সবাইকে শুভেচ্ছা,\n"
            "\n"
            "আমাদের আলোচনার সারাংশ ও পরবর্তী কাজগুলো নিচে দিলাম।\n"
            "\n"
            "সারসংক্ষেপ\n"
            "• Client ছাড় চান\n"
            "\n"
            "করণীয়\n"
            "• ফাইল পাঠানো · Client · শুক্রবার\n"
            "\n"
            "কোথাও সংশোধন দরকার হলে জানাবেন।\n"
            "\n"
            "ধন্যবাদ");

  struct Case {
    NotesLanguage language;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {NotesLanguage::english,
       "Hi everyone,\n\nHere are the notes and next steps from our meeting.\n\n"
       "Please let me know if anything needs correcting.\n\nThanks"},
      {NotesLanguage::banglish,
       "Hi everyone,\n\nআমাদের meeting-এর summary আর next steps নিচে দিলাম।\n\n"
       "কোনো correction থাকলে জানাবেন।\n\nThanks"},
      {NotesLanguage::romanBanglish,
       "Hi everyone,\n\nAmader meeting er summary ar next steps niche dilam.\n\n"
       "Kono correction thakle janaben.\n\nThanks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.language));
    MeetingRecord empty = sample();
    empty.notesLanguage = c.language;
    // Only done actions: the action group is left out too.
    NoteItem done{.id = makeUUID(), .kind = NoteKind::action, .text = "x", .done = true};
    empty.notes = {MeetingNotes{.language = c.language, .actions = {done}}};
    EXPECT_EQ(MeetingExport::followUp(empty), c.expected);
  }

  MeetingRecord none = sample();
  none.notesLanguage = NotesLanguage::banglish;  // no version in it
  EXPECT_EQ(MeetingExport::followUp(none), "");
}

TEST(MeetingExportTest, JsonLeavesOutWhatIsPrivate) {
  MeetingRecord record = sample();
  record.userNotes = {{.time = 10, .text = "shared", .mark = UserNote::Mark::important},
                      {.time = 11, .text = "salary talk", .mark = UserNote::Mark::personal},
                      {.time = 12, .text = "plain"}};
  record.speakerEmbeddings = std::map<std::string, std::vector<float>>{{"Speaker 2", {0.5f}}};
  MeetingNotes banglish = record.notes[0];
  banglish.language = NotesLanguage::banglish;
  banglish.title = "Banglish notes";
  record.notes.push_back(banglish);
  record.notesLanguage = NotesLanguage::banglish;
  const MeetingRecord before = record;

  const std::string text = MeetingExport::json(record);
  EXPECT_EQ(record, before);

  MeetingRecord expected = record;
  expected.userNotes.erase(expected.userNotes.begin() + 1);
  expected.lines.erase(expected.lines.begin() + 2);  // the dictated line
  expected.speakerEmbeddings.reset();
  EXPECT_EQ(JsonFields::decode<MeetingRecord>(JsonFields::parseObject(text)), expected);
  EXPECT_EQ(text, MeetingLibrary::encoder.encode(Json(expected)));
  EXPECT_EQ(text.find("salary talk"), std::string::npos);
  EXPECT_EQ(text.find("note to self"), std::string::npos);
  EXPECT_EQ(text.find("\"extras\""), std::string::npos);
  EXPECT_EQ(text.find("speakerEmbeddings"), std::string::npos);
  EXPECT_NE(text.find("\n  \"notesLanguage\": \"bn-mixed\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"title\": \"Banglish notes\""), std::string::npos);
  EXPECT_NE(text.find("https://x.example/a_b"), std::string::npos);  // slashes as they are

  record.extras = MeetingRecord::Extras{.privateNotes = {record.userNotes[1]}};
  EXPECT_EQ(MeetingExport::json(record).find("salary talk"), std::string::npos);

  record.duration = std::nan("");
  EXPECT_THROW(MeetingExport::json(record), JsonEncodingError);
}

TEST(MeetingExportTest, HeadingsOfEveryLanguage) {
  // Read through the exports' own use: each heading is the section title of its list.
  for (const auto language : allValues<NotesLanguage>()) {
    SCOPED_TRACE(toString(language));
    const auto& headings = MeetingExport::headings(language);
    MeetingRecord record = sample();
    record.notes = {exportsample::allKinds(language)};
    const std::string text = MeetingExport::markdown(record, language, true, dhaka());
    std::size_t at = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      at = text.find("\n## " + std::string(headings[i]) + "\n\n", at);
      EXPECT_NE(at, std::string::npos) << headings[i];
    }
  }
  EXPECT_EQ(MeetingExport::headings(NotesLanguage::bangla)[5], "আপনার নোট");
  EXPECT_EQ(MeetingExport::headings(NotesLanguage::banglish)[5], "My notes");
}

TEST(MeetingExportTest, APdfThatCannotBeWrittenIsAnErrorAndLeavesNoFile) {
  testing::TemporaryFolder folder;
  const fs::path target = folder.path() / "missing" / "notes.pdf";
  try {
    MeetingExport::pdf(sample(), std::nullopt, target, true, dhaka());
    ADD_FAILURE() << "written";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::notImplemented("pdf"));
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

TEST(MeetingExportTest, ThePdfDoesNotDependOnTheMachinesTimeZone) {
  testing::TemporaryFolder folder;
  std::vector<std::string> files;
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
    testing::ScopedEnvironment timeZone("TZ", zone);
    const fs::path target = folder.path() / (std::string("notes-") + std::to_string(files.size()));
    MeetingExport::pdf(sample(), std::nullopt, target, true, dhaka());
    files.push_back(readWholeFile(target));
  }
  EXPECT_EQ(files[0].rfind("%PDF-", 0), 0u);
  EXPECT_EQ(files[0].find("CreationDate"), std::string::npos);
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}

}  // namespace
}  // namespace nelva
