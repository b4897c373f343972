// Every enumeration of the library that has a text form, through its one text table: each value
// reads back from its text and from its JSON, the table covers every value once, and a text
// outside the table is refused with the one message.

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Calls/CalendarAccount.hpp"
#include "NelvaCore/Calls/CallEndDetector.hpp"
#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Foundation/AudioFailure.hpp"
#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingStats.hpp"
#include "NelvaCore/Meetings/Records/MeetingTemplate.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/SpeakerSuggestion.hpp"
#include "NelvaCore/Meetings/Records/UserNote.hpp"
#include "NelvaCore/Text/BanglishScript.hpp"
#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"
#include "NelvaCore/Text/UserProfile.hpp"

namespace nelva {
namespace {

template <class E>
class EnumTextTables : public ::testing::Test {};

using Enumerations =
    ::testing::Types<SpokenLanguage, TranscriptEvent::Kind, EntryLanguage, EntrySource,
                     NelvaError::Kind, AudioFailure, LanguageChoice, InsertionMethod,
                     CallEndDetector::Reason, BridgeMessage::Kind, MeetingPlatform,
                     CalendarAccountKind, ConnectorID, CleanupLevel, Digits::Style,
                     BanglishScript::Output, NelvaUse, ModelRole, SpeechModel, ModelTier,
                     NotesLanguage, SpeakerNameSource, MeetingStatus, MeetingSource, NoteKind,
                     MeetingTrack, MeetingTemplate, UserNote::Mark>;

// Names the enumeration in test output by its table's name ("meeting track").
struct TableName {
  template <class E>
  static std::string GetName(int) {
    std::string name(EnumTextTable<E>::name);
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

TYPED_TEST_SUITE(EnumTextTables, Enumerations, TableName);

template <class E>
bool inTable(const std::string& text) {
  for (const auto& entry : EnumTextTable<E>::entries) {
    if (entry.text == text) return true;
  }
  return false;
}

TYPED_TEST(EnumTextTables, CoverEveryValueOnceWithItsOwnText) {
  using E = TypeParam;
  constexpr auto values = allValues<E>();
  ASSERT_FALSE(values.empty());
  ASSERT_FALSE(EnumTextTable<E>::name.empty());
  // The enumerations count from zero without gaps, so the table must hold exactly 0 to N-1: a
  // value left out of the middle of the table, or listed twice, shows here.
  std::set<int> numbers;
  std::set<std::string> texts;
  for (E value : values) {
    numbers.insert(static_cast<int>(value));
    const std::string text(toString(value));
    EXPECT_FALSE(text.empty()) << static_cast<int>(value);
    EXPECT_TRUE(texts.insert(text).second) << "two values share \"" << text << "\"";
  }
  EXPECT_EQ(numbers.size(), values.size());
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), static_cast<int>(values.size()) - 1);
}

TYPED_TEST(EnumTextTables, EveryValueReadsBackFromItsTextAndItsJson) {
  using E = TypeParam;
  for (E value : allValues<E>()) {
    const std::string text(toString(value));
    SCOPED_TRACE(text);
    EXPECT_EQ(parseEnum<E>(text), value);
    const Json json = value;
    EXPECT_EQ(json, Json(text));
    EXPECT_EQ(json.get<E>(), value);
    const Json stored = JsonFields::parseObject(JsonFields::compact(Json{{"value", value}}));
    EXPECT_EQ(JsonFields::required<E>(stored, "value"), value);
  }
}

TYPED_TEST(EnumTextTables, RefuseOtherTextsWithTheOneMessage) {
  using E = TypeParam;
  const std::string name(EnumTextTable<E>::name);
  for (E value : allValues<E>()) {
    const std::string text(toString(value));
    // Another letter case, and the text with a blank in front, are other texts.
    std::string recased = text;
    for (char& c : recased) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                        : static_cast<char>(std::toupper(c));
        break;
      }
    }
    for (const std::string& other : {recased, " " + text}) {
      if (other == text || inTable<E>(other)) continue;
      SCOPED_TRACE(other);
      EXPECT_EQ(parseEnum<E>(other), std::nullopt);
      try {
        JsonFields::required<E>(Json{{"value", other}}, "value");
        ADD_FAILURE() << "decoded \"" << other << "\"";
      } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.path(), "value");
        EXPECT_EQ(error.problem(), "is not a known " + name + ": \"" + other + "\"");
      }
    }
  }
  EXPECT_EQ(parseEnum<E>(""), std::nullopt);
  for (const Json& notText : {Json(0), Json(nullptr), Json::array()}) {
    SCOPED_TRACE(notText.dump());
    EXPECT_THROW(JsonFields::decode<E>(notText), JsonDecodingError);
  }
}

}  // namespace
}  // namespace nelva
