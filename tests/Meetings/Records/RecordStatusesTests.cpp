#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Meetings/Records/RecordStatuses.hpp"
#include "NelvaCore/Meetings/Records/SpeakerSuggestion.hpp"

namespace nelva {
namespace {

template <class T>
std::string failure(const std::string& text) {
  try {
    JsonFields::decode<T>(JsonFields::parse(text));
  } catch (const JsonDecodingError& error) {
    return error.path() + ": " + error.problem();
  }
  return "<decoded>";
}

TEST(TranscriptPassStatus, JsonFormOfEachCase) {
  struct Case {
    TranscriptPassStatus status;
    const char* json;
  };
  const Case cases[] = {
      {TranscriptPassStatus::improving(), R"({"improving":{}})"},
      {TranscriptPassStatus::improved(12, 40), R"({"improved":{"changed":12,"of":40}})"},
      {TranscriptPassStatus::improved(3, std::nullopt), R"({"improved":{"changed":3}})"},
      {TranscriptPassStatus::failed("sidecar exited"), R"({"failed":{"_0":"sidecar exited"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonFields::compact(Json(c.status)), c.json);
    EXPECT_EQ(JsonFields::decode<TranscriptPassStatus>(JsonFields::parse(c.json)), c.status);
  }
  EXPECT_NE(TranscriptPassStatus::improved(3, std::nullopt), TranscriptPassStatus::improved(3, 3));
  EXPECT_NE(TranscriptPassStatus::failed("a"), TranscriptPassStatus::failed("b"));
}

TEST(TranscriptPassStatus, StatusSentence) {
  struct Case {
    TranscriptPassStatus status;
    const char* line;
  };
  const Case cases[] = {
      {TranscriptPassStatus::improving(), "Improving transcript\u2026"},
      {TranscriptPassStatus::improved(0, 120), "Transcript checked: no changes"},
      {TranscriptPassStatus::improved(0, std::nullopt), "Transcript checked: no changes"},
      {TranscriptPassStatus::improved(1, std::nullopt),
       "Transcript improved after the meeting (1 line changed)"},
      {TranscriptPassStatus::improved(3, std::nullopt),
       "Transcript improved after the meeting (3 lines changed)"},
      {TranscriptPassStatus::improved(3, 120),
       "Transcript improved after the meeting: 3 of 120 lines changed"},
      // The plural follows the total.
      {TranscriptPassStatus::improved(1, 2),
       "Transcript improved after the meeting: 1 of 2 lines changed"},
      {TranscriptPassStatus::improved(2, 1),
       "Transcript improved after the meeting: 2 of 1 line changed"},
      {TranscriptPassStatus::failed("sidecar timed out"),
       "Could not improve the transcript: sidecar timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.status.line(), c.line);
  }
  const auto read = JsonFields::decode<TranscriptPassStatus>(
      JsonFields::parse(R"({"improved": {"changed": 0}})"));
  EXPECT_EQ(read.line(), "Transcript checked: no changes");
}

TEST(TranscriptPassStatus, ReadingIsStrict) {
  struct Case {
    const char* json;
    const char* failure;
  };
  const Case cases[] = {
      {R"({})", ": Invalid number of keys found, expected one."},
      {R"({"improving":{},"failed":{"_0":"x"}})", ": Invalid number of keys found, expected one."},
      {R"({"done":{}})", ": Invalid number of keys found, expected one."},
      {R"({"improved":{}})", "improved.changed: is missing"},
      {R"({"improved":{"changed":2.5}})", "improved.changed: must be an integer, not number"},
      {R"({"improved":{"changed":2,"of":"40"}})", "improved.of: must be an integer, not string"},
      {R"({"failed":{"message":"x"}})", "failed._0: is missing"},
      {R"({"improving":true})", "improving: must be an object, not boolean"},
      {R"("improving")", ": must be an object, not string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(failure<TranscriptPassStatus>(c.json), c.failure);
  }
  // Keys that are no case name are ignored, and a null "of" is absent.
  EXPECT_EQ(JsonFields::decode<TranscriptPassStatus>(
                JsonFields::parse(R"({"improved":{"changed":1,"of":null},"note":5})")),
            TranscriptPassStatus::improved(1, std::nullopt));
}

TEST(MeetNamesStatus, JsonFormOfEachCase) {
  struct Case {
    MeetNamesStatus status;
    const char* json;
  };
  const Case cases[] = {
      {MeetNamesStatus::waiting(), R"({"waiting":{}})"},
      {MeetNamesStatus::applied(3), R"({"applied":{"_0":3}})"},
      {MeetNamesStatus::noTranscript(), R"({"noTranscript":{}})"},
      {MeetNamesStatus::notYours(), R"({"notYours":{}})"},
      {MeetNamesStatus::failed("HTTP 403"), R"({"failed":{"_0":"HTTP 403"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonFields::compact(Json(c.status)), c.json);
    EXPECT_EQ(JsonFields::decode<MeetNamesStatus>(JsonFields::parse(c.json)), c.status);
  }
  EXPECT_EQ(failure<MeetNamesStatus>(R"({"waiting":{},"notYours":{}})"),
            ": Invalid number of keys found, expected one.");
  EXPECT_EQ(failure<MeetNamesStatus>(R"({"applied":{"_0":1.5}})"),
            "applied._0: must be an integer, not number");
  EXPECT_EQ(failure<MeetNamesStatus>(R"({"applied":{"_0":"3"}})"),
            "applied._0: must be an integer, not string");
}

TEST(SpeakerSuggestion, AllFourKeysAreRequired) {
  const SpeakerSuggestion suggestion{.speaker = "Speaker 2",
                                     .name = "Anna",
                                     .source = SpeakerNameSource::captions,
                                     .confidence = 0.75};
  const Json json = suggestion;
  EXPECT_EQ(JsonFields::compact(json),
            R"({"confidence":0.75,"name":"Anna","source":"captions","speaker":"Speaker 2"})");
  EXPECT_EQ(json.get<SpeakerSuggestion>(), suggestion);
  for (const char* key : {"speaker", "name", "source", "confidence"}) {
    Json missing = json;
    missing.erase(key);
    EXPECT_EQ(failure<SpeakerSuggestion>(missing.dump()), std::string(key) + ": is missing");
  }
  Json wrongSource = json;
  wrongSource["source"] = "guess";
  EXPECT_NE(failure<SpeakerSuggestion>(wrongSource.dump()).find("source: "), std::string::npos);

  // Every source reads back from the text of the file that stores it.
  for (SpeakerNameSource source : allValues<SpeakerNameSource>()) {
    SCOPED_TRACE(std::string(toString(source)));
    SpeakerSuggestion other = suggestion;
    other.source = source;
    EXPECT_EQ(JsonFields::parse(JsonFields::pretty(Json(other))).get<SpeakerSuggestion>(), other);
  }
}

TEST(SpeakerCue, RoundTrip) {
  const SpeakerCue cue{.time = 42.5, .name = "Anna"};
  EXPECT_EQ(JsonFields::compact(Json(cue)), R"({"name":"Anna","time":42.5})");
  EXPECT_EQ(Json(cue).get<SpeakerCue>(), cue);
  EXPECT_EQ(failure<SpeakerCue>(R"({"name":"Anna"})"), "time: is missing");
}

}  // namespace
}  // namespace nelva
