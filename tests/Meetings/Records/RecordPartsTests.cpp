#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingStats.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"
#include "NelvaCore/Meetings/Records/UserNote.hpp"

namespace nelva {
namespace {

const std::string lineID = "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B";
const std::string itemID = "6A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D";

std::set<std::string> keys(const Json& object) {
  std::set<std::string> result;
  for (auto it = object.begin(); it != object.end(); ++it) result.insert(it.key());
  return result;
}

// The key path of the decoding error, or "<decoded>" when the value decodes.
template <class T>
std::string failurePath(const std::string& text) {
  try {
    JsonFields::decode<T>(JsonFields::parse(text));
  } catch (const JsonDecodingError& error) {
    return error.path();
  }
  return "<decoded>";
}

TranscriptLine fullLine() {
  TranscriptLine line = TranscriptLine::make({.id = lineID,
                                              .chunk = 7,
                                              .track = MeetingTrack::me,
                                              .start = 12.25,
                                              .end = 15.5,
                                              .speaker = "Me",
                                              .language = SpokenLanguage::bangla,
                                              .text = "আমরা শুক্রবার পাঠাব",
                                              .dictated = true});
  line.diarizedSpeaker = "Speaker 2";
  line.englishConfidence = 0.125;
  return line;
}

NoteItem action(std::string text) {
  return NoteItem{.id = itemID, .kind = NoteKind::action, .text = std::move(text)};
}

// ---------------------------------------------------------------------------------------------
// Enumerations

// Through the text of the file that stores them, every value of the record's enumerations reads
// back as itself; the spellings a file never holds are refused.
TEST(RecordEnumerations, EveryValueReadsBackFromTheFileText) {
  auto throughText = [](const Json& json) { return JsonFields::parse(JsonFields::pretty(json)); };
  for (NoteKind kind : allValues<NoteKind>()) {
    SCOPED_TRACE(std::string(toString(kind)));
    NoteItem item = action("Send the quote");
    item.kind = kind;
    EXPECT_EQ(throughText(Json(item)).get<NoteItem>(), item);
  }
  for (UserNote::Mark mark : allValues<UserNote::Mark>()) {
    SCOPED_TRACE(std::string(toString(mark)));
    const UserNote note{.time = 4, .text = "budget?", .mark = mark};
    EXPECT_EQ(throughText(Json(note)).get<UserNote>(), note);
  }
  const auto statuses = allValues<MeetingStatus>();
  EXPECT_EQ(JsonFields::decode<std::vector<MeetingStatus>>(throughText(Json(statuses))),
            std::vector<MeetingStatus>(statuses.begin(), statuses.end()));
  const auto sources = allValues<MeetingSource>();
  EXPECT_EQ(JsonFields::decode<std::vector<MeetingSource>>(throughText(Json(sources))),
            std::vector<MeetingSource>(sources.begin(), sources.end()));
  const auto tracks = allValues<MeetingTrack>();
  EXPECT_EQ(JsonFields::decode<std::vector<MeetingTrack>>(throughText(Json(tracks))),
            std::vector<MeetingTrack>(tracks.begin(), tracks.end()));

  // The private mark is stored as "Private", and marks are capitalised words.
  EXPECT_EQ(Json(UserNote::Mark::personal), "Private");
  EXPECT_FALSE(parseEnum<UserNote::Mark>("personal"));
  EXPECT_FALSE(parseEnum<UserNote::Mark>("important"));
  EXPECT_FALSE(parseEnum<MeetingSource>("Imported"));
  EXPECT_EQ(defaultSpeaker(MeetingTrack::me), "Me");
  EXPECT_EQ(defaultSpeaker(MeetingTrack::them), "Them");
}

TEST(RecordEnumerations, NotesLanguagesAreWrittenByRawValueNotCaseName) {
  struct Case {
    NotesLanguage language;
    const char* raw;
    const char* label;
  };
  const Case cases[] = {
      {NotesLanguage::english, "en", "English"},
      {NotesLanguage::bangla, "bn", "বাংলা"},
      {NotesLanguage::banglish, "bn-mixed", "Banglish · বাংলা + English"},
      {NotesLanguage::romanBanglish, "bn-latn", "Roman Banglish"},
  };
  ASSERT_EQ(std::size(cases), allValues<NotesLanguage>().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allValues<NotesLanguage>()[i], c.language);
    EXPECT_EQ(Json(c.language), c.raw);
    EXPECT_EQ(label(c.language), c.label);
    EXPECT_EQ(JsonFields::decode<NotesLanguage>(Json(c.raw)), c.language);
  }
  for (const char* wrong : {"banglish", "english", "EN", "bn_latn", ""}) {
    SCOPED_TRACE(wrong);
    EXPECT_THROW(JsonFields::decode<NotesLanguage>(Json(wrong)), JsonDecodingError);
  }
}

// ---------------------------------------------------------------------------------------------
// TranscriptLine

TEST(TranscriptLine, WithoutASpeakerTakesTheTracksDefaultLabel) {
  for (MeetingTrack track : allValues<MeetingTrack>()) {
    const auto line = TranscriptLine::make({.id = lineID, .track = track, .text = "hello"});
    EXPECT_EQ(line.speaker, defaultSpeaker(track));
    EXPECT_FALSE(line.diarizedSpeaker || line.englishConfidence);
  }
  EXPECT_EQ(
      TranscriptLine::make({.id = lineID, .track = MeetingTrack::them, .speaker = "Speaker 3"})
          .speaker,
      "Speaker 3");
}

TEST(TranscriptLine, KeepsAllElevenFieldsThroughJson) {
  const TranscriptLine line = fullLine();
  const Json json = line;
  EXPECT_EQ(keys(json),
            (std::set<std::string>{"id", "chunk", "track", "start", "end", "speaker", "language",
                                   "text", "dictated", "diarizedSpeaker", "englishConfidence"}));
  EXPECT_TRUE(json["chunk"].is_number_integer());
  EXPECT_EQ(json["language"], "bangla");
  EXPECT_EQ(JsonFields::parse(JsonFields::compact(json)).get<TranscriptLine>(), line);
}

TEST(TranscriptLine, AbsentOptionalsAreNotWritten) {
  TranscriptLine line = fullLine();
  line.diarizedSpeaker.reset();
  line.englishConfidence.reset();
  const Json json = line;
  EXPECT_EQ(json.size(), 9u);
  EXPECT_FALSE(json.contains("diarizedSpeaker"));
  EXPECT_FALSE(json.contains("englishConfidence"));
  EXPECT_EQ(json.get<TranscriptLine>(), line);
}

TEST(TranscriptLine, ReadsUUIDsInAnyCaseAndKeepsThemCanonical) {
  Json json = fullLine();
  json["id"] = "0f8e3c2a-1b4d-4e6f-9a7b-2c5d8e1f3a6b";
  json["unknownLaterKey"] = {{"x", 1}};
  EXPECT_EQ(json.get<TranscriptLine>(), fullLine());
}

TEST(TranscriptLine, BadFieldsFailNamingTheKey) {
  const Json good = fullLine();
  struct Case {
    const char* key;
    Json value;
  };
  const Case cases[] = {
      {"language", "en"},
      {"language", "Bangla"},
      {"chunk", 3.5},
      {"chunk", 3.0},
      {"chunk", "3"},
      {"track", "both"},
      {"start", "12"},
      {"dictated", 1},
      {"id", "line-1"},
      {"speaker", nullptr},
      {"englishConfidence", "high"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Json bad = good;
    bad[c.key] = c.value;
    EXPECT_EQ(failurePath<TranscriptLine>(bad.dump()), c.key);
  }
  Json missing = good;
  missing.erase("dictated");
  EXPECT_EQ(failurePath<TranscriptLine>(missing.dump()), "dictated");
}

TEST(TranscriptLine, NumbersThatAreNotFiniteOrIdsThatAreNotUUIDsAreNotWritten) {
  TranscriptLine line = fullLine();
  line.end = std::numeric_limits<double>::infinity();
  EXPECT_THROW({ Json json = line; }, JsonEncodingError);
  line = fullLine();
  line.englishConfidence = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW({ Json json = line; }, JsonEncodingError);
  line = fullLine();
  line.id = "not a uuid";
  EXPECT_THROW({ Json json = line; }, JsonEncodingError);
}

TEST(TranscriptLine, HashableByEveryField) {
  std::unordered_set<TranscriptLine> lines{fullLine()};
  TranscriptLine other = fullLine();
  other.text += "!";
  lines.insert(other);
  lines.insert(fullLine());
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines.contains(other));
}

// ---------------------------------------------------------------------------------------------
// NoteItem, ChunkNotes, MeetingNotes

TEST(NoteItem, RoundTripAndRequiredDone) {
  NoteItem item = action("Send the quote");
  item.owner = "Rahim";
  item.time = 312.5;
  const Json json = item;
  EXPECT_EQ(keys(json), (std::set<std::string>{"id", "kind", "text", "owner", "time", "done"}));
  EXPECT_EQ(json.get<NoteItem>(), item);

  Json withoutDone = json;
  withoutDone.erase("done");
  EXPECT_EQ(failurePath<NoteItem>(withoutDone.dump()), "done");
  Json wrongKind = json;
  wrongKind["kind"] = "todo";
  EXPECT_EQ(failurePath<NoteItem>(wrongKind.dump()), "kind");
}

TEST(ChunkNotes, RoundTripWithNestedFailurePaths) {
  const ChunkNotes notes{.chunk = 4, .start = 100, .end = 130.5, .items = {action("a")}, .ms = 850};
  const Json json = notes;
  EXPECT_EQ(json.get<ChunkNotes>(), notes);

  Json bad = json;
  bad["items"][0].erase("id");
  EXPECT_EQ(failurePath<ChunkNotes>(bad.dump()), "items[0].id");
  bad = json;
  bad["chunk"] = 4.5;
  EXPECT_EQ(failurePath<ChunkNotes>(bad.dump()), "chunk");
}

TEST(MeetingNotes, EmptyMeansNoItemsWhateverTheTitleAndModel) {
  MeetingNotes notes{.title = "Sync", .model = "qwen3:8b"};
  EXPECT_TRUE(notes.isEmpty());
  EXPECT_TRUE(notes.allItems().empty());

  NoteItem summary{.id = itemID, .kind = NoteKind::summary, .text = "s"};
  NoteItem decision{.id = itemID, .kind = NoteKind::decision, .text = "d"};
  NoteItem question{.id = itemID, .kind = NoteKind::question, .text = "q"};
  notes.questions = {question};
  notes.actions = {action("a1"), action("a2")};
  notes.decisions = {decision};
  notes.summary = {summary};
  EXPECT_FALSE(notes.isEmpty());
  std::vector<std::string> texts;
  for (const auto& item : notes.allItems()) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"s", "d", "a1", "a2", "q"}));
}

TEST(MeetingNotes, RoundTripWithTemplateKeyAndISODate) {
  const MeetingNotes notes{.title = "Pricing call",
                           .language = NotesLanguage::banglish,
                           .template_ = MeetingTemplate::clientCall,
                           .actions = {action("Send the quote")},
                           .model = "qwen3:8b",
                           .mergeMs = 5200.5,
                           .createdAt = *Date::fromISO8601("2026-03-05T10:20:30Z")};
  const Json json = notes;
  EXPECT_EQ(json["template"], "clientCall");
  EXPECT_EQ(json["language"], "bn-mixed");
  EXPECT_EQ(json["createdAt"], "2026-03-05T10:20:30Z");
  EXPECT_EQ(json.get<MeetingNotes>(), notes);

  Json bad = json;
  bad["actions"][0].erase("done");
  EXPECT_EQ(failurePath<MeetingNotes>(bad.dump()), "actions[0].done");
  bad = json;
  bad["createdAt"] = 1000.0;
  EXPECT_EQ(failurePath<MeetingNotes>(bad.dump()), "createdAt");
}

// ---------------------------------------------------------------------------------------------
// UserNote, MeetingStats

TEST(UserNote, PrivateNotesAreMarkedPrivateInJson) {
  const UserNote note{.time = 95, .text = "ask about the budget", .mark = UserNote::Mark::personal};
  EXPECT_TRUE(note.isPrivate());
  const Json json = note;
  EXPECT_EQ(json["mark"], "Private");
  EXPECT_EQ(json.get<UserNote>(), note);

  Json caseName = json;
  caseName["mark"] = "personal";
  EXPECT_EQ(failurePath<UserNote>(caseName.dump()), "mark");

  const UserNote plain{.time = 1, .text = ""};
  EXPECT_FALSE(plain.isPrivate());
  EXPECT_FALSE(UserNote{.mark = UserNote::Mark::important}.isPrivate());
  const Json plainJson = plain;
  EXPECT_FALSE(plainJson.contains("mark"));
  EXPECT_EQ(JsonFields::parse(R"({"time":1,"text":"","mark":null})").get<UserNote>(), plain);
}

TEST(UserNote, HashableByEveryField) {
  std::unordered_set<UserNote> notes{{.time = 1, .text = "a"},
                                     {.time = 1, .text = "a", .mark = UserNote::Mark::action},
                                     {.time = 1, .text = "a"}};
  EXPECT_EQ(notes.size(), 2u);
  std::unordered_set<NoteItem> items{action("a"), action("a"), action("b")};
  EXPECT_EQ(items.size(), 2u);
}

TEST(MeetingStats, NewStatsWriteExactlyTheFourRequiredKeys) {
  const Json json = MeetingStats();
  EXPECT_EQ(keys(json),
            (std::set<std::string>{"chunkNotesMs", "mergeMs", "stopToNotesMs", "transcribeMs"}));
  EXPECT_EQ(json["transcribeMs"], Json::array());
  EXPECT_EQ(json.get<MeetingStats>(), MeetingStats());
}

TEST(MeetingStats, FullStatsRoundTripAndRefuseInfinity) {
  MeetingStats stats{.transcribeMs = {1840.5, 920},
                     .chunkNotesMs = {300},
                     .mergeMs = 5100,
                     .sectionMs = std::vector<double>{1200},
                     .stopToNotesMs = 8000.25,
                     .diarizeAfterStopMs = 2500};
  EXPECT_EQ(Json(stats).get<MeetingStats>(), stats);

  stats.chunkNotesMs.push_back(std::numeric_limits<double>::infinity());
  EXPECT_THROW({ Json json = stats; }, JsonEncodingError);

  Json bad = MeetingStats();
  bad["transcribeMs"] = {1, "2"};
  EXPECT_EQ(failurePath<MeetingStats>(bad.dump()), "transcribeMs[1]");
}

}  // namespace
}  // namespace nelva
