// History records: the history file's exact form, strict reading, absent versus null, the
// display text, equality and the selection of each filter.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/HistoryRecord.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {
namespace {

// Fixes the JSON form of a history record, how strictly it is read back, and which records a
// filter selects. Most tests take a fresh record from one of two builders, one with the required
// fields alone and one with the optional fields filled in, and change a single thing. encoded()
// turns the record into JSON, and get<HistoryRecord>() takes the way back, where text, nulls,
// unknown keys or spoiled values can be put in between. Equality of whole records then decides, so
// a field left out of reading, writing or comparing shows up.
constexpr const char* someID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Leaves the optional fields and the timings unset, which is what makes the absent keys testable.
// The creation time ends in .5, which a double holds exactly, so its printed form is predictable.
HistoryRecord minimalRecord() {
  HistoryRecord record;
  record.id = someID;
  record.created = Date{760000000.5};
  record.rawText = "ami bhat khai";
  record.cleanText = "আমি ভাত খাই";
  record.status = HistoryRecord::Status::inserted;
  record.cleaned = true;
  return record;
}

// Starts from the minimal record and sets the five optional keys as well as the timings. The
// status changes too, so a reader that fell back to inserted would be noticed.
HistoryRecord fullRecord() {
  HistoryRecord record = minimalRecord();
  record.appBundleID = "com.apple.Notes";
  record.language = SpokenLanguage::bangla;
  record.fixedText = "আমি ভাত খাব";
  record.method = InsertionMethod::paste;
  // Every duration is set here, so a test can spoil or clear one and know that the others are
  // present. The steps are named entries, looked up by key.
  record.timings = LatencyTimings{.keyDownToFirstBuffer = 0.05,
                                  .firstBufferToFirstPartial = 0.4,
                                  .keyUpToFinalText = 0.7,
                                  .keyUpToInserted = 0.8,
                                  .steps = {{"merge", 0.3}, {"rules", 0.01}}};
  record.status = HistoryRecord::Status::copied;
  record.device = "Rahim's Pixel";
  return record;
}

// Calls to_json directly on an empty value. An encoding error passes through to the caller, which
// the test of non-finite numbers relies on.
Json encoded(const HistoryRecord& record) {
  Json json;
  to_json(json, record);
  return json;
}

// Compares the text itself, so key order and spacing count. Keys are sorted by byte value, which
// puts "cleanText" before "cleaned" because a capital T sorts before a small e. Unset optionals
// leave no key behind, but an empty steps object is still written, since a record without it can't
// be read back. Bangla text stands as plain UTF-8, not as escapes.
TEST(HistoryRecord, AMinimalRecordWritesExactlySevenKeys) {
  EXPECT_EQ(JsonFields::compact(encoded(minimalRecord())),
            "{\"cleanText\":\"আমি ভাত খাই\",\"cleaned\":true,\"created\":760000000.5,"
            "\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"rawText\":\"ami bhat khai\","
            "\"status\":\"inserted\",\"timings\":{\"steps\":{}}}");
}

TEST(HistoryRecord, AFullRecordRoundTripsAndIdsReadInEitherCase) {
  const HistoryRecord record = fullRecord();
  const Json json = encoded(record);
  // The seven keys of a minimal record plus appBundleID, language, fixedText, method and device.
  EXPECT_EQ(json.size(), 12u);
  EXPECT_EQ(json.at("created"), 760000000.5);
  EXPECT_EQ(json.at("language"), "bangla");
  EXPECT_EQ(json.at("method"), "paste");
  EXPECT_EQ(json.at("status"), "copied");
  EXPECT_EQ(json.at("timings").at("steps").at("merge"), 0.3);
  // Goes through text and not just through the JSON value, so numbers such as 0.05 must be printed
  // with enough digits to give the same double again.
  EXPECT_EQ(JsonFields::parse(JsonFields::compact(json)).get<HistoryRecord>(), record);

  Json lower = json;
  // Reading accepts small letters but stores the capital form, so identifiers can afterwards be
  // compared as plain strings.
  lower["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  lower["created"] = 760000000;  // an integer is a number too
  const HistoryRecord read = lower.get<HistoryRecord>();
  EXPECT_EQ(read.id, someID);
  EXPECT_EQ(read.created, Date{760000000.0});
}

TEST(HistoryRecord, NullMeansAbsent) {
  Json json = encoded(minimalRecord());
  // These are the optional keys at the top level. Null is accepted for them, while a null in a
  // required key such as id is a decoding error.
  for (const char* key : {"appBundleID", "language", "fixedText", "method", "device"}) {
    json[key] = nullptr;
  }
  // The same rule one level down: a null duration reads as not measured.
  json["timings"]["keyUpToInserted"] = nullptr;
  const HistoryRecord read = json.get<HistoryRecord>();
  EXPECT_EQ(read, minimalRecord());
  EXPECT_EQ(read.displayText(), read.cleanText);
}

TEST(HistoryRecord, DisplayTextPrefersAnyCorrection) {
  HistoryRecord record = minimalRecord();
  EXPECT_EQ(record.displayText(), "আমি ভাত খাই");
  // An empty correction still replaces the clean text. Its presence decides, not its length.
  record.fixedText = "";
  EXPECT_EQ(record.displayText(), "");
  record.fixedText = "ঠিক";
  EXPECT_EQ(record.displayText(), "ঠিক");
}

TEST(HistoryRecord, ReadingIsStrict) {
  struct Case {
    const char* name;
    // Changes the encoded record in place. std::function lets lambdas of different types share one
    // column.
    std::function<void(Json&)> spoil;
    // The place where reading must report the error: keys from the root joined with dots, down to
    // the name of a single step as in "timings.steps.merge".
    const char* path;
  };
  // Nothing is converted on the way in: "760000000" is no number, "true" is no boolean, and true
  // is no duration. A missing key and a key of the wrong type are reported under the same path.
  const Case cases[] = {
      {"status with a capital", [](Json& j) { j["status"] = "Inserted"; }, "status"},
      {"unknown status", [](Json& j) { j["status"] = "typed"; }, "status"},
      {"created as a string", [](Json& j) { j["created"] = "760000000"; }, "created"},
      {"created missing", [](Json& j) { j.erase("created"); }, "created"},
      {"id not a UUID", [](Json& j) { j["id"] = "E621E1F8"; }, "id"},
      {"id null", [](Json& j) { j["id"] = nullptr; }, "id"},
      {"raw text missing", [](Json& j) { j.erase("rawText"); }, "rawText"},
      {"clean text a number", [](Json& j) { j["cleanText"] = 1; }, "cleanText"},
      {"timings missing", [](Json& j) { j.erase("timings"); }, "timings"},
      {"steps missing", [](Json& j) { j["timings"].erase("steps"); }, "timings.steps"},
      {"step not a number", [](Json& j) { j["timings"]["steps"]["merge"] = "0.3"; },
       "timings.steps.merge"},
      {"duration not a number", [](Json& j) { j["timings"]["keyUpToFinalText"] = true; },
       "timings.keyUpToFinalText"},
      {"language with a capital", [](Json& j) { j["language"] = "Bangla"; }, "language"},
      {"unknown method", [](Json& j) { j["method"] = "typing"; }, "method"},
      {"cleaned as text", [](Json& j) { j["cleaned"] = "true"; }, "cleaned"},
      {"device a number", [](Json& j) { j["device"] = 7; }, "device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own fresh encoding with all optional keys present, so the spoiled value is
    // the one fault in it and the reported path is unambiguous.
    Json json = encoded(fullRecord());
    c.spoil(json);
    try {
      (void)json.get<HistoryRecord>();
      // Records the failure and carries on, whereas FAIL() would leave the test and skip the
      // remaining rows.
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

TEST(HistoryRecord, UnknownKeysAreDroppedWhenWrittenAgain) {
  Json json = encoded(fullRecord());
  // Unknown keys are tolerated when reading, at the top level and inside timings, but the record
  // has no place for them. Reading a file and writing it again therefore loses them.
  json["mood"] = "happy";
  json["timings"]["gpu"] = 1.5;
  const Json again = encoded(json.get<HistoryRecord>());
  EXPECT_FALSE(again.contains("mood"));
  EXPECT_FALSE(again.at("timings").contains("gpu"));
  EXPECT_EQ(again, encoded(fullRecord()));
}

TEST(HistoryRecord, NumbersThatAreNotFiniteCannotBeWritten) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  HistoryRecord record = fullRecord();
  // JSON has no form for NaN or infinity, so encoding has to refuse them. Each step below begins
  // with a fresh full record, which leaves one bad field to cause the exception.
  record.timings.keyUpToInserted = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(encoded(record), JsonEncodingError);
  record = fullRecord();
  record.timings.steps["merge"] = inf;
  EXPECT_THROW(encoded(record), JsonEncodingError);
  record = fullRecord();
  record.created = Date{inf};
  EXPECT_THROW(encoded(record), JsonEncodingError);
  record = fullRecord();
  // The identifier is checked on writing too, since a record with this one could not be read back.
  record.id = "not an id";
  EXPECT_THROW(encoded(record), JsonEncodingError);
}

TEST(HistoryRecord, StatusTextsAreTheCaseNames) {
  // Walks allValues, so a status added there is covered without touching this test.
  for (HistoryRecord::Status status : allValues<HistoryRecord::Status>()) {
    const std::string text(toString(status));
    SCOPED_TRACE(text);
    EXPECT_EQ(Json(status), Json(text));
    EXPECT_EQ(Json(text).get<HistoryRecord::Status>(), status);
  }
  // The loop shows only that the functions agree with one another. These literals pin the actual
  // texts, which a renamed status would change in stored files.
  EXPECT_EQ(toString(HistoryRecord::Status::cancelled), "cancelled");
  EXPECT_EQ(parseEnum<HistoryRecord::Status>("failed"), HistoryRecord::Status::failed);
}

TEST(HistoryRecord, EqualityLooksAtEveryTimingAndStep) {
  HistoryRecord a = fullRecord();
  HistoryRecord b = fullRecord();
  EXPECT_EQ(a, b);
  b.timings.steps["merge"] = 0.31;
  EXPECT_NE(a, b);
  b = fullRecord();
  // Clears a duration that was set, so a comparison that skipped absent values would call the two
  // records equal.
  b.timings.keyDownToFirstBuffer.reset();
  EXPECT_NE(a, b);
  b = fullRecord();
  b.timings.keyDownToFirstBuffer = 0.0;
  EXPECT_NE(a, b);  // measured as zero is not unmeasured

  HistoryRecord c = minimalRecord();
  HistoryRecord d = minimalRecord();
  EXPECT_EQ(c, d);
}

TEST(HistoryFilter, SelectsByLanguageCorrectionAndStatus) {
  HistoryRecord none = minimalRecord();
  HistoryRecord bangla = minimalRecord();
  bangla.language = SpokenLanguage::bangla;
  HistoryRecord fixedEmpty = minimalRecord();
  fixedEmpty.fixedText = "";
  HistoryRecord cancelled = minimalRecord();
  cancelled.status = HistoryRecord::Status::cancelled;
  cancelled.language = SpokenLanguage::english;

  struct Case {
    const char* name;
    HistoryFilter filter;
    // Points at the records declared above, which must outlive the table.
    const HistoryRecord* record;
    bool selected;
  };
  // A record without a language matches neither language filter but does match all(). For fixed()
  // an empty correction counts, just as it does for the display text. The cancelled record passes
  // its filter by status.
  const Case cases[] = {
      {"bangla without a language", HistoryFilter::language(SpokenLanguage::bangla), &none, false},
      {"bangla with bangla", HistoryFilter::language(SpokenLanguage::bangla), &bangla, true},
      {"english with bangla", HistoryFilter::language(SpokenLanguage::english), &bangla, false},
      {"all without a language", HistoryFilter::all(), &none, true},
      {"fixed with an empty fix", HistoryFilter::fixed(), &fixedEmpty, true},
      {"fixed without a fix", HistoryFilter::fixed(), &bangla, false},
      {"cancelled", HistoryFilter::cancelled(), &cancelled, true},
      {"cancelled and inserted", HistoryFilter::cancelled(), &bangla, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter.selects(*c.record), c.selected);
  }
  // Filters of the same kind are equal only when the language agrees as well, so it has to be part
  // of the comparison.
  EXPECT_EQ(HistoryFilter::language(SpokenLanguage::bangla),
            HistoryFilter::language(SpokenLanguage::bangla));
  EXPECT_NE(HistoryFilter::language(SpokenLanguage::bangla),
            HistoryFilter::language(SpokenLanguage::english));
  EXPECT_NE(HistoryFilter::all(), HistoryFilter::fixed());
}

}  // namespace
}  // namespace nelva
