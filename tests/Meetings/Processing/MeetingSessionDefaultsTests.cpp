/*
 * Checks the choices made around a meeting session before it runs: languages, reader count,
 * models, the record of an imported meeting, and how a notes model's error text is judged. The
 * tests call the functions of the MeetingSession namespace directly and share no state. Where
 * there are several inputs they sit in a table, and SCOPED_TRACE names the row that failed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSessionDefaults.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

// Banglish is the odd row: its chunks get no fixed language, yet its notes do. The last check
// sends each language through its text and back, so a renamed value must still parse.
TEST(MeetingSessionDefaults, EachMeetingLanguageFixesItsChunksAndItsNotes) {
  struct Case {
    MeetingLanguage language;
    std::optional<SpokenLanguage> chunks;
    NotesLanguageChoice notes;
  };
  const Case cases[] = {
      {MeetingLanguage::english, SpokenLanguage::english, NotesLanguageChoice::english},
      {MeetingLanguage::bangla, SpokenLanguage::bangla, NotesLanguageChoice::bangla},
      {MeetingLanguage::banglish, std::nullopt, NotesLanguageChoice::banglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.language));
    EXPECT_EQ(MeetingSession::fixedLanguage(c.language), c.chunks);
    EXPECT_EQ(MeetingSession::notesLanguage(c.language), c.notes);
    EXPECT_EQ(parseEnum<MeetingLanguage>(toString(c.language)), c.language);
  }
}

TEST(MeetingSessionDefaults, ReadersComeFromTheEnvironmentOnlyAsAWholeNumberFrom1To256) {
  // The expected default is read from the settings type, so changing the default there does not
  // break this test.
  const MeetingProcessor::ReadingSettings byDefault;
  struct Case {
    std::optional<std::string> value;
    std::optional<std::size_t> readers;  // none: refused
  };
  // Unset and empty both keep the default. 1 and 256 are the accepted ends, 0 and 257 lie just
  // outside. "3x", " 2" and "2.0" show that the whole text must be digits, and the last row does
  // not fit in 64 bits.
  const Case cases[] = {
      {std::nullopt, byDefault.readers},
      {"", byDefault.readers},
      {"1", 1},
      {"3", 3},
      {"256", 256},
      {"0", std::nullopt},
      {"257", std::nullopt},
      {"-1", std::nullopt},
      {"3x", std::nullopt},
      {" 2", std::nullopt},
      {"2.0", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // The variable goes into a local map handed to the function; the process's own environment is
    // not changed.
    Environment environment{{"HOME", "/home/someone"}};
    if (c.value) environment["NELVA_MEETING_READERS"] = *c.value;
    if (c.readers) {
      EXPECT_EQ(MeetingSession::readingFromEnvironment(environment).readers, *c.readers);
    } else {
      try {
        MeetingSession::readingFromEnvironment(environment);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        // The message repeats the refused text unchanged, even a leading space. A row that expects
        // a refusal must hold a value, because it is dereferenced here.
        EXPECT_EQ(std::string(error.what()),
                  "NELVA_MEETING_READERS must be a whole number from 1 to 256, not " + *c.value);
      }
    }
  }
}

TEST(MeetingSessionDefaults, NothingAnsweredOnlyWhenTheConnectionFailed) {
  struct Case {
    const char* why;
    bool nothing;
  };
  // The decision rests on the error text alone. A 404 or a reply without JSON still means that
  // something answered, and an empty reason does not count as a failed connection.
  const Case cases[] = {
      {"Couldn't connect to server", true},
      {"Failed to connect to 127.0.0.1 port 11434", true},
      {"the model answered with no JSON", false},
      {"HTTP 404: model \"gemma4:e2b\" not found", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(MeetingSession::nothingAnswered(c.why), c.nothing);
  }
}

TEST(MeetingSessionDefaults, NoSpeakerModelWithoutItsFiles) {
  // The folder is empty, so the speaker model comes back null instead of throwing, while the same
  // paths still give a notes model.
  const testing::TemporaryFolder folder;
  const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment({});
  EXPECT_EQ(MeetingSession::speakerModel(paths, SpeakerModelPaths(folder.path().string())),
            nullptr);
  EXPECT_NE(MeetingSession::notesModel(paths), nullptr);
}

TEST(MeetingSessionDefaults, AnImportedMeetingGetsItsOwnIdentifierAndATitle) {
  const Date at = *Date::fromISO8601("2026-03-05T09:30:00Z");
  struct Case {
    const char* title;
    const char* kept;
  };
  const Case cases[] = {{"Release planning", "Release planning"}, {"", "Meeting"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Two records with the same title and time must differ in id, so the id cannot be derived from
    // either.
    const MeetingRecord first = MeetingSession::importedRecord(c.title, at);
    const MeetingRecord second = MeetingSession::importedRecord(c.title, at);
    EXPECT_EQ(first.title, c.kept);
    EXPECT_EQ(first.startedAt, at);
    EXPECT_EQ(first.source, MeetingSource::imported);
    EXPECT_EQ(first.status, MeetingStatus::recording);
    EXPECT_EQ(canonicalUUID(first.id), first.id);
    EXPECT_NE(first.id, second.id);
  }
}

}  // namespace
}  // namespace nelva
