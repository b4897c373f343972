#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"

namespace nelva {
namespace {

const char* const entryID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

DictionaryEntry sampleEntry() {
  return DictionaryEntry{.id = entryID,
                         .written = "Quennavale",
                         .soundsLike = {"kwen navel", "কোয়েননাভেল"},
                         .language = EntryLanguage::both,
                         .source = EntrySource::fix,
                         .enabled = false};
}

Json sampleJson() {
  return Json{
      {"id", entryID},      {"written", "Quennavale"}, {"soundsLike", {"kwen navel", "কোয়েননাভেল"}},
      {"language", "both"}, {"source", "fix"},         {"enabled", false}};
}

TEST(EntryLanguage, IncludesTheSpokenLanguagesItAppliesTo) {
  struct Case {
    EntryLanguage entry;
    SpokenLanguage spoken;
    bool included;
  };
  const Case cases[] = {
      {EntryLanguage::both, SpokenLanguage::english, true},
      {EntryLanguage::both, SpokenLanguage::bangla, true},
      {EntryLanguage::english, SpokenLanguage::english, true},
      {EntryLanguage::english, SpokenLanguage::bangla, false},
      {EntryLanguage::bangla, SpokenLanguage::english, false},
      {EntryLanguage::bangla, SpokenLanguage::bangla, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toString(c.entry)) + " / " + std::string(toString(c.spoken)));
    EXPECT_EQ(includes(c.entry, c.spoken), c.included);
  }
}

TEST(EntryEnumerations, ParseOnlyTheirExactRawValues) {
  EXPECT_EQ(parseEnum<EntryLanguage>("both"), EntryLanguage::both);
  EXPECT_EQ(parseEnum<EntryLanguage>("english"), EntryLanguage::english);
  EXPECT_EQ(parseEnum<EntryLanguage>("bangla"), EntryLanguage::bangla);
  EXPECT_EQ(parseEnum<EntrySource>("user"), EntrySource::user);
  EXPECT_EQ(parseEnum<EntrySource>("fix"), EntrySource::fix);
  EXPECT_EQ(parseEnum<EntrySource>("shipped"), EntrySource::shipped);
  for (const char* bad : {"Bangla", "Both", "", " both", "en"}) {
    EXPECT_FALSE(parseEnum<EntryLanguage>(bad).has_value()) << bad;
  }
  for (const char* bad : {"User", "fixed", "", "shipped "}) {
    EXPECT_FALSE(parseEnum<EntrySource>(bad).has_value()) << bad;
  }
}

TEST(DictionaryEntryJson, WritesExactlyTheSixKeys) {
  const Json json = sampleEntry();
  EXPECT_EQ(json, sampleJson());
  EXPECT_EQ(json.size(), 6u);
}

TEST(DictionaryEntryJson, WritesTheIdInUpperCaseAndRefusesAnIdThatIsNoUUID) {
  DictionaryEntry entry = sampleEntry();
  entry.id = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  EXPECT_EQ(Json(entry).at("id"), entryID);
  // Such an entry could be written but never read back, and with it the file that holds it.
  entry.id = "entry-1";
  EXPECT_THROW(
      {
        const Json json = entry;
        (void)json;
      },
      JsonEncodingError);
}

TEST(DictionaryEntryJson, RoundTripsEveryLanguageAndSource) {
  for (EntryLanguage language : allValues<EntryLanguage>()) {
    for (EntrySource source : allValues<EntrySource>()) {
      for (bool enabled : {true, false}) {
        DictionaryEntry entry = sampleEntry();
        entry.language = language;
        entry.source = source;
        entry.enabled = enabled;
        const Json json = entry;
        EXPECT_EQ(json.at("language"), std::string(toString(language)));
        EXPECT_EQ(json.at("source"), std::string(toString(source)));
        EXPECT_EQ(json.get<DictionaryEntry>(), entry);
        // Through the text form too, as the dictionary file stores it.
        EXPECT_EQ(JsonFields::parse(JsonFields::pretty(json)).get<DictionaryEntry>(), entry);
      }
    }
  }
}

TEST(DictionaryEntryJson, AcceptsAnEmptySoundsLikeListAndIgnoresUnknownKeys) {
  Json json = sampleJson();
  json["soundsLike"] = Json::array();
  json["addedBy"] = "a later version";
  const auto entry = json.get<DictionaryEntry>();
  EXPECT_TRUE(entry.soundsLike.empty());
  EXPECT_EQ(entry.written, "Quennavale");
}

TEST(DictionaryEntryJson, ReadsALowerCaseIdAsItsCanonicalUpperCaseForm) {
  Json json = sampleJson();
  json["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  EXPECT_EQ(json.get<DictionaryEntry>().id, entryID);
}

TEST(DictionaryEntryJson, RefusesEntriesThatLackAKeyOrHaveAWrongValue) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* path;  // the key the error names
  };
  const Case cases[] = {
      {"no id", [](Json& j) { j.erase("id"); }, "id"},
      {"no written", [](Json& j) { j.erase("written"); }, "written"},
      {"no soundsLike", [](Json& j) { j.erase("soundsLike"); }, "soundsLike"},
      {"no language", [](Json& j) { j.erase("language"); }, "language"},
      {"no source", [](Json& j) { j.erase("source"); }, "source"},
      {"no enabled", [](Json& j) { j.erase("enabled"); }, "enabled"},
      {"null enabled", [](Json& j) { j["enabled"] = nullptr; }, "enabled"},
      {"capitalised language", [](Json& j) { j["language"] = "Bangla"; }, "language"},
      {"unknown source", [](Json& j) { j["source"] = "imported"; }, "source"},
      {"id not a UUID", [](Json& j) { j["id"] = "entry-1"; }, "id"},
      {"id a number", [](Json& j) { j["id"] = 7; }, "id"},
      {"written a number", [](Json& j) { j["written"] = 3; }, "written"},
      {"soundsLike a string", [](Json& j) { j["soundsLike"] = "kwen"; }, "soundsLike"},
      {"soundsLike with a number",
       [](Json& j) {
         j["soundsLike"] = {"a", 2};
       },
       "soundsLike[1]"},
      {"enabled a string", [](Json& j) { j["enabled"] = "true"; }, "enabled"},
      {"enabled a number", [](Json& j) { j["enabled"] = 1; }, "enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = sampleJson();
    c.spoil(json);
    try {
      JsonFields::decode<DictionaryEntry>(json);
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
  EXPECT_THROW(JsonFields::decode<DictionaryEntry>(Json::array()), JsonDecodingError);
}

TEST(DictionaryEntryJson, ADecodingFailureInsideAListNamesTheEntry) {
  Json file = {{"entries", {sampleJson(), sampleJson()}}};
  file["entries"][1].erase("soundsLike");
  try {
    JsonFields::required<std::vector<DictionaryEntry>>(file, "entries");
    ADD_FAILURE() << "decoded";
  } catch (const JsonDecodingError& error) {
    EXPECT_EQ(error.path(), "entries[1].soundsLike");
  }
}

TEST(DictionaryEntry, EqualityAndHashCoverAllSixFields) {
  const DictionaryEntry base = sampleEntry();
  std::vector<DictionaryEntry> variants(6, base);
  variants[0].id = "0A1B2C3D-0000-4000-8000-000000000000";
  variants[1].written = "Quenavale";
  variants[2].soundsLike.pop_back();
  variants[3].language = EntryLanguage::bangla;
  variants[4].source = EntrySource::user;
  variants[5].enabled = true;
  std::unordered_set<DictionaryEntry> set{base};
  for (const auto& other : variants) {
    EXPECT_NE(base, other);
    set.insert(other);
  }
  EXPECT_EQ(set.size(), 7u);
  EXPECT_EQ(std::hash<DictionaryEntry>{}(base), std::hash<DictionaryEntry>{}(sampleEntry()));
}

TEST(RecognitionContext, StartsEmpty) {
  const RecognitionContext empty;
  EXPECT_TRUE(empty.dictionary.empty());
  EXPECT_FALSE(empty.appBundleID.has_value());
  EXPECT_TRUE(empty.hints.empty());
  EXPECT_TRUE(empty.hotwords.empty());
}

TEST(RecognitionContext, WithoutAVocabularyKeepsEntriesAndAppButHasNoHintsOrHotwords) {
  DictionaryEntry disabled = sampleEntry();
  disabled.id = "0A1B2C3D-0000-4000-8000-000000000000";
  disabled.enabled = false;
  const std::vector<DictionaryEntry> entries = {sampleEntry(), disabled};
  const auto context = RecognitionContext::make(entries, "com.apple.mail");
  EXPECT_EQ(context.dictionary, entries) << "stored unchanged, disabled entries included";
  EXPECT_EQ(context.appBundleID, "com.apple.mail");
  EXPECT_TRUE(context.hints.empty());
  EXPECT_TRUE(context.hotwords.empty());
  EXPECT_FALSE(RecognitionContext::make({}, std::nullopt).appBundleID.has_value());
}

}  // namespace
}  // namespace nelva
