#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Text/BanglishScript.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using Output = BanglishScript::Output;
using testing::bothSpellings;

struct Case {
  const char* text;
  const char* converted;
  // Whether the converted text comes from the tables alone, in their own spelling, whichever
  // spelling the text had.
  bool fromTables = false;
};

// Every row runs in both spellings of its text; words that are not converted keep the caller's
// spelling, so the answer is spelled the same way.
void expectConverted(const BanglishScript& script, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const auto& spelling : bothSpellings) {
      SCOPED_TRACE(std::string(c.text) + ", " + spelling.name);
      EXPECT_EQ(script.apply(spelling.spell(c.text)),
                c.fromTables ? std::string(c.converted) : spelling.spell(c.converted));
    }
  }
}

TEST(BanglishScriptEnglishInLatin, TurnsKnownSpellingsBackWithTheirEndings) {
  const BanglishScript script(Output::englishInLatin);
  expectConverted(script, {
                              {"মিটিং", "meeting"},
                              {"মিটিংয়ে", "meeting-এ"},
                              {"অফিসে", "office-এ"},
                              {"ফাইলগুলো", "file-\u0997\u09C1\u09B2\u09CB", true},
                              {"ফাইলগুলোতে", "file-\u0997\u09C1\u09B2\u09CB\u09A4\u09C7", true},
                              {"প্রজেক্টের", "project-এর"},
                              {"প্রজেক্টেরও", "project-এরও"},
                              {"টিমকে", "team-কে"},
                              {"ডেডলাইনটা", "deadline-টা"},
                              {"ক্লায়েন্টটির", "client-টির"},
                              {"আপডেটও", "update-ও"},
                              {"ইমেইলয়ের", "email-এর"},
                              {"আমি মিটিংয়ে যাব", "আমি meeting-এ যাব"},
                              {"আমার", "আমার"},
                          });
}

TEST(BanglishScriptEnglishInLatin, KeepsTheRulesOfKorBareAndWholeWords) {
  const BanglishScript script(Output::englishInLatin);
  expectConverted(script, {
                              {"কল করে", "call করে"},
                              {"কল", "কল"},
                              {"কল দাও", "কল দাও"},
                              {"চেক হয়েছে", "check হয়েছে"},
                              {"রান করলাম", "run করলাম"},
                              {"কলে করে", "কলে করে"},    // a kor word takes no ending
                              {"কল, করে", "call, করে"},  // the next word counts across a comma
                              {"বাগ", "bug"},
                              {"বাগ আছে", "bug আছে"},
                              {"বাগে", "বাগে"},
                              {"ওকে", "okay"},
                              {"ওকে।", "okay।"},
                              {"ওকে আমি", "ওকে আমি"},
                              {"আমি ওকে", "আমি ওকে"},
                          });
}

TEST(BanglishScriptEnglishInLatin, LooksUpThreeTwoAndOneWordPhrases) {
  const BanglishScript script(Output::englishInLatin, {{"ডেটা সায়েন্স টিম", "data science team"}});
  expectConverted(script, {
                              {"থ্যাংক ইউ।", "thank you।"},
                              {"পুল রিকোয়েস্ট", "pull request"},
                              {"ফলো আপ করব", "follow up করব"},
                              {"লগ ইন", "login"},
                              {"থ্যাংক, ইউ", "থ্যাংক, ইউ"},  // a phrase is never joined over a comma
                              {"ফলো আপে", "follow up-এ"},  // phrases take endings too
                              {"ডেটা সায়েন্স টিম, ভাই", "data science team, ভাই"},
                              {"ডেটা, সায়েন্স টিম", "data, সায়েন্স team"},
                              {"ডেটা সায়েন্স, টিম", "data সায়েন্স, team"},
                          });
}

TEST(BanglishScriptEnglishInLatin, KeepsPunctuationAndCollapsesBlanks) {
  const BanglishScript script(Output::englishInLatin);
  expectConverted(script, {
                              {"", ""},
                              {"   \n\t ", ""},
                              {"মিটিংয়ে,  অফিসে!", "meeting-এ, office-এ!"},
                              {"  মিটিং\nকল করে  ", "meeting call করে"},
                              {"(মিটিং)", "(মিটিং)"},  // leading punctuation stays in the core
                              {"মিটিং?!", "meeting?!"},
                              {", ।", ", ।"},
                          });
}

TEST(BanglishScriptEnglishInLatin, NeverSplitsAWordOfTwoScalarsOrFewer) {
  const BanglishScript script(Output::englishInLatin, {{"ক", "K"}, {"কক", "KK"}});
  expectConverted(script, {
                              {"কে", "কে"},     // two scalars: ক and the ending ে
                              {"কর", "কর"},     // ক with the ending র
                              {"ককে", "KK-এ"},  // three scalars may split
                              {"ক", "K"},
                          });
}

TEST(BanglishScriptEnglishInLatin, ExtraSpellingsTakeEndingsAndOverrideTheLexicon) {
  const BanglishScript script(Output::englishInLatin,
                              {{"কুবারনেটিস", "Kubernetes"}, {"মিটিং", "Meetup"}, {"কল", "Call"}});
  expectConverted(script, {
                              {"কুবারনেটিস", "Kubernetes"},
                              {"কুবারনেটিসের", "Kubernetes-এর"},
                              {"মিটিংয়ে", "Meetup-এ"},
                              {"কল", "Call"},  // now `always`, not `kor`
                              {"কলে", "Call-এ"},
                          });
}

TEST(BanglishScriptEnglishInLatin, ExtraSpellingsMatchInEitherComposition) {
  for (const auto& extraSpelling : bothSpellings) {
    const BanglishScript script(Output::englishInLatin, {{extraSpelling.spell("জায়গা"), "Jayga"}});
    SCOPED_TRACE(extraSpelling.name);
    expectConverted(script, {{"জায়গাটা", "Jayga-টা"}, {"জায়গা", "Jayga"}});
  }
}

TEST(BanglishScriptEnglishInLatin, ExtraPairsThatCannotMeanAnythingAreIgnored) {
  const BanglishScript script(Output::englishInLatin, {{"", "Empty"}, {"টাকা", "  "}});
  expectConverted(script, {{"আমি , যাব", "আমি , যাব"}, {"টাকা", "টাকা"}, {"টাকাটা", "টাকাটা"}});
  const BanglishScript bangla(Output::allBangla, {{"", "Empty"}, {"টাকা", "  "}});
  EXPECT_EQ(bangla.apply("Empty ,"), "Empty ,");
}

TEST(BanglishScriptAllBangla, WritesKnownEnglishWordsInBanglaScript) {
  const BanglishScript script(Output::allBangla);
  expectConverted(
      script, {
                  {"Meeting,", "মিটিং,"},
                  {"API", "এপিআই"},
                  {"api!", "এপিআই!"},
                  {"follow up", "follow up"},
                  {"call check okay", "কল চেক ওকে"},
                  {"client", "\u0995\u09CD\u09B2\u09BE\u09AF\u09BC\u09C7\u09A8\u09CD\u099F", true},
                  {"login", "লগইন"},
                  {"আমি meeting-এ যাব", "আমি meeting-এ যাব"},
                  {"Kubernetes", "Kubernetes"},
                  {"  office   team ", "অফিস টিম"},
                  {"", ""},
              });
}

TEST(BanglishScriptAllBangla, ExtraSpellingsReplaceTheLexiconAndTheFirstPairOfATermWins) {
  // Map order is byte order of the Bangla spelling: "কুবারনেটিস" comes before "কুবেরনেটিস".
  const BanglishScript script(
      Output::allBangla,
      {{"কুবেরনেটিস", "kubernetes"}, {"কুবারনেটিস", "Kubernetes"}, {"মিটাপ", "Meeting"}});
  expectConverted(script, {{"Kubernetes.", "কুবারনেটিস."}, {"meeting", "মিটাপ"}});
  EXPECT_EQ(script.toBangla().at("kubernetes"), "কুবারনেটিস");
  const BanglishLexicon::Entry* both = nullptr;
  if (auto it = script.toLatin().find("কুবেরনেটিস"); it != script.toLatin().end()) {
    both = &it->second;
  }
  ASSERT_NE(both, nullptr);  // every spelling still reads back
  EXPECT_EQ(both->english, "kubernetes");
}

TEST(BanglishScriptAllBangla, OutputIsSettableOnOneValue) {
  BanglishScript script(Output::englishInLatin);
  EXPECT_EQ(script.apply("মিটিং meeting"), "meeting meeting");
  script.output = Output::allBangla;
  EXPECT_EQ(script.apply("মিটিং meeting"), "মিটিং মিটিং");
}

TEST(BanglishScriptOutput, CodesAsItsCaseName) {
  for (Output output : allValues<Output>()) {
    Json json = output;
    EXPECT_EQ(json, Json(std::string(toString(output))));
    EXPECT_EQ(json.get<Output>(), output);
  }
  EXPECT_EQ(parseEnum<BanglishScript::Output>("englishInLatin"), Output::englishInLatin);
  EXPECT_EQ(parseEnum<BanglishScript::Output>("allBangla"), Output::allBangla);
  for (const char* bad : {"AllBangla", "english", "", "allbangla"}) {
    EXPECT_FALSE(parseEnum<BanglishScript::Output>(bad).has_value()) << bad;
    EXPECT_THROW(Json(bad).get<Output>(), JsonDecodingError) << bad;
  }
  EXPECT_THROW(Json(1).get<Output>(), JsonDecodingError);
}

// CTest runs each test in its own process, so these threads are the lexicon's first callers.
TEST(BanglishScriptConcurrency, FirstCallersAtOnceSeeOneLexicon) {
  constexpr int threads = 8;
  std::latch start(threads);
  std::vector<std::string> results(threads);
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        start.arrive_and_wait();
        BanglishScript script(Output::englishInLatin, {{"কুবারনেটিস", "Kubernetes"}});
        results[i] = script.apply("মিটিংয়ে কুবারনেটিসের কথা কল করে বলব, ওকে?") + "|" +
                     std::to_string(BanglishLexicon::entries().size());
      });
    }
  }
  for (const std::string& result : results) {
    EXPECT_EQ(result, "meeting-এ Kubernetes-এর কথা call করে বলব, ওকে?|174");
  }
}

}  // namespace
}  // namespace nelva
