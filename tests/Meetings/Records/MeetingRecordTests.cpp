#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace nlohmann::literals;

const std::string meetingID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string otherID = "2B7C9D4E-5F60-4A1B-8C2D-3E4F5A6B7C8D";
const std::string lineID = "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B";
const std::string itemID = "6A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D";
const Date started = *Date::fromISO8601("2026-03-05T10:20:30Z");

MeetingRecord newRecord(NotesLanguage language = NotesLanguage::english) {
  return MeetingRecord{.id = meetingID,
                       .title = "Weekly sync",
                       .startedAt = started,
                       .source = MeetingSource::recorded,
                       .template_ = MeetingTemplate::standup,
                       .notesLanguage = language};
}

// A record with every field set, optional ones included.
MeetingRecord fullRecord() {
  MeetingRecord r = newRecord(NotesLanguage::bangla);
  r.duration = 1834.5;
  r.source = MeetingSource::imported;
  r.status = MeetingStatus::ready;
  r.autoStopReason = CallEndDetector::Reason::windowClosed;
  r.mergedFrom = std::vector<std::string>{otherID};
  r.tracks = {MeetingTrack::me, MeetingTrack::them};
  TranscriptLine line = TranscriptLine::make({.id = lineID,
                                              .chunk = 2,
                                              .track = MeetingTrack::them,
                                              .start = 61.25,
                                              .end = 64,
                                              .speaker = "Speaker 2",
                                              .language = SpokenLanguage::bangla,
                                              .text = "দাম কত হবে?",
                                              .dictated = false});
  line.diarizedSpeaker = "Speaker 2";
  line.englishConfidence = 0.25;
  r.lines = {line};
  const NoteItem item{.id = itemID,
                      .kind = NoteKind::action,
                      .text = "Send the quote",
                      .owner = "Rahim",
                      .due = "Friday",
                      .time = 62,
                      .done = true};
  r.chunkNotes = {{.chunk = 2, .start = 50, .end = 80, .items = {item}, .ms = 900.5}};
  r.sectionNotes = std::vector<ChunkNotes>{{.chunk = 0, .start = 0, .end = 300, .ms = 1500}};
  r.processedChunks = {0, 1, 2};
  r.userNotes = {{.time = 70, .text = "budget?", .mark = UserNote::Mark::question}};
  const MeetingNotes notes{.title = "Pricing",
                           .language = NotesLanguage::bangla,
                           .template_ = MeetingTemplate::clientCall,
                           .summary = {{.id = otherID, .kind = NoteKind::summary, .text = "s"}},
                           .actions = {item},
                           .model = "qwen3:8b",
                           .mergeMs = 4100,
                           .createdAt = *Date::fromISO8601("2026-03-05T11:00:00Z")};
  r.extras = MeetingRecord::Extras{
      .language = NotesLanguage::romanBanglish,
      .variants = {notes},
      .privateNotes = {{.time = 5, .text = "mine", .mark = UserNote::Mark::personal}}};
  r.notes = {notes};
  r.speakerNames = {{"Speaker 2", "Anna"}, {"Me", "Rahim"}};
  r.template_ = MeetingTemplate::clientCall;
  r.stats = {.transcribeMs = {1800, 950.5},
             .chunkNotesMs = {300},
             .mergeMs = 4100,
             .sectionMs = std::vector<double>{1500},
             .stopToNotesMs = 9000,
             .diarizeAfterStopMs = 2100};
  r.calendar = CalendarEventInfo{
      .id = "evt-1",
      .title = "Pricing call",
      .start = *Date::fromISO8601("2026-03-05T10:15:00Z"),
      .end = *Date::fromISO8601("2026-03-05T11:00:00Z"),
      .attendees = {{.name = "Anna", .email = "anna@example.com"}, {.name = "Rahim", .isMe = true}},
      .link = MeetingLink{.platform = MeetingPlatform::googleMeet,
                          .url = "https://meet.google.com/abc-defg-hij"},
      .notes = "Quote for Q2",
      .source = ConnectorID::googleCalendar};
  r.platform = MeetingPlatform::googleMeet;
  r.speakerSuggestions = std::vector<SpeakerSuggestion>{{.speaker = "Speaker 2",
                                                         .name = "Anna",
                                                         .source = SpeakerNameSource::captions,
                                                         .confidence = 0.8}};
  r.speakerCues = std::vector<SpeakerCue>{{.time = 61, .name = "Anna"}};
  r.speakerEmbeddings = std::map<std::string, std::vector<float>>{
      {"Speaker 2", {0.1f, -0.25f, 3.0e-8f}}, {"Me", {1.0f}}};
  r.captionTurns = std::vector<CaptionTurn>{
      {.start = 60, .end = 64.5, .name = "Anna", .platform = MeetingPlatform::googleMeet}};
  r.callParticipants = std::vector<std::string>{"Anna", "Rahim"};
  r.callPeer = "Anna K";
  r.meetConference = "conferenceRecords/abc";
  r.meetTurns = std::vector<CaptionTurn>{{.start = 60, .end = 64, .name = "Anna"}};
  r.meetNames = MeetNamesStatus::applied(1);
  r.transcriptPass = TranscriptPassStatus::improved(1, 1);
  r.ownerSpeaker = "Speaker 1";
  r.speakerCount = 2;
  r.device = "Rahim's iPhone";
  return r;
}

std::set<std::string> keys(const Json& object) {
  std::set<std::string> result;
  for (auto it = object.begin(); it != object.end(); ++it) result.insert(it.key());
  return result;
}

std::string failurePath(const Json& json) {
  try {
    JsonFields::decode<MeetingRecord>(json);
  } catch (const JsonDecodingError& error) {
    return error.path();
  }
  return "<decoded>";
}

const std::set<std::string> requiredKeys = {
    "chunkNotes",      "duration", "id",           "lines",     "notes", "notesLanguage",
    "processedChunks", "source",   "speakerNames", "startedAt", "stats", "status",
    "template",        "title",    "tracks",       "userNotes"};

// ---------------------------------------------------------------------------------------------
// A new record

TEST(MeetingRecordNew, HasTheDefaultsOfTheCreatingInitialiser) {
  const MeetingRecord r = newRecord();
  EXPECT_EQ(r.status, MeetingStatus::recording);
  EXPECT_EQ(r.duration, 0);
  EXPECT_EQ(r.stats, MeetingStats());
  EXPECT_TRUE(r.tracks.empty() && r.lines.empty() && r.chunkNotes.empty() &&
              r.processedChunks.empty() && r.userNotes.empty() && r.notes.empty() &&
              r.speakerNames.empty());
  EXPECT_FALSE(r.autoStopReason || r.mergedFrom || r.sectionNotes || r.extras || r.calendar ||
               r.platform || r.speakerSuggestions || r.speakerCues || r.speakerEmbeddings ||
               r.captionTurns || r.callParticipants || r.callPeer || r.meetConference ||
               r.meetTurns || r.meetNames || r.transcriptPass || r.ownerSpeaker || r.speakerCount ||
               r.device);
}

TEST(MeetingRecordNew, WritesExactlyTheSixteenRequiredKeysAndReadsBackEqual) {
  for (NotesLanguage language : {NotesLanguage::english, NotesLanguage::bangla}) {
    const MeetingRecord record = newRecord(language);
    const Json json = record;
    EXPECT_EQ(keys(json), requiredKeys);
    EXPECT_EQ(JsonFields::parse(JsonFields::pretty(json)).get<MeetingRecord>(), record);
  }
}

TEST(MeetingRecordNew, FileTextIsPrettyWithSortedKeys) {
  MeetingRecord record = newRecord();
  record.title = "Sync / review";  // slashes stay as they are
  EXPECT_EQ(JsonFields::pretty(Json(record)), R"({
  "chunkNotes": [],
  "duration": 0.0,
  "id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
  "lines": [],
  "notes": [],
  "notesLanguage": "en",
  "processedChunks": [],
  "source": "recorded",
  "speakerNames": {},
  "startedAt": "2026-03-05T10:20:30Z",
  "stats": {
    "chunkNotesMs": [],
    "mergeMs": 0.0,
    "stopToNotesMs": 0.0,
    "transcribeMs": []
  },
  "status": "recording",
  "template": "standup",
  "title": "Sync / review",
  "tracks": [],
  "userNotes": []
})");
}

TEST(MeetingRecordNew, AFractionOfASecondInTheStartIsNotKept) {
  MeetingRecord record = newRecord();
  record.startedAt = started + 0.75;
  const auto back = Json(record).get<MeetingRecord>();
  EXPECT_EQ(back.startedAt, started);
}

// ---------------------------------------------------------------------------------------------
// A full record

TEST(MeetingRecordFile, FullRecordRoundTripsThroughAFile) {
  const MeetingRecord record = fullRecord();
  testing::TemporaryFolder folder;
  const auto path = folder.path() / "meeting.json";
  writeFileAtomically(path, JsonFields::pretty(Json(record)));
  const auto back = JsonFields::parseObject(readWholeFile(path)).get<MeetingRecord>();
  EXPECT_EQ(back, record);

  const Json json = record;
  EXPECT_EQ(json.size(), 35u);
  EXPECT_EQ(json["autoStopReason"], "windowClosed");
  EXPECT_EQ(json["template"], "clientCall");
  EXPECT_EQ(json["notesLanguage"], "bn");
  EXPECT_EQ(json["meetNames"], (Json{{"applied", {{"_0", 1}}}}));
  EXPECT_EQ(json["transcriptPass"], (Json{{"improved", {{"changed", 1}, {"of", 1}}}}));
  EXPECT_TRUE(json["speakerCount"].is_number_integer());
  EXPECT_TRUE(json["processedChunks"][2].is_number_integer());
  EXPECT_EQ(json["calendar"]["start"], "2026-03-05T10:15:00Z");
  EXPECT_EQ(json["userNotes"][0]["mark"], "Question");
  EXPECT_EQ(json["extras"]["privateNotes"][0]["mark"], "Private");
}

TEST(MeetingRecordFile, SpeakerEmbeddingsAreATableOfShortestFloats) {
  const Json json = fullRecord();
  EXPECT_EQ(keys(json["speakerEmbeddings"]), (std::set<std::string>{"Me", "Speaker 2"}));
  EXPECT_EQ(JsonFields::compact(json["speakerEmbeddings"]["Speaker 2"]), "[0.1,-0.25,3e-08]");
  const auto back = json.get<MeetingRecord>();
  EXPECT_EQ(back.speakerEmbeddings, fullRecord().speakerEmbeddings);
}

TEST(MeetingRecordFile, CalendarEventWithoutLinkNotesAndSourceLeavesThoseKeysOut) {
  MeetingRecord record = fullRecord();
  record.calendar->link.reset();
  record.calendar->notes.reset();
  record.calendar->source.reset();
  const Json json = record;
  EXPECT_EQ(keys(json["calendar"]),
            (std::set<std::string>{"attendees", "end", "id", "start", "title"}));
  EXPECT_EQ(json.get<MeetingRecord>(), record);
}

TEST(MeetingRecordFile, TranscriptPassWithoutTotalIsWrittenWithoutOf) {
  MeetingRecord record = newRecord();
  record.transcriptPass = TranscriptPassStatus::improved(12, std::nullopt);
  record.meetNames = MeetNamesStatus::waiting();
  const Json json = record;
  EXPECT_EQ(json["transcriptPass"], (Json{{"improved", {{"changed", 12}}}}));
  EXPECT_EQ(json["meetNames"], (Json{{"waiting", Json::object()}}));
  EXPECT_EQ(json.get<MeetingRecord>(), record);
}

// ---------------------------------------------------------------------------------------------
// Older and newer files

TEST(MeetingRecordFile, AMinimalOlderFileReadsWithEveryOptionalFieldAbsent) {
  const char* older = R"({
  "chunkNotes" : [ { "chunk" : 0, "start" : 0, "end" : 30.5, "ms" : 800,
                     "items" : [ { "id" : "6a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d",
                                   "kind" : "decision", "text" : "Ship it", "done" : false } ] } ],
  "duration" : 30.5,
  "id" : "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
  "lines" : [ { "id" : "0F8E3C2A-1B4D-4E6F-9A7B-2C5D8E1F3A6B", "chunk" : 0, "track" : "me",
                "start" : 1, "end" : 4.5, "speaker" : "Me", "language" : "english",
                "text" : "Let's ship it", "dictated" : false } ],
  "notes" : [],
  "notesLanguage" : "en",
  "processedChunks" : [ 0 ],
  "source" : "recorded",
  "speakerNames" : {},
  "startedAt" : "2025-11-02T08:00:00Z",
  "stats" : { "chunkNotesMs" : [ 800 ], "mergeMs" : 0, "stopToNotesMs" : 0,
              "transcribeMs" : [ 1200 ] },
  "status" : "ready",
  "template" : "auto",
  "title" : "Old meeting",
  "tracks" : [ "me" ],
  "userNotes" : [ { "time" : 3, "text" : "" } ]
})";
  const auto record = JsonFields::parseObject(older).get<MeetingRecord>();
  EXPECT_EQ(record.id, meetingID);  // read in any case, kept canonical
  EXPECT_EQ(record.title, "Old meeting");
  EXPECT_EQ(record.template_, MeetingTemplate::auto_);
  EXPECT_EQ(record.lines.at(0).text, "Let's ship it");
  EXPECT_FALSE(record.lines[0].diarizedSpeaker);
  EXPECT_EQ(record.chunkNotes.at(0).items.at(0).id, itemID);
  EXPECT_FALSE(record.chunkNotes[0].items[0].owner || record.chunkNotes[0].items[0].time);
  EXPECT_EQ(record.stats.transcribeMs, (std::vector<double>{1200}));
  EXPECT_FALSE(record.stats.sectionMs || record.stats.diarizeAfterStopMs);
  EXPECT_FALSE(record.autoStopReason || record.mergedFrom || record.sectionNotes || record.extras ||
               record.calendar || record.platform || record.speakerSuggestions ||
               record.speakerCues || record.speakerEmbeddings || record.captionTurns ||
               record.callParticipants || record.callPeer || record.meetConference ||
               record.meetTurns || record.meetNames || record.transcriptPass ||
               record.ownerSpeaker || record.speakerCount || record.device);
  // Written again, it is the record's own canonical file.
  EXPECT_EQ(Json(record).get<MeetingRecord>(), record);
  EXPECT_EQ(Json(record)["id"], meetingID);
}

TEST(MeetingRecordFile, NullOptionalKeysAndUnknownKeysReadAsAbsent) {
  Json json = newRecord();
  for (const char* key : {"calendar", "speakerCount", "meetNames", "extras", "speakerEmbeddings",
                          "mergedFrom", "device"}) {
    json[key] = nullptr;
  }
  json["writtenByALaterVersion"] = {{"nested", {1, 2, 3}}};
  EXPECT_EQ(json.get<MeetingRecord>(), newRecord());
}

// ---------------------------------------------------------------------------------------------
// Bad files

TEST(MeetingRecordFile, EveryRequiredKeyIsRequired) {
  const Json good = newRecord();
  for (const auto& key : requiredKeys) {
    SCOPED_TRACE(key);
    Json missing = good;
    missing.erase(key);
    EXPECT_EQ(failurePath(missing), key);
    Json null = good;
    null[key] = nullptr;
    EXPECT_EQ(failurePath(null), key);
  }
}

TEST(MeetingRecordFile, BadValuesFailNamingTheKeyPath) {
  const Json good = fullRecord();
  struct Case {
    Json::json_pointer pointer;
    Json value;
    const char* path;
  };
  const Case cases[] = {
      {"/duration"_json_pointer, "12", "duration"},
      {"/speakerCount"_json_pointer, 3.5, "speakerCount"},
      {"/speakerCount"_json_pointer, 3.0, "speakerCount"},
      {"/speakerCount"_json_pointer, Json::parse("9223372036854775808"), "speakerCount"},
      {"/processedChunks/1"_json_pointer, 2.5, "processedChunks[1]"},
      {"/lines/0/chunk"_json_pointer, 1.5, "lines[0].chunk"},
      {"/lines/0/language"_json_pointer, "en", "lines[0].language"},
      {"/notesLanguage"_json_pointer, "banglish", "notesLanguage"},
      {"/template"_json_pointer, "1-to-1", "template"},
      {"/template"_json_pointer, "OneToOne", "template"},
      {"/status"_json_pointer, "done", "status"},
      {"/source"_json_pointer, "phone", "source"},
      {"/autoStopReason"_json_pointer, "left", "autoStopReason"},
      {"/platform"_json_pointer, "meet", "platform"},
      {"/tracks/1"_json_pointer, "both", "tracks[1]"},
      {"/id"_json_pointer, "meeting-1", "id"},
      {"/mergedFrom/0"_json_pointer, "x", "mergedFrom[0]"},
      {"/speakerEmbeddings/Speaker 2"_json_pointer, "0.1", "speakerEmbeddings.Speaker 2"},
      {"/startedAt"_json_pointer, "2026-03-05", "startedAt"},
      {"/startedAt"_json_pointer, 794399430.0, "startedAt"},
      {"/speakerNames/Me"_json_pointer, 1, "speakerNames.Me"},
      {"/userNotes/0/mark"_json_pointer, "question", "userNotes[0].mark"},
      {"/notes/0/actions/0/done"_json_pointer, nullptr, "notes[0].actions[0].done"},
      {"/notes/0/createdAt"_json_pointer, "5 March", "notes[0].createdAt"},
      {"/chunkNotes/0/items/0/kind"_json_pointer, "todo", "chunkNotes[0].items[0].kind"},
      {"/sectionNotes"_json_pointer, Json::object(), "sectionNotes"},
      {"/extras/language"_json_pointer, nullptr, "extras.language"},
      {"/extras/privateNotes/0/mark"_json_pointer, "personal", "extras.privateNotes[0].mark"},
      {"/stats/transcribeMs/0"_json_pointer, "1800", "stats.transcribeMs[0]"},
      {"/calendar/attendees/0/isMe"_json_pointer, nullptr, "calendar.attendees[0].isMe"},
      {"/calendar/source"_json_pointer, "outlook", "calendar.source"},
      {"/speakerSuggestions/0/source"_json_pointer, "guess", "speakerSuggestions[0].source"},
      {"/speakerSuggestions/0/confidence"_json_pointer, "high", "speakerSuggestions[0].confidence"},
      {"/speakerCues/0/time"_json_pointer, nullptr, "speakerCues[0].time"},
      {"/speakerEmbeddings/Me/0"_json_pointer, "1", "speakerEmbeddings.Me[0]"},
      {"/speakerEmbeddings/Me/0"_json_pointer, 1e300, "speakerEmbeddings.Me[0]"},
      {"/captionTurns/0/name"_json_pointer, nullptr, "captionTurns[0].name"},
      {"/callParticipants/1"_json_pointer, 7, "callParticipants[1]"},
      {"/meetTurns/0/platform"_json_pointer, "hangouts", "meetTurns[0].platform"},
      {"/meetNames"_json_pointer, Json{{"waiting", Json::object()}, {"notYours", Json::object()}},
       "meetNames"},
      {"/meetNames"_json_pointer, Json::object(), "meetNames"},
      {"/meetNames/applied/_0"_json_pointer, 1.5, "meetNames.applied._0"},
      {"/transcriptPass/improved/changed"_json_pointer, "1", "transcriptPass.improved.changed"},
      {"/ownerSpeaker"_json_pointer, false, "ownerSpeaker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer.to_string() + " = " + c.value.dump());
    Json bad = good;
    bad[c.pointer] = c.value;
    EXPECT_EQ(failurePath(bad), c.path);
  }
}

TEST(MeetingRecordFile, NumbersTooLargeForADoubleDoNotRead) {
  std::string text = Json(newRecord()).dump();
  const std::string from = "\"duration\":0.0";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "\"duration\":1e400");
  EXPECT_THROW(JsonFields::parseObject(text).get<MeetingRecord>(), JsonDecodingError);
}

TEST(MeetingRecordFile, MeetNamesErrorTellsTheNumberOfKeys) {
  Json json = newRecord();
  json["meetNames"] = {{"waiting", Json::object()}, {"failed", {{"_0", "x"}}}};
  try {
    JsonFields::decode<MeetingRecord>(json);
    FAIL() << "decoded";
  } catch (const JsonDecodingError& error) {
    EXPECT_EQ(error.problem(), "Invalid number of keys found, expected one.");
  }
}

TEST(MeetingRecordFile, ValuesWithoutAJsonFormAreRefusedWhenWritten) {
  struct Case {
    const char* what;
    void (*spoil)(MeetingRecord&);
  };
  const Case cases[] = {
      {"duration", [](MeetingRecord& r) { r.duration = std::numeric_limits<double>::quiet_NaN(); }},
      {"startedAt",
       [](MeetingRecord& r) { r.startedAt = Date{std::numeric_limits<double>::infinity()}; }},
      {"startedAt far", [](MeetingRecord& r) { r.startedAt = Date{1e15}; }},
      {"line start",
       [](MeetingRecord& r) { r.lines[0].start = -std::numeric_limits<double>::infinity(); }},
      {"item time",
       [](MeetingRecord& r) {
         r.chunkNotes[0].items[0].time = std::numeric_limits<double>::quiet_NaN();
       }},
      {"stats",
       [](MeetingRecord& r) {
         r.stats.sectionMs->push_back(std::numeric_limits<double>::quiet_NaN());
       }},
      {"embedding",
       [](MeetingRecord& r) {
         (*r.speakerEmbeddings)["Me"][0] = std::numeric_limits<float>::infinity();
       }},
      {"suggestion",
       [](MeetingRecord& r) {
         (*r.speakerSuggestions)[0].confidence = std::numeric_limits<double>::quiet_NaN();
       }},
      {"cue",
       [](MeetingRecord& r) {
         (*r.speakerCues)[0].time = std::numeric_limits<double>::infinity();
       }},
      {"calendar",
       [](MeetingRecord& r) { r.calendar->end = Date{std::numeric_limits<double>::quiet_NaN()}; }},
      {"user note",
       [](MeetingRecord& r) {
         r.extras->privateNotes[0].time = std::numeric_limits<double>::quiet_NaN();
       }},
      {"notes merge",
       [](MeetingRecord& r) { r.notes[0].mergeMs = std::numeric_limits<double>::infinity(); }},
      {"record id", [](MeetingRecord& r) { r.id = "meeting-1"; }},
      {"merged id", [](MeetingRecord& r) { r.mergedFrom->push_back("x"); }},
      {"item id", [](MeetingRecord& r) { r.notes[0].actions[0].id = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeetingRecord record = fullRecord();
    c.spoil(record);
    EXPECT_THROW({ Json json = record; }, JsonEncodingError);
  }
}

// ---------------------------------------------------------------------------------------------
// invitedNames

TEST(MeetingRecordInvitedNames, EmptyWithoutAnySource) {
  EXPECT_TRUE(newRecord().invitedNames().empty());
}

TEST(MeetingRecordInvitedNames, OrderAndLowerCaseRepeats) {
  struct Case {
    const char* what;
    std::vector<CalendarAttendee> attendees;
    std::optional<std::vector<std::string>> participants;
    std::optional<std::string> peer;
    std::optional<std::vector<std::string>> meetNames;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"calendar then participants",
       {{.name = "Alpha"}},
       std::vector<std::string>{"alpha", "Beta"},
       std::nullopt,
       std::nullopt,
       {"Alpha", "Beta"}},
      {"meet names sorted and distinct, last",
       {{.name = "Omega"}},
       std::nullopt,
       "Peer",
       std::vector<std::string>{"Zeta", "Eta", "Zeta"},
       {"Omega", "Peer", "Eta", "Zeta"}},
      {"the user comes back through other sources",
       {{.name = "Rahim", .isMe = true}, {.name = "Anna"}},
       std::vector<std::string>{"Rahim"},
       "rahim",
       std::nullopt,
       {"Anna", "Rahim"}},
      {"an empty name is a name",
       {{.name = ""}},
       std::vector<std::string>{"", "B"},
       "",
       std::nullopt,
       {"", "B"}},
      {"canonically equal spellings are one name",
       {{.name = "Jos\u00E9"}},
       std::vector<std::string>{"JOSE\u0301"},
       std::nullopt,
       std::vector<std::string>{"jos\u00E9", "ANNA"},
       {"Jos\u00E9", "ANNA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeetingRecord record = newRecord();
    if (!c.attendees.empty()) {
      record.calendar = CalendarEventInfo{.id = "e", .title = "t", .attendees = c.attendees};
    }
    record.callParticipants = c.participants;
    record.callPeer = c.peer;
    if (c.meetNames) {
      std::vector<CaptionTurn> turns;
      for (const auto& name : *c.meetNames) turns.push_back({.name = name});
      record.meetTurns = turns;
    }
    EXPECT_EQ(record.invitedNames(), c.expected);
  }
}

}  // namespace
}  // namespace nelva
