/*
 * Calls the read-aloud session's functions directly: picking a voice from a language and a name,
 * settling the language of a text, turning a meeting into a script, joining synthesised pieces and
 * writing the wave file. No speech model runs. The joining tests drive renderPieces with a
 * PieceVoice whose polls are fixed beforehand, then judge it by the joined samples, the events,
 * the failures thrown and the number of cancels. The wave test reads the file back and decodes its
 * header and samples by byte offset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/ReadAloud/ReadAloudSession.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using ReadAloudSession::Voice;

TEST(ReadAloudSession, VoiceNamesBelongToTheirLanguageAndNoNameIsTheSystemVoice) {
  struct Case {
    bool english;
    const char* name;
    std::optional<Voice> voice;
  };
  // In English the empty name and "mac" must give equal voices. A name from the other language
  // ("rani", "james") or in another letter case ("Maya") gives nullopt rather than a fallback
  // voice.
  const Case cases[] = {
      {true, "", Voice{.english = true}},
      {true, "mac", Voice{.english = true}},
      {true, "maya", Voice{.english = true, .englishVoice = EnglishVoice::maya}},
      {true, "olivia", Voice{.english = true, .englishVoice = EnglishVoice::olivia}},
      {true, "rani", std::nullopt},
      {true, "Maya", std::nullopt},
      {false, "", Voice{.english = false}},
      {false, "nila", Voice{.english = false, .banglaVoice = ReadAloudVoice::nila}},
      {false, "james", std::nullopt},
      {false, "robot", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.english ? "english " : "bangla ") + c.name);
    EXPECT_EQ(ReadAloudSession::chooseVoice(c.english, c.name), c.voice);
  }
  EXPECT_TRUE(Voice{.english = false}.isSystemVoice());
  EXPECT_FALSE((Voice{.english = false, .banglaVoice = ReadAloudVoice::arif}.isSystemVoice()));
  // A Bangla voice ignores the English choice beside it, and the other way round.
  EXPECT_TRUE((Voice{.english = false, .englishVoice = EnglishVoice::maya}.isSystemVoice()));
  EXPECT_FALSE((Voice{.english = true, .englishVoice = EnglishVoice::james}.isSystemVoice()));
  EXPECT_EQ((Voice{.english = false, .banglaVoice = ReadAloudVoice::rani}.title()), "Rani");
  EXPECT_EQ(Voice{.english = false}.systemLanguage(), SystemVoice::Language::bangla);
}

TEST(ReadAloudSession, TheAskedLanguageWinsOverHowTheTextReads) {
  const std::string bangla = "আমি কাল অফিসে যাব।";
  // With nullopt the text decides; a given flag is the answer even when the script of the text
  // contradicts it.
  EXPECT_TRUE(ReadAloudSession::readsEnglish("See you tomorrow.", std::nullopt));
  EXPECT_FALSE(ReadAloudSession::readsEnglish(bangla, std::nullopt));
  EXPECT_TRUE(ReadAloudSession::readsEnglish(bangla, true));
  EXPECT_FALSE(ReadAloudSession::readsEnglish("See you tomorrow.", false));
}

TEST(ReadAloudSession, AMeetingIsReadAsItsNotesElseAsItsTranscript) {
  MeetingRecord record{.id = "8D7A5C1E-0000-4000-8000-0000000000AA", .title = "Sync"};
  // Only the first speaker has a name, so the script shows both outcomes: "Speaker 1" becomes
  // "Rahim" and "Speaker 2" keeps its label.
  record.speakerNames = {{"Speaker 1", "Rahim"}};
  record.lines = {{.speaker = "Speaker 1", .text = "We ship on Friday."},
                  {.speaker = "Speaker 2", .text = "Agreed."}};
  EXPECT_EQ(ReadAloudSession::meetingScript(record),
            "Rahim: We ship on Friday.\nSpeaker 2: Agreed.\n");

  MeetingNotes notes{.title = "Sync", .language = NotesLanguage::english};
  notes.summary = {NoteItem{.id = "8D7A5C1E-0000-4000-8000-000000000001",
                            .kind = NoteKind::summary,
                            .text = "The release moves to Friday"}};
  record.notes = {notes};
  const std::string script = ReadAloudSession::meetingScript(record);
  // Notes replace the transcript instead of being added to it: "Agreed" occurs only in the lines,
  // so it must be gone.
  EXPECT_EQ(script, ReadAloudText::notes(record, std::nullopt));
  EXPECT_NE(script.find("release moves to Friday"), std::string::npos);
  EXPECT_EQ(script.find("Agreed"), std::string::npos);
}

// A voice whose polls hand out scripted pieces; after the script it keeps saying `leftAfter`.
class ScriptedPieceVoice : public PieceVoice {
 public:
  std::vector<PiecePoll> polls;
  // Zero makes a voice whose script has run out report a finished job; any other value makes a job
  // that never ends.
  int leftAfter = 0;
  int cancels = 0;

  PiecePoll poll() override {
    // next_ never goes back, so one object plays its script once; a second job on it would only
    // see leftAfter.
    if (next_ < polls.size()) return polls[next_++];
    return {.left = leftAfter};
  }
  void cancel() override { ++cancels; }
  void shutdown() override {}

 private:
  std::size_t next_ = 0;
};

TEST(ReadAloudSession, PiecesAreJoinedInTheirOrderWhateverOrderTheyCome) {
  ScriptedPieceVoice voice;
  // Piece 2 comes first and has to wait for 0 and 1. The empty poll between them must not end the
  // job, since two pieces are still left. The joined result is {1, 1}, then {2}, then {3}.
  voice.polls = {{.done = {{.index = 2, .samples = {3}}}, .left = 2},
                 {.done = {}, .left = 2},
                 {.done = {{.index = 0, .samples = {1, 1}}, {.index = 1, .samples = {2}}}}};
  const std::vector<std::string> pieces{"one", "two", "three"};
  std::vector<std::string> shown;
  const ReadAloudSession::Events events{
      .piece = [&](std::size_t index, const std::vector<float>& samples, const std::string& text) {
        // "0:2:one" means piece 0 with two samples. The events follow piece order, so piece 2 is
        // shown last although it arrived first.
        shown.push_back(std::to_string(index) + ":" + std::to_string(samples.size()) + ":" + text);
      }};
  const ReadAloudSession::Settings quick{.pollEvery = std::chrono::milliseconds(1)};
  EXPECT_EQ(ReadAloudSession::renderPieces(voice, pieces, quick, events),
            (std::vector<float>{1, 1, 2, 3}));
  EXPECT_EQ(shown, (std::vector<std::string>{"0:2:one", "1:1:two", "2:1:three"}));
  EXPECT_EQ(voice.cancels, 0);
}

TEST(ReadAloudSession, AJobWithoutAPieceOrPastItsTimeFails) {
  const std::vector<std::string> pieces{"one", "two"};
  {
    ScriptedPieceVoice voice;
    // Nothing is left after piece 0, so piece 1 can no longer come. The failure names it by its
    // index from zero.
    voice.polls = {{.done = {{.index = 0, .samples = {1}}}, .left = 0}};
    try {
      ReadAloudSession::renderPieces(voice, pieces, {}, {});
      FAIL() << "a job without its second piece was joined";
    } catch (const ReadAloudSession::Failure& failure) {
      EXPECT_EQ(failure.kind(), ReadAloudSession::Failure::Kind::pieceMissing);
      EXPECT_EQ(failure.piece(), 1u);
    }
  }
  {
    ScriptedPieceVoice voice;
    // Two pieces stay outstanding for good, so only the limit of 0.05 s can end the loop.
    voice.leftAfter = 2;
    const ReadAloudSession::Settings shortJob{.jobSeconds = 0.05,
                                              .pollEvery = std::chrono::milliseconds(5)};
    try {
      ReadAloudSession::renderPieces(voice, pieces, shortJob, {});
      FAIL() << "a job that never ends returned";
    } catch (const ReadAloudSession::Failure& failure) {
      EXPECT_EQ(failure.kind(), ReadAloudSession::Failure::Kind::timedOut);
    }
    // Giving up has to tell the voice to stop, and only once; a job that completes is not
    // cancelled.
    EXPECT_EQ(voice.cancels, 1);
  }
}

TEST(ReadAloudSession, TheWaveFileIsMono16BitPcmWithClippedSamples) {
  const testing::TemporaryFolder folder;
  const auto file = folder.path() / "read.wav";
  const std::vector<float> samples{
      0.0f, 1.0f, -1.0f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  ReadAloudSession::writeWaveFile(file, samples, 24000);
  const std::string bytes = readWholeFile(file);
  auto at = [&](std::size_t offset, int size) {
    std::uint32_t value = 0;
    // Builds a little-endian number from its last byte down: C0 5D 00 00 gives 0x5DC0, which is
    // 24000. The cast to an unsigned byte keeps a negative char from filling the upper bits with
    // ones.
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | std::uint8_t(bytes[offset + i]);
    return value;
  };
  ASSERT_EQ(bytes.size(), 44u + 2 * samples.size());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes: 36 of header plus 7 × 2 of samples is 50.
  EXPECT_EQ(at(4, 4), 36u + 2 * samples.size());
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  struct Field {
    std::size_t offset;
    int size;
    std::uint32_t value;
  };
  // In file order: format block length, PCM, one channel, sample rate, bytes per second (24000 ×
  // 2), bytes per frame, bits per sample, and 14 bytes of data.
  const Field fields[] = {{16, 4, 16},    {20, 2, 1}, {22, 2, 1},  {24, 4, 24000},
                          {28, 4, 48000}, {32, 2, 2}, {34, 2, 16}, {40, 4, 14}};
  for (const Field& field : fields) {
    SCOPED_TRACE(field.offset);
    EXPECT_EQ(at(field.offset, field.size), field.value);
  }
  EXPECT_EQ(bytes.substr(36, 4), "data");
  // Both signs scale by 32767, so -1 becomes -32767 and not -32768. 0.5 gives 16383.5, rounded to
  // 16384; NaN becomes silence.
  const std::int16_t expected[] = {0, 32767, -32767, 32767, -32767, 0, 16384};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::int16_t(at(44 + 2 * i, 2)), expected[i]);
  }
}

}  // namespace
}  // namespace nelva
