#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/ProfessionVocabulary.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Support/TestSupport.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;
using Term = ProfessionPack::Term;
using Texts = std::vector<std::string>;

UserProfile sectorProfile(Texts specialties = {"contracts"}, std::string stack = "") {
  return UserProfile{.uses = {NelvaUse::dictation},
                     .sector = "legal",
                     .specialties = std::move(specialties),
                     .otherProfession = "",
                     .stack = std::move(stack)};
}

UserProfile otherProfile(std::string profession, std::string stack = "") {
  return UserProfile{.uses = {NelvaUse::notes},
                     .sector = "other",
                     .specialties = {},
                     .otherProfession = std::move(profession),
                     .stack = std::move(stack)};
}

ProfessionPack pack(std::string id, std::vector<Term> terms, std::string title = "Legal") {
  return ProfessionPack{
      .id = std::move(id),
      .title = std::move(title),
      .titleBn = "আইন",
      .specialties = {{.id = "contracts", .title = "Contracts", .titleBn = "চুক্তি"},
                      {.id = "litigation", .title = "Litigation", .titleBn = "মামলা"},
                      {.id = "land", .title = "Land", .titleBn = "জমি"}},
      .terms = std::move(terms)};
}

Term bangla(std::string term, std::string bn) {
  return Term{.term = std::move(term), .bn = std::move(bn), .specialties = std::nullopt};
}

Term only(std::string term, Texts specialties) {
  return Term{.term = std::move(term), .bn = std::nullopt, .specialties = std::move(specialties)};
}

Texts texts(const std::vector<Term>& terms) {
  Texts result;
  for (const auto& term : terms) result.push_back(term.term);
  return result;
}

std::vector<Term> numbered(const std::string& prefix, int count) {
  std::vector<Term> terms;
  for (int i = 1; i <= count; ++i) terms.push_back(Term{.term = prefix + std::to_string(i)});
  return terms;
}

TEST(ProfessionVocabulary, ProfessionText) {
  struct Case {
    std::string name;
    UserProfile profile;
    std::optional<ProfessionPack> sector;
    std::string profession;
  };
  const Case cases[] = {
      {"other, trimmed of blanks and line breaks", otherProfile(" Chef \n"), pack("legal", {}),
       "Chef"},
      {"chosen specialties in the pack's order", sectorProfile({"litigation", "contracts"}),
       pack("legal", {}), "Legal (Contracts, Litigation)"},
      {"chosen ids that match no specialty", sectorProfile({"tax"}), pack("legal", {}), "Legal"},
      {"no sector pack falls back to the user's own words",
       [] {
         auto profile = sectorProfile();
         profile.otherProfession = "\tLawyer ";
         return profile;
       }(),
       std::nullopt, "Lawyer"},
      {"the pack's id is not compared with the sector", sectorProfile(),
       pack("marketing", {}, "Marketing"), "Marketing (Contracts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProfessionVocabulary(c.profile, c.sector, std::nullopt).profession(), c.profession);
  }
}

TEST(ProfessionVocabulary, OtherSectorUsesNoSectorTerms) {
  const ProfessionVocabulary vocabulary(otherProfile("Chef", "Notion"),
                                        pack("legal", numbered("S", 3)), pack("core", {{"C1"}}));
  EXPECT_EQ(texts(vocabulary.terms()), (Texts{"Notion", "C1"}));
}

TEST(ProfessionVocabulary, SectorTermsFitTheChosenSpecialties) {
  const std::vector<Term> terms = {only("clause", {"contracts"}), Term{.term = "affidavit"},
                                   only("hearing", {"litigation"}), only("never", {}),
                                   only("mutation", {"land", "contracts"})};
  EXPECT_EQ(
      texts(ProfessionVocabulary(sectorProfile(), pack("legal", terms), std::nullopt).terms()),
      (Texts{"clause", "affidavit", "mutation"}));
  EXPECT_EQ(
      texts(
          ProfessionVocabulary(sectorProfile({"tax"}), pack("legal", terms), std::nullopt).terms()),
      (Texts{"affidavit"}));
}

TEST(ProfessionVocabulary, StackFirstThenTwoSectorTermsToOneCoreTerm) {
  struct Case {
    std::string name;
    int sector;
    int core;
    Texts order;
  };
  const Case cases[] = {
      {"five and two", 5, 2, {"Jira", "Zoom", "S1", "S2", "C1", "S3", "S4", "C2", "S5"}},
      {"no sector terms", 0, 3, {"Jira", "Zoom", "C1", "C2", "C3"}},
      {"more core terms", 1, 4, {"Jira", "Zoom", "S1", "C1", "C2", "C3", "C4"}},
      {"no core terms", 3, 0, {"Jira", "Zoom", "S1", "S2", "S3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfessionVocabulary vocabulary(sectorProfile({"contracts"}, "Jira, Zoom"),
                                          pack("legal", numbered("S", c.sector)),
                                          pack("core", numbered("C", c.core)));
    EXPECT_EQ(texts(vocabulary.terms()), c.order);
  }
}

TEST(ProfessionVocabulary, TheFirstSpellingOfATermWins) {
  // A core term that repeats a sector term in other case stays out.
  const ProfessionVocabulary packs(sectorProfile(), pack("legal", {bangla("API", "এপিআই")}),
                                   pack("core", {bangla("api", "অ্যাপিআই"), Term{.term = "x"}}));
  EXPECT_EQ(packs.terms(), (std::vector<Term>{bangla("API", "এপিআই"), Term{.term = "x"}}));

  // A stack term takes the pack term's place, without its Bangla form.
  const ProfessionVocabulary stacked(sectorProfile({"contracts"}, "redis, Zoom"),
                                     pack("legal", {bangla("Redis", "রেডিস")}), std::nullopt);
  EXPECT_EQ(stacked.terms(), (std::vector<Term>{Term{.term = "redis"}, Term{.term = "Zoom"}}));

  // Keys compare canonically.
  const ProfessionVocabulary composed(
      sectorProfile(), pack("legal", {Term{.term = "Caf\u00E9"}, Term{.term = "cafe\u0301"}}),
      std::nullopt);
  EXPECT_EQ(texts(composed.terms()), (Texts{"Caf\u00E9"}));
}

TEST(ProfessionVocabulary, WithoutPacksOnlyTheStackRemains) {
  UserProfile profile = sectorProfile({"contracts"}, "Word; Zoom");
  profile.otherProfession = " Advocate\n";
  const ProfessionVocabulary vocabulary(profile, std::nullopt, std::nullopt);
  EXPECT_EQ(texts(vocabulary.terms()), (Texts{"Word", "Zoom"}));
  EXPECT_EQ(vocabulary.profession(), "Advocate");
}

TEST(ProfessionVocabulary, TopTakesTheFirstTermsInOrder) {
  const ProfessionVocabulary vocabulary(sectorProfile(), pack("legal", numbered("S", 150)),
                                        std::nullopt);
  EXPECT_TRUE(vocabulary.top(0).empty());
  EXPECT_EQ(vocabulary.top(3), (Texts{"S1", "S2", "S3"}));
  EXPECT_EQ(vocabulary.top(1000).size(), 150u);
  const Texts hints = vocabulary.speechHints();
  ASSERT_EQ(hints.size(), ProfessionVocabulary::speechHintLimit);
  EXPECT_EQ(hints.front(), "S1");
  EXPECT_EQ(hints.back(), "S100");
}

TEST(ProfessionVocabulary, RecognitionContextTakesHintsAndHotwords) {
  const ProfessionVocabulary vocabulary(
      sectorProfile({"contracts"}, "Word"),
      pack("legal", {bangla("affidavit", "অ্যাফিডেভিট"), Term{.term = "clause"}}), std::nullopt);
  const std::vector<DictionaryEntry> entries = {DictionaryEntry{.id = makeUUID(),
                                                                .written = "গুলশান",
                                                                .soundsLike = {"gulshan"},
                                                                .language = EntryLanguage::both,
                                                                .source = EntrySource::user,
                                                                .enabled = false}};
  const auto context = recognitionContext(entries, "com.apple.mail", vocabulary);
  EXPECT_EQ(context.dictionary, entries);
  EXPECT_EQ(context.appBundleID, "com.apple.mail");
  EXPECT_EQ(context.hints, (Texts{"Word", "affidavit", "clause"}));
  EXPECT_EQ(context.hotwords, (Texts{"অ্যাফিডেভিট"}));

  const auto without = recognitionContext(entries, std::nullopt, std::nullopt);
  EXPECT_EQ(without.dictionary, entries);
  EXPECT_FALSE(without.appBundleID);
  EXPECT_TRUE(without.hints.empty());
  EXPECT_TRUE(without.hotwords.empty());

  const ProfessionVocabulary large(sectorProfile(), pack("legal", numbered("S", 120)),
                                   std::nullopt);
  EXPECT_EQ(recognitionContext({}, std::nullopt, large).hints, large.top(100));
}

TEST(ProfessionVocabulary, Hotwords) {
  struct Case {
    std::string name;
    std::vector<Term> terms;
    Texts hotwords;
  };
  const std::string decomposedYa = "\u09AF\u09BC";
  const Case cases[] = {
      {"blanks collapsed and trimmed",
       {bangla("cloud server", "  ক্লাউড   সার্ভার\t")},
       {"ক্লাউড সার্ভার"}},
      {"a Latin letter spoils the phrase", {bangla("API v2", "এপিআই v2")}, {}},
      {"neutral characters alone", {bangla("2024", "2024 - ")}, {}},
      {"neutral characters join Bengali", {bangla("50 GSM", "50 জিএসএম")}, {"50 জিএসএম"}},
      {"blank only", {bangla("x", "   ")}, {}},
      {"terms without a Bangla form give none", {Term{.term = "clause"}}, {}},
      {"nukta letters precomposed",
       {bangla("deployment", "ডিপ্ল" + decomposedYa + "মেন্ট")},
       {"ডিপ্ল\u09DFমেন্ট"}},
      {"one phrase per term, in term order, no repeats",
       {bangla("writ petition", "রিট পিটিশন"), bangla("petition", "পিটিশন"),
        bangla("petition (again)", "রিট  পিটিশন")},
       {"রিট পিটিশন", "পিটিশন"}},
      {"repeats compare canonically",
       {bangla("Cobalt", "কোবাল্ট"), bangla("Kobalt", testing::decomposedSpelling("কোবাল্ট"))},
       {"কোবাল্ট"}},
      {"a Bangla term's own form", {bangla("জামিন", "জামিন")}, {"জামিন"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfessionVocabulary vocabulary(sectorProfile(), pack("legal", c.terms), std::nullopt);
    EXPECT_EQ(vocabulary.hotwords(), c.hotwords);
  }
}

TEST(ProfessionVocabulary, HotwordsStopAtTwoHundred) {
  std::vector<Term> terms;
  Texts expected;
  const std::string letters[] = {"ক", "খ", "গ", "ঘ", "চ", "ছ", "জ", "ঝ",
                                 "ট", "ঠ", "ড", "ঢ", "ত", "থ", "দ"};
  for (int i = 0; i < 250; ++i) {
    const std::string phrase = letters[i % 15] + letters[(i / 15) % 15] + letters[i / 225];
    terms.push_back(bangla("t" + std::to_string(i), phrase));
    if (i < 200) expected.push_back(phrase);
  }
  const ProfessionVocabulary vocabulary(sectorProfile(), pack("legal", terms), std::nullopt);
  EXPECT_EQ(vocabulary.hotwords(), expected);
}

TEST(ProfessionVocabulary, BanglishSpellings) {
  struct Case {
    std::string name;
    std::vector<Term> terms;
    std::map<std::string, std::string> spellings;
  };
  const std::string precomposed = "কোবাল্ট";
  const std::string decomposed = testing::decomposedSpelling(precomposed);
  const Case cases[] = {
      {"a Latin term with its Bangla form",
       {bangla("Kubernetes", "কুবারনেটিস")},
       {{"কুবারনেটিস", "Kubernetes"}}},
      {"five scalars are enough", {bangla("Kubar", "কুবার")}, {{"কুবার", "Kubar"}}},
      {"four scalars are not", {bangla("Docker", "ডকার")}, {}},
      {"a term written in Bengali", {bangla("জামিনদার", "জামিনদার")}, {}},
      {"a term with some Bengali", {bangla("Kubernetes ক্লাস্টার", "কুবারনেটিস ক্লাস্টার")}, {}},
      {"a Bangla form without Bengali", {bangla("Kubernetes", "kubernetes")}, {}},
      {"the lexicon's own reading wins", {bangla("Meetings", "মিটিং")}, {}},
      {"different Latin texts for one spelling",
       {bangla("Cobalt", precomposed), bangla("Kobalt", decomposed), bangla("x", "কুবারনেটিস")},
       {{"কুবারনেটিস", "x"}}},
      {"a trailing blank makes another Latin text",
       {bangla("Cobalt", precomposed), bangla("Cobalt ", precomposed)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfessionVocabulary vocabulary(sectorProfile(), pack("legal", c.terms), std::nullopt);
    EXPECT_EQ(vocabulary.banglishSpellings(), c.spellings);
  }
}

TEST(ProfessionVocabulary, SpellingKeysAreInCanonicalComposition) {
  const std::string decomposed = testing::decomposedSpelling("কোবাল্ট");
  const ProfessionVocabulary vocabulary(
      sectorProfile(), pack("legal", {bangla("Cobalt", decomposed)}), std::nullopt);
  const auto spellings = vocabulary.banglishSpellings();
  ASSERT_EQ(spellings.size(), 1u);
  EXPECT_EQ(spellings.begin()->first, Unicode::nfc(decomposed));
  EXPECT_NE(spellings.begin()->first, decomposed);
}

TEST(ProfessionVocabulary, NotesContext) {
  const std::string first =
      "Background about the person taking notes (not said in the meeting): they work in ";
  const std::string wordsLead =
      " Words that often come up in their meetings. When the transcript has a word that sounds "
      "like one of these, it is most likely this word, written this way: ";
  EXPECT_EQ(ProfessionVocabulary(otherProfile("Chef"), std::nullopt, std::nullopt).notesContext(),
            first + "Chef.");
  EXPECT_EQ(ProfessionVocabulary(otherProfile("   "), std::nullopt, std::nullopt).notesContext(),
            first + ".");
  const ProfessionVocabulary full(sectorProfile({"contracts"}, "Word, Zoom"),
                                  pack("legal", {Term{.term = "clause"}}),
                                  pack("core", {Term{.term = "agenda"}}));
  EXPECT_EQ(full.notesContext(), first + "Legal (Contracts). Tools and products they work with: " +
                                     "Word, Zoom." + wordsLead + "Word, Zoom, clause, agenda.");
  const ProfessionVocabulary many(sectorProfile(), pack("legal", numbered("S", 90)), std::nullopt);
  const std::string context = many.notesContext();
  EXPECT_NE(context.find(", S80."), std::string::npos);
  EXPECT_EQ(context.find("S81"), std::string::npos);
}

TEST(ProfessionVocabulary, EqualityLeavesOutTheProfessionText) {
  const auto terms = numbered("S", 3);
  const ProfessionVocabulary legal(sectorProfile(), pack("legal", terms, "Legal"), std::nullopt);
  const ProfessionVocabulary law(sectorProfile(), pack("legal", terms, "Law"), std::nullopt);
  EXPECT_NE(legal.profession(), law.profession());
  EXPECT_EQ(legal, law);
  const ProfessionVocabulary fewer(sectorProfile(), pack("legal", numbered("S", 2)), std::nullopt);
  EXPECT_FALSE(legal == fewer);
  UserProfile otherUses = sectorProfile();
  otherUses.uses = {NelvaUse::meetings};
  EXPECT_FALSE(legal == ProfessionVocabulary(otherUses, pack("legal", terms), std::nullopt));
}

class ProfessionVocabularyLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(packs());
    writeFile(packs() / "legal.json", JsonFields::pretty(Json(pack("legal", {{"clause"}}))));
    writeFile(packs() / "core-workplace.json",
              JsonFields::pretty(Json(pack("core-workplace", {{"agenda"}}, "Workplace"))));
    writeFile(packs() / "other.json", JsonFields::pretty(Json(pack("other", {{"never"}}))));
  }
  fs::path packs() const { return root_.path() / "packs"; }
  fs::path profileURL() const { return root_.path() / "profile.json"; }

  TemporaryFolder root_;
};

TEST_F(ProfessionVocabularyLoad, BuildsFromTheSectorAndCorePacks) {
  sectorProfile({"contracts"}, "Word").save(profileURL());
  const auto vocabulary = ProfessionVocabulary::load(profileURL(), packs());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(vocabulary->profile(), sectorProfile({"contracts"}, "Word"));
  EXPECT_EQ(vocabulary->profession(), "Legal (Contracts)");
  EXPECT_EQ(texts(vocabulary->terms()), (Texts{"Word", "clause", "agenda"}));
}

TEST_F(ProfessionVocabularyLoad, OtherLoadsNoSectorPack) {
  otherProfile("Chef").save(profileURL());
  const auto vocabulary = ProfessionVocabulary::load(profileURL(), packs());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(texts(vocabulary->terms()), (Texts{"agenda"}));
}

TEST_F(ProfessionVocabularyLoad, MissingPacksLeaveTheStack) {
  UserProfile profile = sectorProfile({"contracts"}, "Word");
  profile.sector = "marketing";  // no such pack here
  profile.save(profileURL());
  auto vocabulary = ProfessionVocabulary::load(profileURL(), packs());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(texts(vocabulary->terms()), (Texts{"Word", "agenda"}));
  vocabulary = ProfessionVocabulary::load(profileURL(), std::nullopt);
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(texts(vocabulary->terms()), (Texts{"Word"}));
}

TEST_F(ProfessionVocabularyLoad, NoneWithoutACompleteProfile) {
  EXPECT_FALSE(ProfessionVocabulary::load(profileURL(), packs()));
  sectorProfile({}).save(profileURL());
  EXPECT_FALSE(ProfessionVocabulary::load(profileURL(), packs()));
  writeFile(profileURL(), "{}");
  EXPECT_FALSE(ProfessionVocabulary::load(profileURL(), packs()));
}

TEST_F(ProfessionVocabularyLoad, ASectorIdThatIsNotAFileNameLoadsNoPack) {
  writeFile(root_.path() / "outside.json", JsonFields::pretty(Json(pack("x", {{"leaked"}}))));
  UserProfile profile = sectorProfile({"contracts"});
  profile.sector = "../outside";
  profile.save(profileURL());
  const auto vocabulary = ProfessionVocabulary::load(profileURL(), packs());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(texts(vocabulary->terms()), (Texts{"agenda"}));
}

TEST(ProfessionVocabularyShipped, ALegalProfileGetsTheShippedTerms) {
  TemporaryFolder root;
  const auto profile = sectorProfile({"litigation", "contracts"}, "Microsoft Word; Zoom");
  profile.save(root.path() / "profile.json");
  const auto vocabulary =
      ProfessionVocabulary::load(root.path() / "profile.json", ProfessionPack::folder());
  ASSERT_TRUE(vocabulary);
  EXPECT_EQ(vocabulary->profession(), "Legal (Litigation, Contracts)");
  const Texts hints = vocabulary->speechHints();
  ASSERT_GE(hints.size(), 10u);
  EXPECT_EQ(hints[0], "Microsoft Word");
  EXPECT_EQ(hints[1], "Zoom");
  EXPECT_FALSE(vocabulary->hotwords().empty());
  EXPECT_FALSE(vocabulary->banglishSpellings().empty());
}

}  // namespace
}  // namespace nelva
