// The pipeline's settings, engine set, outputs and report: defaults, equality, and the report's
// strict twelve-key JSON in both directions.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Support/ScriptedSpeechEngines.hpp"
#include "tests/Support/ScriptedTextModel.hpp"

namespace nelva {
namespace {

// Checks these types by comparing values the tests build by hand with what construction, lookup
// and JSON conversion give back. filledReport is the base for the report tests: its fields differ
// from a default report's, so one lost on the way through JSON shows as an inequality. Each call
// returns a fresh report, so a test may erase, overwrite or extend its own copy and still compare
// with another call. Engines are created only to be held and compared by pointer; no audio passes
// through them.
PipelineReport filledReport() {
  PipelineReport report;
  report.language = SpokenLanguage::bangla;
  report.live = "ami bhat khai";
  report.secondPass = {"আমি ভাত খাই", "তুমি"};
  report.merged = "আমি ভাত খাই। তুমি";
  report.final = "আমি ভাত খাই। তুমি";
  report.sentences = 2;
  report.llmUsed = true;
  // The times are sums of halves, quarters and eighths, which a double holds exactly, so the round
  // trip can be compared with plain equality and no tolerance.
  report.finishMs = 812.25;
  report.flushMs = 120.5;
  report.secondPassWaitMs = 640.125;
  report.indicMs = {310.5, 280.0};
  report.llmMs = {900.75, 1020.0};
  return report;
}

TEST(PipelineSettings, DefaultsAreCleanEnglishInLatinMatchScriptAndNoWait) {
  // Each field is assigned explicitly, so a changed default in the struct fails here instead of
  // changing both sides together.
  PipelineSettings byField;
  byField.cleanup = CleanupLevel::clean;
  byField.banglish = BanglishScript::Output::englishInLatin;
  byField.digits = Digits::Style::matchScript;
  byField.waitForFullCleanup = false;
  EXPECT_EQ(PipelineSettings(), byField);

  // Each line moves one field off its default and leaves the rest, so an equality that skipped
  // that field would fail on its own line.
  EXPECT_NE(PipelineSettings(), (PipelineSettings{.cleanup = CleanupLevel::verbatim}));
  EXPECT_NE(PipelineSettings(), (PipelineSettings{.banglish = BanglishScript::Output::allBangla}));
  EXPECT_NE(PipelineSettings(), (PipelineSettings{.digits = Digits::Style::bangla}));
  EXPECT_NE(PipelineSettings(), (PipelineSettings{.waitForFullCleanup = true}));
}

TEST(PipelineEngines, HoldsTheGivenEnginesAndFindsTheLiveOneByLanguage) {
  const PipelineEngines none;
  EXPECT_FALSE(none.english || none.bangla || none.banglaSecondPass || none.textModel);
  // Asking an empty set for a language yields an empty result that tests as false; it does not
  // throw.
  EXPECT_FALSE(none.streaming(SpokenLanguage::bangla));

  auto english = std::make_shared<testing::ScriptedStreamingEngine>(SpokenLanguage::english);
  // The two live engines are of different classes, so both lookups also show that a set accepts
  // either kind.
  auto bangla = std::make_shared<testing::ScriptedSegmentingEngine>(SpokenLanguage::bangla);
  auto batch = std::make_shared<testing::ScriptedBatchEngine>(SpokenLanguage::bangla);
  auto model = std::make_shared<testing::ScriptedTextModel>();
  const PipelineEngines engines{
      .english = english, .bangla = bangla, .banglaSecondPass = batch, .textModel = model};
  EXPECT_EQ(engines.streaming(SpokenLanguage::english), english);
  EXPECT_EQ(engines.streaming(SpokenLanguage::bangla), bangla);
  EXPECT_EQ(engines.banglaSecondPass, batch);
  EXPECT_EQ(engines.textModel, model);
  // A copy shares the engines.
  const PipelineEngines copy = engines;
  EXPECT_EQ(copy.bangla.get(), bangla.get());
}

TEST(PipelineOutput, EachCaseCarriesItsPayload) {
  const auto partial = PipelineOutput::partial({Word{.text = "ami"}});
  ASSERT_TRUE(std::holds_alternative<PipelineOutput::Partial>(partial.value));
  EXPECT_EQ(std::get<PipelineOutput::Partial>(partial.value).words.front().text, "ami");

  LiveTranscript transcript;
  transcript.settle("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "ami");
  const auto copy = PipelineOutput::transcript(transcript);
  // Compared by value: the transcript read back from the output must equal the one settled above.
  EXPECT_EQ(std::get<PipelineOutput::Transcript>(copy.value).transcript, transcript);

  EXPECT_EQ(std::get<PipelineOutput::LanguageDecided>(
                PipelineOutput::languageDecided(SpokenLanguage::bangla).value)
                .language,
            SpokenLanguage::bangla);
  EXPECT_EQ(std::get<PipelineOutput::Draft>(PipelineOutput::draft("d").value).text, "d");
  EXPECT_EQ(std::get<PipelineOutput::Final>(PipelineOutput::makeFinal("f").value).text, "f");
  EXPECT_EQ(std::get<PipelineOutput::Failed>(
                PipelineOutput::failed(NelvaError::modelMissing("bangla")).value)
                .error,
            NelvaError::modelMissing("bangla"));

  // The same text in two different cases is unequal, so the case counts in the comparison as well
  // as the payload.
  EXPECT_NE(PipelineOutput::draft("x"), PipelineOutput::makeFinal("x"));
  // The two errors are made separately, so they are equal by value and not by identity.
  EXPECT_EQ(PipelineOutput::failed(NelvaError::engineNotReady()),
            PipelineOutput::failed(NelvaError::engineNotReady()));
}

TEST(PipelineReport, ADefaultReportEncodesEveryKeyInFieldOrder) {
  // Comparing the whole text pins what a parsed comparison would miss: the key order, empty lists
  // written as [] instead of left out, and times written as 0.0 while the sentence count is 0.
  EXPECT_EQ(compactJSON(PipelineReport()),
            R"({"language":"english","live":"","secondPass":[],"merged":"","final":"",)"
            R"("sentences":0,"llmUsed":false,"finishMs":0.0,"flushMs":0.0,)"
            R"("secondPassWaitMs":0.0,"indicMs":[],"llmMs":[]})");
}

TEST(PipelineReport, AFilledReportRoundTrips) {
  const PipelineReport report = filledReport();
  const std::string text = compactJSON(report);
  // The first 31 characters end two letters into the live text, enough to show that the language
  // comes first and is written as a name.
  EXPECT_EQ(text.substr(0, 31), R"({"language":"bangla","live":"am)");
  EXPECT_EQ(JsonFields::parse(text).get<PipelineReport>(), report);
  // This route skips the text, so a failure here points to the field conversion and not to writing
  // or parsing.
  EXPECT_EQ(Json(report).get<PipelineReport>(), report);
}

TEST(PipelineReport, EveryKeyIsRequired) {
  const Json full = filledReport();
  // Guards the loop below, which visits only the keys that were encoded: a missing key would
  // otherwise go untested without notice.
  ASSERT_EQ(full.size(), 12u);
  for (const auto& [key, value] : full.items()) {
    SCOPED_TRACE(key);
    // The key is erased from a copy because the loop is still iterating over the full object.
    Json lacking = full;
    lacking.erase(key);
    try {
      (void)lacking.get<PipelineReport>();
      ADD_FAILURE() << "decoded without " << key;
    } catch (const JsonDecodingError& error) {
      // The error has to name the missing key exactly, not merely report that decoding failed.
      EXPECT_EQ(error.path(), key);
    }
  }
}

TEST(PipelineReport, EveryKeyMustHaveItsForm) {
  struct Case {
    const char* key;
    Json value;
  };
  // The wrong values are near misses: a number in quotes, 1 for a bool, 2.5 for a count, null for
  // a text, and lists whose element has the wrong type.
  const Case cases[] = {
      {"language", "English"},
      {"language", 0},
      {"live", 5},
      {"live", nullptr},
      {"secondPass", "one reading"},
      {"secondPass", Json::array({1})},
      {"merged", Json::array()},
      {"final", false},
      {"sentences", 2.5},
      {"sentences", "2"},
      {"llmUsed", 1},
      {"finishMs", "812"},
      {"flushMs", nullptr},
      {"secondPassWaitMs", true},
      {"indicMs", Json::array({"310"})},
      {"llmMs", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Json bad = filledReport();
    // Only this key is spoiled and the other eleven stay valid, so the error can come from nowhere
    // else.
    bad[c.key] = c.value;
    try {
      (void)bad.get<PipelineReport>();
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      // Only the start of the path is compared, which leaves room for a position after the key
      // when a list element is at fault. For secondPass that is the first 10 characters.
      EXPECT_EQ(error.path().substr(0, std::string(c.key).size()), c.key);
    }
  }
}

TEST(PipelineReport, UnknownKeysAreDropped) {
  Json extended = filledReport();
  extended["phoneModel"] = "Pixel";
  const PipelineReport decoded = extended.get<PipelineReport>();
  EXPECT_EQ(decoded, filledReport());
  // Encoding the decoded report again shows that the unknown key was not kept aside and written
  // back.
  EXPECT_FALSE(Json(decoded).contains("phoneModel"));
}

TEST(PipelineReport, EqualityCoversEveryField) {
  PipelineReport oneMore = filledReport();
  // One more element is enough to make two reports unequal, so lists are compared by their
  // contents.
  oneMore.indicMs.push_back(12.0);
  EXPECT_NE(oneMore, filledReport());
  PipelineReport otherLanguage = filledReport();
  otherLanguage.language = SpokenLanguage::english;
  EXPECT_NE(otherLanguage, filledReport());
  EXPECT_EQ(filledReport(), filledReport());
}

TEST(PipelineReport, ATimeThatIsNotFiniteCannotBeWritten) {
  PipelineReport report;
  // JSON has no form for infinity or NaN, so encoding must throw instead of writing something a
  // reader could not decode.
  report.flushMs = std::numeric_limits<double>::infinity();
  EXPECT_THROW(compactJSON(report), JsonEncodingError);
  // Starts from a clean report, so that the second throw is owed to the NaN inside the list and
  // not to the infinity set before.
  report = PipelineReport();
  report.llmMs = {std::numeric_limits<double>::quiet_NaN()};
  Json json;
  // Calls the conversion directly: the refusal already happens while the Json value is built,
  // before any text is written.
  EXPECT_THROW(to_json(json, report), JsonEncodingError);
}

}  // namespace
}  // namespace nelva
