/*
 * Checks how a meeting export gets its file name and its content on disk. safeTitle() cleans the
 * title, fileName() puts it between the day and the identifier and adds the ending of the kind,
 * and write() stores the document under that name in a given folder. The last test covers
 * titleOnlyWithoutNotes(), which picks kinds out of a requested list. The tests run over tables of
 * cases, with a trace naming the row that failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Meetings/Records/MeetingExportFiles.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

TEST(MeetingExportFiles, SafeTitleKeepsNamesEverySystemAccepts) {
  // `title` only borrows its characters, so the long strings below must outlive the table that
  // points into them.
  struct Case {
    const char* title;
    std::string safe;
  };
  const std::string eightyOne(81, 'a');
  // 79 ASCII bytes, then a two-byte letter across the 80-byte limit: the letter goes whole.
  const std::string letterAcross = std::string(79, 'b') + "\xC3\xA9" + "tail";
  // Forbidden and control characters each become a dash. Dashes, dots and spaces are then stripped
  // from the front, but only spaces are seen to go from the end: "line\x7f" keeps its final dash.
  // "///" turns into three leading dashes, loses them all and falls back to "Meeting", as an empty
  // title does.
  const Case cases[] = {
      {"Release planning", "Release planning"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
      {"tab\there\nline\x7f", "tab-here-line-"},
      {".hidden", "hidden"},
      {" - .. lead", "lead"},
      {"trailing   ", "trailing"},
      {"", "Meeting"},
      {" . - ", "Meeting"},
      {"///", "Meeting"},
      {"আলোচনা সভা", "আলোচনা সভা"},
      {eightyOne.c_str(), std::string(80, 'a')},
      {letterAcross.c_str(), std::string(79, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(MeetingExportFiles::safeTitle(c.title), c.safe);
  }
}

TEST(MeetingExportFiles, NameIsLocalDaySafeTitleIdentifierAndTheKindsEnding) {
  // Noon UTC is the same calendar day in every zone from UTC−11 to UTC+11.
  const MeetingRecord record{.id = "6F1C2D3E-0000-4000-8000-0000000000E2",
                             .title = "Plan: Q3/Q4",
                             .startedAt = *Date::fromISO8601("2026-03-05T12:00:00Z")};
  struct Case {
    MeetingExportKind kind;
    const char* ending;
  };
  // The mail is plain text too; its "-mail" part keeps it from taking the name of the .txt export
  // of the same meeting.
  const Case cases[] = {{MeetingExportKind::md, ".md"},
                        {MeetingExportKind::txt, ".txt"},
                        {MeetingExportKind::pdf, ".pdf"},
                        {MeetingExportKind::json, ".json"},
                        {MeetingExportKind::mail, "-mail.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    // The colon and the slash of the title both turn into dashes, while the identifier stays
    // whole, so two meetings with one title on one day still get different names.
    EXPECT_EQ(
        MeetingExportFiles::fileName(record, c.kind),
        "2026-03-05 Plan- Q3-Q4 6F1C2D3E-0000-4000-8000-0000000000E2" + std::string(c.ending));
  }
}

TEST(MeetingExportFiles, WriteNamesTheFileAndHoldsThatKindsDocument) {
  const testing::TemporaryFolder folder;
  const MeetingRecord record{.id = "0A1B2C3D-0000-4000-8000-000000000001",
                             .title = "Standup",
                             .startedAt = *Date::fromISO8601("2026-01-10T12:00:00Z"),
                             .lines = {{.id = "0A1B2C3D-0000-4000-8000-0000000000AA",
                                        .start = 0,
                                        .end = 2,
                                        .speaker = "S1",
                                        .text = "Hello."}}};
  struct Case {
    MeetingExportKind kind;
    std::string document;
  };
  // These are the kinds whose builder returns a string to compare; MeetingExport::pdf takes a path
  // instead. write() has to pass the same arguments, no language and `true` for Markdown, or the
  // contents differ.
  const Case cases[] = {
      {MeetingExportKind::md, MeetingExport::markdown(record, std::nullopt, true)},
      {MeetingExportKind::txt, MeetingExport::plainText(record, std::nullopt)},
      {MeetingExportKind::json, MeetingExport::json(record)},
      {MeetingExportKind::mail, MeetingExport::followUp(record)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.kind));
    const fs::path written = MeetingExportFiles::write(record, c.kind, folder.path());
    // The returned path must equal what fileName() gives for the same record and kind, so both
    // have to build the name the same way.
    EXPECT_EQ(written, folder.path() / MeetingExportFiles::fileName(record, c.kind));
    EXPECT_EQ(readWholeFile(written), c.document);
  }
  // A folder that is not there is a failure, not a file somewhere else.
  EXPECT_ANY_THROW(MeetingExportFiles::write(record, MeetingExportKind::md, folder.path() / "no"));
}

TEST(MeetingExportFiles, OnlyThePlainTextAndTheMailAreTitleOnlyWithoutNotes) {
  using Kinds = std::vector<MeetingExportKind>;
  struct Case {
    Kinds kinds;
    Kinds titleOnly;
  };
  // The result keeps the order of the request: mail, md, txt gives mail, txt. An empty request, or
  // one without these two kinds, gives an empty list.
  const Case cases[] = {
      {{}, {}},
      {{MeetingExportKind::md, MeetingExportKind::pdf, MeetingExportKind::json}, {}},
      {{MeetingExportKind::mail, MeetingExportKind::md, MeetingExportKind::txt},
       {MeetingExportKind::mail, MeetingExportKind::txt}},
      {{MeetingExportKind::txt}, {MeetingExportKind::txt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds.size());
    EXPECT_EQ(MeetingExportFiles::titleOnlyWithoutNotes(c.kinds), c.titleOnly);
  }
}

}  // namespace
}  // namespace nelva
